// The built program with the archive: --archive-check against a good and
// each bad configuration, and a station killed (SIGKILL) in the middle of a
// plain and of a multipart upload, started again.

#include "archive/archive_check.h"
#include "archive/archive_journal.h"
#include "archive/archive_keys.h"
#include "gateway.h"
#include "station_process.h"

#include <QCryptographicHash>
#include <QTcpServer>
#include <csignal>
#include <gtest/gtest.h>

namespace {

// The station name is fixed, which is why the keys looked up in these tests begin with "st9/". An
// empty endpoint is passed on as it is and stands for an archive that is off.
QMap<QString, QString> archiveSettings(const QString &endpoint, const QString &bucket,
                                       const QString &access, const QString &secret)
{
    return {{"Archive/Endpoint", endpoint},
            {"Archive/Bucket", bucket},
            {"Archive/Station", "st9"},
            {"Archive/AccessKey", access},
            {"Archive/SecretKey", secret}};
}

// The system picks a free port and the socket closes on return, so this test leaves nothing
// listening there.
int unusedPort()
{
    QTcpServer s;
    s.listen(QHostAddress::LocalHost, 0);
    return s.serverPort();
}

} // namespace

// One configuration and its outcome. A second case may carry the same name to look for another
// text in the same output.
struct CheckCase {
    // Selects the branch that spoils the settings, and becomes part of the test's name.
    const char *name;
    // 0 when the four operations work, 1 when one fails, 2 when the archive is off.
    int exitCode;
    const char *says;
};
class ArchiveCheckProgram : public ::testing::TestWithParam<CheckCase> {};
TEST_P(ArchiveCheckProgram, SaysWhatToCheckAndSucceedsOnlyWhenAllFourWork)
{
    TARVEL_GATEWAY_OR_SKIP(a, bucket);
    const QString which = GetParam().name;
    // Starts from working values, and each branch spoils what its case is about. "good" has no
    // branch, and a name that matches none would run as "good" too.
    QString endpoint = a.endpoint, b = bucket, access = a.accessKey, secret = a.secretKey;
    if (which == "wrong_secret")
        secret = "wrong";
    else if (which == "unknown_key")
        access = "NOSUCHKEY0000000000";
    else if (which == "missing_bucket")
        b = gateway::uniqueBucket();
    else if (which == "unreachable")
        endpoint = QStringLiteral("http://127.0.0.1:%1").arg(unusedPort());
    else if (which == "write_refused") {
        // A second pair of keys that the gateway knows but does not let write to this bucket: the
        // answer is AccessDenied, not an unknown key.
        access = a.otherAccessKey;
        secret = a.otherSecretKey;
    } else if (which == "off")
        endpoint.clear();
    StationProcess station;
    // No camera simulator runs here; the port only fills the setting.
    StationProcess::writeSettings(station.settingsFile(), 1,
                                  archiveSettings(endpoint, b, access, secret));
    QProcess p;
    p.setProcessEnvironment(station.environment());
    p.start(TARVEL_PROGRAM, {"--archive-check"});
    ASSERT_TRUE(p.waitForFinished(30000));
    const QString out = QString::fromLocal8Bit(p.readAllStandardOutput());
    EXPECT_EQ(p.exitCode(), GetParam().exitCode) << out.toStdString();
    EXPECT_TRUE(out.contains(GetParam().says)) << out.toStdString();
    // Checked in failing cases too, since the output is meant to be read and passed on.
    EXPECT_FALSE(out.contains(a.secretKey)) << out.toStdString();
    // The probe is gone again.
    s3::Client c(gateway::endpoint(a, bucket));
    EXPECT_TRUE(gateway::listKeys(c, "st9/").isEmpty());
}
// The index keeps the test names unique, as wrong_secret occurs twice: wrong_secret1 and
// wrong_secret2.
INSTANTIATE_TEST_SUITE_P(
    Gateway, ArchiveCheckProgram,
    ::testing::Values(
        CheckCase{"good", 0, "Archive check passed: the station can put, head, get and delete"},
        CheckCase{"wrong_secret", 1, "FAILED put st9/archive-check/"},
        CheckCase{"wrong_secret", 1, "keys wrong: SignatureDoesNotMatch: check Archive/AccessKey"},
        CheckCase{"unknown_key", 1, "keys wrong: InvalidAccessKeyId: check Archive/AccessKey"},
        CheckCase{"missing_bucket", 1, "bucket missing: "},
        CheckCase{"unreachable", 1, "endpoint unreachable: Couldn't connect to server"},
        CheckCase{"write_refused", 1, "write refused: AccessDenied"},
        CheckCase{"off", 2, "Archive off: set Archive/Endpoint and Archive/Bucket"}),
    [](const auto &info) { return std::string(info.param.name) + std::to_string(info.index); });

// Calls the check in this process, where the clock can be handed in as a function; the one given
// runs 1200 s behind.
TEST(ArchiveCheck, AClockTwentyMinutesOffIsNamed)
{
    TARVEL_GATEWAY_OR_SKIP(a, bucket);
    QStringList out;
    const int rc = archive_check::run(
        gateway::config(a.endpoint, a, bucket), [&](const QString &l) { out << l; },
        [] { return QDateTime::currentDateTimeUtc().addSecs(-20 * 60); });
    EXPECT_EQ(rc, 1);
    EXPECT_TRUE(out.join('\n').contains("clock skew: the station's clock is 20 min"))
        << out.join('\n').toStdString();
    EXPECT_TRUE(out.join('\n').contains("behind the archive's"));
}

// Three stages: a throttled run is killed once some files are done and the video is half sent, a
// second run finishes the backlog, and then disk, journal and bucket are compared file by file.
TEST(ArchiveProgram, AStationKilledMidUploadSendsEveryFileOnceAfterItsRestart)
{
    TARVEL_GATEWAY_OR_SKIP(a, bucket);
    StationProcess station;
    const QString data = station.profile.dataDir();
    // A backlog: a day's video (multipart) and pictures of two days.
    QByteArray video(40 * 1024 * 1024 + 17, '\0');
    // Puts a changing byte at the start of each 4096-byte block, so the video isn't all zeros. The
    // number wraps after 256 blocks, so the pattern repeats every 1 MiB.
    for (qsizetype i = 0; i < video.size(); i += 4096)
        video[i] = char(i / 4096);
    // A failed ASSERT_TRUE in here marks the test as failed but leaves only the lambda.
    auto put = [](const QString &path, const QByteArray &bytes) {
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    };
    put(data + "/products/20261130_timelapse.mp4", video);
    {
        // Made a while ago: a product is taken once it has settled.
        QFile f(data + "/products/20261130_timelapse.mp4");
        // ReadWrite keeps the content, where WriteOnly would empty the file; the file must be open
        // for its time to be set.
        ASSERT_TRUE(f.open(QIODevice::ReadWrite));
        f.setFileTime(QDateTime::currentDateTime().addSecs(-600),
                      QFileDevice::FileModificationTime);
    }
    // 30 minutes on 2 days make 60 pictures, 61 files with the video. For m = 7 the name is
    // 20261201_090700_00.jpg.
    for (int m = 0; m < 30; ++m)
        for (const QString day : {"20261201", "20261202"})
            put(QStringLiteral("%1/%2/%2_09%3_00.jpg")
                    .arg(data, day)
                    .arg(QStringLiteral("%1").arg(m, 2, 10, QLatin1Char('0')) + "00"),
                QByteArray(300 * 1024, char('a' + m)));
    // Nothing is due while the test runs: only the archive works.
    const int later = (QTime::currentTime().hour() + 3) % 24;
    QMap<QString, QString> settings = archiveSettings(a.endpoint, bucket, a.accessKey, a.secretKey);
    // Replaces the whole-day schedule. Started at 14:20, the test gets one from 17:00 to 18:59.
    settings.insert("Operation/StartHour", QString::number(later));
    settings.insert("Operation/EndHour", QString::number((later + 1) % 24));
    settings.insert("DataPath/PathDataFile", data);
    // Slows the first run so that the kill finds work in progress: at 3000 KB a second the 40 MiB
    // video alone takes about 14 s.
    settings.insert("Archive/MaxKBps", "3000");
    StationProcess::writeSettings(station.settingsFile(), 1, settings);
    // The starting point for the later permission check, which would prove nothing if the file had
    // been private from the beginning.
    EXPECT_EQ(QFile(station.settingsFile()).permissions() & QFileDevice::ReadOther,
              QFileDevice::ReadOther); // as a hand-edited file would be

    s3::Client c(gateway::endpoint(a, bucket));
    // Entries over all journal files, less one header line each: 4 line ends in a file count as 3
    // entries. A last line cut off before its line end isn't counted.
    auto journalLines = [&] {
        int n = 0;
        for (const QString &f : QDir(data + "/archive").entryList({"*.csv"}, QDir::Files)) {
            QFile j(data + "/archive/" + f);
            j.open(QIODevice::ReadOnly);
            n += int(j.readAll().count('\n')) - 1;
        }
        return n;
    };
    ASSERT_TRUE(station.start(TARVEL_PROGRAM, {"--unattended"}));
    // Both conditions are needed: an open multipart upload to interrupt, and finished files that
    // the restart must not lose track of.
    ASSERT_TRUE(station.waitFor(
        [&] { return !gateway::openUploads(c, "st9/").isEmpty() && journalLines() >= 3; }, 60000))
        << StationProcess::logMessages(station.stationFolder()).join('\n').toStdString();
    ::kill(pid_t(station.process.processId()), SIGKILL);
    // The same QProcess is started again below, which it accepts only once the killed program is
    // gone.
    ASSERT_TRUE(station.process.waitForFinished(10000));
    const int before = journalLines();
    // Fewer than the 61 files, so the kill really came before the backlog was done.
    EXPECT_LT(before, 61);
    EXPECT_FALSE(gateway::openUploads(c, "st9/").isEmpty());
    // The secret's file became the owner's.
    EXPECT_EQ(QFile(station.settingsFile()).permissions() &
                  (QFileDevice::ReadOther | QFileDevice::ReadGroup),
              QFileDevice::Permissions());

    {
        // Changed while no station runs, and in a block of its own so that the file is written
        // before the restart.
        QSettings s(station.settingsFile(), QSettings::IniFormat);
        s.setValue("Archive/MaxKBps", "0");
    }
    ASSERT_TRUE(station.start(TARVEL_PROGRAM, {"--unattended"}));
    // The backlog; the ledger the station itself begins today settles later.
    std::vector<archive_keys::File> files;
    for (const archive_keys::File &f : archive_keys::scan(data, "st9"))
        if (!f.key.startsWith("st9/ledger/"))
            files.push_back(f);
    // Also shows that the scan takes the video, whose time was set back for this.
    ASSERT_EQ(files.size(), 61u);
    // Asks the journal on disk and the gateway: a file counts when its entry is confirmed, and the
    // interrupted upload must be completed or cleared away too.
    auto allConfirmed = [&] {
        for (const archive_keys::File &f : files)
            if (!archive_journal::archiveConfirmed(data, f.path))
                return false;
        return gateway::openUploads(c, "st9/").isEmpty();
    };
    const bool done = station.waitFor(allConfirmed, 90000);
    const QStringList log = StationProcess::logMessages(station.stationFolder());
    EXPECT_EQ(station.stop(), 0);
    ASSERT_TRUE(done) << log.join('\n').toStdString();

    // Every object once, as on disk; the journal and the bucket agree.
    const QStringList keys = gateway::listKeys(c, "st9/");
    // Loaded after the stop, when the station no longer adds to it.
    archive_journal::Journal j(data);
    j.load();
    for (const archive_keys::File &f : files) {
        SCOPED_TRACE(f.key.toStdString());
        EXPECT_EQ(keys.count(f.key), 1);
        const s3::Reply head = c.head(f.key);
        // Stops here if the entry is missing, because the next line dereferences it.
        ASSERT_TRUE(j.find(f.key));
        EXPECT_EQ(head.etag, j.find(f.key)->etag);
        EXPECT_EQ(head.contentLength, QFileInfo(f.path).size());
    }
    QFile local(data + "/products/20261130_timelapse.mp4");
    ASSERT_TRUE(local.open(QIODevice::ReadOnly));
    // Compared byte by byte, since the ETag of a multipart upload is not a plain checksum of the
    // content.
    EXPECT_EQ(c.get("st9/products/20261130_timelapse.mp4").body, local.readAll());
    EXPECT_TRUE(gateway::openUploads(c, "st9/").isEmpty());
    EXPECT_TRUE(log.contains("Archive On: " + a.endpoint + " " + bucket + "/st9/"))
        << log.join('\n').toStdString();
    for (const QString &line : log)
        EXPECT_FALSE(line.contains(a.secretKey));
}
