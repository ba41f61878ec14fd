// The built program killed (SIGKILL, as a power cut would leave it) at the
// instants of a shot where a crash did harm, each found by watching the
// program's own file events, and started again: after every restart the
// folders and the ledger agree, no minute is shot twice, and no temporary
// file is left.

#include "camera_sim.h"
#include "station_process.h"
#include "store/frame_ledger.h"

#include <QDateTime>
#include <QDirIterator>
#include <QRegularExpression>

#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <map>

namespace {

// inotify on a few folders; waitFor() reads events until one matches.
class FileEvents {
public:
    FileEvents() : fd_(inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {}
    ~FileEvents()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    bool watch(const QString &folder)
    {
        const int wd = inotify_add_watch(fd_, QFile::encodeName(folder).constData(),
                                         IN_CREATE | IN_MOVED_TO | IN_MODIFY);
        if (wd < 0)
            return false;
        folders_[wd] = folder;
        return true;
    }
    // Calls `match(folder, name, mask)` for each event until it returns true.
    bool waitFor(const std::function<bool(const QString &, const QString &, uint32_t)> &match,
                 int timeoutMs)
    {
        QElapsedTimer waited;
        waited.start();
        alignas(inotify_event) char buffer[16 * 1024];
        while (waited.elapsed() < timeoutMs) {
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, 200) <= 0)
                continue;
            const ssize_t n = ::read(fd_, buffer, sizeof buffer);
            for (ssize_t at = 0; at < n;) {
                const auto *e = reinterpret_cast<const inotify_event *>(buffer + at);
                at += ssize_t(sizeof(inotify_event) + e->len);
                const QString name = e->len ? QFile::decodeName(e->name) : QString();
                if (match(folders_[e->wd], name, e->mask))
                    return true;
            }
        }
        return false;
    }

    // Forgets what has happened so far.
    void drain()
    {
        char buffer[16 * 1024];
        while (::read(fd_, buffer, sizeof buffer) > 0) {
        }
    }

private:
    int fd_;
    std::map<int, QString> folders_;
};

bool isPart(const QString &name)
{
    return name.startsWith('.') && name.endsWith(".part");
}

class CrashRestart : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Large pictures: their writes take long enough to be cut off.
        camera.setPictureOptions({1920, 1440, 95, 16, 4});
        ASSERT_TRUE(camera.start());
        data = station.profile.dataDir();
        StationProcess::writeSettings(station.settingsFile(), camera.port(),
                                      {{"DataPath/PathDataFile", data}});
        // Watched from the start: today's and tomorrow's folders exist already.
        const QDate today = QDate::currentDate();
        for (const QDate &d : {today, today.addDays(1)}) {
            const QString day = d.toString("yyyyMMdd");
            QDir().mkpath(data + "/" + day);
            QDir().mkpath(data + "/Edit/" + day);
            ASSERT_TRUE(events.watch(data + "/" + day));
        }
        QDir().mkpath(data + "/ledger");
        QDir().mkpath(station.stationFolder());
        ASSERT_TRUE(events.watch(data + "/ledger"));
        ASSERT_TRUE(events.watch(station.stationFolder()));
    }

    int starts() const
    {
        return int(StationProcess::logMessages(station.stationFolder()).count("Start Recording"));
    }

    // Starts the program and waits until it has put right what the last run
    // left and armed itself.
    void startAndArm()
    {
        const int before = starts();
        ASSERT_TRUE(station.start(TARVEL_PROGRAM));
        ASSERT_TRUE(station.waitFor([&] { return starts() > before; }, 60000))
            << "the program did not arm";
    }

    // Kills the program at the first event `match` accepts.
    void killAt(const char *instant,
                const std::function<bool(const QString &, const QString &, uint32_t)> &match)
    {
        const qint64 pid = station.process.processId();
        // Not what the start-up did (its recovered rows, say).
        events.drain();
        const bool hit = events.waitFor(
            [&](const QString &folder, const QString &name, uint32_t mask) {
                if (!match(folder, name, mask))
                    return false;
                ::kill(pid_t(pid), SIGKILL);
                return true;
            },
            120000);
        ASSERT_TRUE(hit) << "no event for " << instant;
        ASSERT_TRUE(station.process.waitForFinished(10000));
    }

    // Every capture has exactly one row, which names it with its size; no
    // minute has two rows; nothing half-written is left.
    void expectFoldersAndLedgerAgree()
    {
        static const QRegularExpression capture("^(\\d{8})_(\\d{4})00_(\\d{2})\\.jpg$");
        for (const QString &day : QDir(data).entryList({"????????"}, QDir::Dirs)) {
            if (!QDate::fromString(day, "yyyyMMdd").isValid())
                continue;
            std::map<int, int> rowsPerMinute;
            std::map<QString, qint64> filedRows;
            QFile f(data + "/ledger/" + day + ".csv");
            if (f.open(QIODevice::ReadOnly)) {
                const QList<QByteArray> lines = f.readAll().split('\n');
                EXPECT_EQ(lines.value(0), ledger::kHeader) << day.toStdString();
                for (qsizetype i = 1; i < lines.size(); ++i) {
                    if (lines[i].isEmpty())
                        continue;
                    const std::optional<ledger::Row> row = ledger::parseRow(lines[i]);
                    ASSERT_TRUE(row) << lines[i].toStdString();
                    ++rowsPerMinute[row->minute];
                    if (row->outcome == "filed")
                        filedRows[row->file] = row->bytes;
                    recovered += row->detail == "recovered after a restart";
                }
            }
            for (const auto &[minute, n] : rowsPerMinute)
                EXPECT_EQ(n, 1) << day.toStdString() << " "
                                << ledger::minuteText(minute).toStdString();
            for (const QString &name : QDir(data + "/" + day).entryList(QDir::Files)) {
                const QRegularExpressionMatch m = capture.match(name);
                ASSERT_TRUE(m.hasMatch()) << name.toStdString();
                EXPECT_EQ(m.captured(3), "00") << "a minute shot twice: " << name.toStdString();
                const QString file = day + "/" + name;
                ASSERT_TRUE(filedRows.count(file)) << "no row for " << file.toStdString();
                EXPECT_EQ(filedRows[file], QFileInfo(data + "/" + file).size());
            }
            for (const auto &[file, bytes] : filedRows)
                EXPECT_TRUE(QFileInfo::exists(data + "/" + file)) << file.toStdString();
        }
        QDirIterator it(station.profile.root(), QDir::Files | QDir::Hidden,
                        QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString file = it.next();
            EXPECT_FALSE(file.endsWith(".part")) << file.toStdString();
        }
    }

    // After the last kill: started again, a minute that has its row is not
    // shot again; then stopped, and everything checked.
    void restartAndStop()
    {
        // The minute of the last capture before the kill: the kill itself
        // may come in the next minute, which the restart rightly shoots.
        const QDateTime shot = lastCapture();
        const int requests = camera.requestCount("/Images/full.jpg");
        startAndArm();
        QThread::msleep(3000); // a shot would have fetched by now
        const QDateTime now = QDateTime::currentDateTime();
        if (shot.isValid() && now.date() == shot.date() &&
            now.time().hour() == shot.time().hour() &&
            now.time().minute() == shot.time().minute()) {
            EXPECT_EQ(camera.requestCount("/Images/full.jpg"), requests);
        }
        EXPECT_EQ(station.stop(), 0);
        expectFoldersAndLedgerAgree();
        std::cout << "rows recovered after a restart: " << recovered << "; "
                  << StationProcess::logMessages(station.stationFolder())
                         .filter(QRegularExpression("^Removed \\d+ temporary files"))
                         .join("; ")
                         .toStdString()
                  << std::endl;
    }

    QDateTime lastCapture() const
    {
        static const QRegularExpression capture("^(\\d{8}_\\d{4})00_\\d{2}\\.jpg$");
        QString latest;
        for (const QString &day : QDir(data).entryList({"????????"}, QDir::Dirs))
            for (const QString &name : QDir(data + "/" + day).entryList(QDir::Files)) {
                const QRegularExpressionMatch m = capture.match(name);
                if (m.hasMatch() && m.captured(1) > latest)
                    latest = m.captured(1);
            }
        return QDateTime::fromString(latest, "yyyyMMdd_HHmm");
    }

    camsim::CameraSim camera;
    StationProcess station;
    FileEvents events;
    QString data;
    int recovered = 0;
};

TEST_F(CrashRestart, KilledWhileAShotWritesItsFilesTheNextStartPutsItRight)
{
    const QString state = station.stationFolder();
    startAndArm();
    // The live picture being written.
    killAt("the live picture's write", [&](const QString &folder, const QString &name, uint32_t m) {
        return folder == state && isPart(name) && (m & IN_CREATE);
    });
    startAndArm();
    // The raw copy being written in the day folder.
    killAt("the raw copy's write", [&](const QString &folder, const QString &name, uint32_t m) {
        return folder.startsWith(data + "/") && isPart(name) && (m & IN_CREATE);
    });
    startAndArm();
    // The raw copy in place, its row not yet written.
    killAt("the raw copy in place", [&](const QString &folder, const QString &name, uint32_t m) {
        return folder.startsWith(data + "/") && !folder.endsWith("/ledger") &&
               name.endsWith("_00.jpg") && (m & IN_MOVED_TO);
    });
    restartAndStop();
}

TEST_F(CrashRestart, KilledInTheCoolDownTheMinuteIsNotShotAgain)
{
    startAndArm();
    // The shot's row, not one the ledger wrote before any picture (a start
    // in a minute's last second settles that minute as over).
    bool filed = false;
    killAt("the cool-down", [&](const QString &folder, const QString &name, uint32_t m) {
        if (folder.startsWith(data + "/") && !folder.endsWith("/ledger") &&
            name.endsWith("_00.jpg") && (m & IN_MOVED_TO)) {
            filed = true;
            return false;
        }
        return filed && folder.endsWith("/ledger") && name.endsWith(".csv") && (m & IN_MODIFY);
    });
    restartAndStop();
}

} // namespace
