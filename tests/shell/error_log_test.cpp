/*
 * Checks how log entries are laid out, written, moved to a fallback folder and rotated by size,
 * and how the size limit, the filter for Qt's messages and the program folder are worked out. The
 * log tests mostly build a temporary folder and a virtual clock first, then a log on both, so the
 * timestamps are known and the resulting files can be compared byte by byte. Helpers read the
 * files back and catch standard error. Descriptor 2, the Qt message handler and some environment
 * variables belong to the whole process; the code that changes them puts them back, so these tests
 * must not run on parallel threads.
 */
#include "settings/settings_store.h"
#include "small_volume.h"
#include "station/error_log.h"
#include "station/program_folder.h"
#include "station/station_state.h"
#include "temp_profile.h"
#include "virtual_clock.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryFile>
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <unistd.h>

namespace {

// A file that cannot be opened reads as empty, just like an empty one. Where the difference
// matters the tests ask QFile::exists as well.
QByteArray readAll(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// The message is taken as it is: double and trailing blanks stay, and an empty message still
// leaves the blank after the time. Hours run from 00, and each date and time part is padded with
// zeros.
TEST(ErrorLog, LineLayout)
{
    const struct {
        QDateTime when;
        QString message;
        QString line;
    } cases[] = {
        {QDateTime(QDate(2005, 1, 1), QTime(17, 1, 0)), "End Time", "2005/01/01 17:01:00 End Time"},
        {QDateTime(QDate(2005, 1, 1), QTime(17, 1, 0)), "", "2005/01/01 17:01:00 "},
        {QDateTime(QDate(2012, 12, 31), QTime(0, 0, 5)), "x", "2012/12/31 00:00:05 x"},
        {QDateTime(QDate(2012, 3, 9), QTime(23, 59, 59)), "a  b ", "2012/03/09 23:59:59 a  b "},
    };
    for (const auto &c : cases)
        EXPECT_EQ(formatLogLine(c.when, c.message), c.line);
}

// What the program writes to standard error while `body` runs.
QByteArray standardErrorOf(const std::function<void()> &body)
{
    QTemporaryFile capture;
    capture.open();
    // Text buffered before the switch belongs to the real standard error; without this flush it
    // would end up in the capture.
    std::fflush(stderr);
    // Keeps a second descriptor for the real standard error, since dup2 closes the old 2 when it
    // puts the capture file there.
    const int saved = ::dup(2);
    ::dup2(capture.handle(), 2);
    body();
    // Pushes what body printed into the capture while descriptor 2 still points there; later it
    // would go to the real standard error.
    std::fflush(stderr);
    ::dup2(saved, 2);
    ::close(saved);
    // Opens the file a second time by name, so reading starts at its beginning whatever the write
    // position. It must happen before capture is destroyed, which deletes the file.
    return readAll(capture.fileName());
}

TEST(ErrorLog, EveryEntryAlsoGoesToStandardError)
{
    TempProfile profile;
    VirtualClock clock(QDateTime(QDate(2005, 1, 1), QTime(13, 5, 9)));
    // No file takes the second entry: it is still seen.
    ErrorLog log(clock, profile.programDir());
    const QByteArray err = standardErrorOf([&] {
        log.writeErrorLog("Tarvel Starting");
        // With its folder gone and no fallback given, the log cannot create ERROR.LOG for the
        // second entry.
        QDir(profile.programDir()).removeRecursively();
        log.writeErrorLog("DownLoad Error");
    });
    // Entries end in a bare line feed here, unlike the CRLF in the file. The failed entry comes
    // first and the reason follows it.
    EXPECT_EQ(err, "2005/01/01 13:05:09 Tarvel Starting\n2005/01/01 13:05:09 DownLoad Error\n"
                   "ERROR.LOG [" +
                       profile.logPath().toUtf8() +
                       "] No such file or directory: entries only here until it works\n");
}

TEST(ErrorLog, AFailingProgramFolderMovesTheLogOnce)
{
    TempProfile profile;
    VirtualClock clock(QDateTime(QDate(2005, 1, 1), QTime(13, 5, 9)));
    // The third argument is what allows the move; the log in the test above has none and keeps to
    // standard error.
    ErrorLog log(clock, profile.programDir(), profile.fallbackDir());
    log.writeErrorLog("Tarvel Starting");
    QDir(profile.programDir()).removeRecursively();
    log.writeErrorLog("Start Recording");
    log.writeErrorLog("End Time");
    EXPECT_EQ(log.folder(), profile.fallbackDir());
    // The first entry was lost with the removed folder. The new file opens with the reason for the
    // move, and the entry that met the failure follows it, so that one is not lost.
    EXPECT_EQ(readAll(profile.fallbackDir() + "/ERROR.LOG"),
              "2005/01/01 13:05:09 Program folder [" + profile.programDir().toUtf8() +
                  "] No such file or directory: log and live picture now in [" +
                  profile.fallbackDir().toUtf8() +
                  "]\r\n"
                  "2005/01/01 13:05:09 Start Recording\r\n"
                  "2005/01/01 13:05:09 End Time\r\n");
    // Once moved it stays: a second failure has nowhere to go.
    EXPECT_FALSE(log.moveToFallback("again"));
}

TEST(ErrorLog, AppendsLinesWithCrLf)
{
    TempProfile profile;
    VirtualClock clock(QDateTime(QDate(2005, 1, 1), QTime(13, 5, 9)));
    ErrorLog log(clock, profile.programDir());
    log.writeErrorLog("Tarvel Starting");
    // 61 seconds carry 13:05:09 to 13:06:10, which shows that the time is taken per entry and not
    // once for the log.
    clock.advance(61000);
    log.writeErrorLog("");
    // Text outside ASCII must reach the file as UTF-8, whatever the locale.
    log.writeErrorLog("ファイル同期処理エラー");
    EXPECT_EQ(readAll(profile.logPath()), QByteArray("2005/01/01 13:05:09 Tarvel Starting\r\n"
                                                     "2005/01/01 13:06:10 \r\n"
                                                     "2005/01/01 13:06:10 ") +
                                              QString("ファイル同期処理エラー").toUtf8() + "\r\n");
}

TEST(ErrorLog, NeverOverwritesAnExistingLog)
{
    TempProfile profile;
    {
        // The inner block closes the file, so its bytes are on disk before the log appends to it.
        QFile f(profile.logPath());
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("old line\r\n");
    }
    VirtualClock clock(QDateTime(QDate(2005, 1, 1), QTime(0, 0, 0)));
    // The temporary log is gone at the end of this statement, so the entry has to be in the file
    // by then.
    ErrorLog(clock, profile.programDir()).writeErrorLog("new");
    EXPECT_EQ(readAll(profile.logPath()), QByteArray("old line\r\n2005/01/01 00:00:00 new\r\n"));
}

TEST(ErrorLog, StatusLineFlagShowsTheMessageThenRestores)
{
    TempProfile profile;
    VirtualClock clock;
    ErrorLog log(clock, profile.programDir());
    StationState state;
    state.setStatus("Recording Standby");
    log.setState(&state);
    QString seenDuringPause;
    // The message is on the status line only during the pause inside writeErrorLog. The clock
    // calls onTick while that pause runs, the one moment at which the test can see it.
    clock.onTick = [&] { seenDuringPause = state.status(); };
    const qint64 before = clock.elapsedMs();
    log.writeErrorLog("initCommunication:COM Port EEROR", true);
    EXPECT_EQ(seenDuringPause, "initCommunication:COM Port EEROR");
    EXPECT_EQ(state.status(), "Recording Standby");
    // The pause is 10 ms of virtual time, so the test itself does not wait.
    EXPECT_EQ(clock.elapsedMs() - before, 10);

    // Emptied so that the text from the first call cannot pass for a new one. Without the flag
    // there is no tick to fill it again.
    seenDuringPause.clear();
    log.writeErrorLog("DownLoad Error", false);
    EXPECT_TRUE(seenDuringPause.isEmpty());
    EXPECT_EQ(state.status(), "Recording Standby");
}

// The log does not create missing parent folders; the entry fails to reach a file and the call
// still returns normally.
TEST(ErrorLog, AnUnwritableLogIsDroppedQuietly)
{
    TempProfile profile;
    VirtualClock clock;
    ErrorLog log(clock, profile.root() + "/no/such/folder");
    log.writeErrorLog("lost", false);
    EXPECT_FALSE(QFile::exists(profile.root() + "/no/such/folder/ERROR.LOG"));
}

// The log's files as the rotation leaves them: ERROR.LOG, then .1 to .4.
QList<QByteArray> logFiles(const TempProfile &profile)
{
    // The first element is there even when ERROR.LOG is missing, as empty bytes, so index 0 stays
    // the current log.
    QList<QByteArray> files{readAll(profile.logPath())};
    // Looks one number past the last permitted file, so a rotation that keeps too many makes the
    // list longer.
    for (int n = 1; n <= ErrorLog::kOlderFiles + 1; ++n)
        if (QFile::exists(profile.logPath() + "." + QString::number(n)))
            files << readAll(profile.logPath() + "." + QString::number(n));
    return files;
}

// "2005/01/01 00:00:00 " and a two-digit number: 24 bytes with CRLF.
QByteArray entry(int n)
{
    return "2005/01/01 00:00:00 " + QByteArray::number(n).rightJustified(2, '0') + "\r\n";
}

TEST(ErrorLog, RotatesBeforeAnEntryWouldPassTheLimitAndKeepsFourOlderFiles)
{
    TempProfile profile;
    VirtualClock clock(QDateTime(QDate(2005, 1, 1), QTime(0, 0, 0)));
    ErrorLog log(clock, profile.programDir());
    // An entry that brings the file to exactly 72 bytes still fits; the fourth would make 96, so
    // the file is rotated first.
    log.setFileLimit(3 * 24); // three entries a file
    for (int n = 0; n < 20; ++n)
        log.writeErrorLog(QByteArray::number(n).rightJustified(2, '0'));
    // 20 entries: the newest two in ERROR.LOG, three in each older file, the
    // oldest three files' worth gone.
    const QList<QByteArray> files = logFiles(profile);
    // Entries 03, 06, 09, 12, 15 and 18 each start a new file. Those six rotations leave 06 to 17
    // in the four older files and push 00 to 05 out.
    ASSERT_EQ(files.size(), 5);
    EXPECT_EQ(files[0], entry(18) + entry(19));
    EXPECT_EQ(files[1], entry(15) + entry(16) + entry(17));
    EXPECT_EQ(files[4], entry(6) + entry(7) + entry(8));
    EXPECT_FALSE(QFile::exists(profile.logPath() + ".5"));
}

TEST(ErrorLog, ALogAlreadyFullAtStartIsRotatedAtTheFirstEntry)
{
    TempProfile profile;
    {
        QFile f(profile.logPath());
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        // 102 bytes against a limit of 64: the size already on disk has to count, not just what
        // this log object wrote.
        f.write(QByteArray(100, 'x') + "\r\n");
    }
    VirtualClock clock(QDateTime(QDate(2005, 1, 1), QTime(0, 0, 0)));
    ErrorLog log(clock, profile.programDir());
    log.setFileLimit(64);
    log.writeErrorLog("00");
    EXPECT_EQ(logFiles(profile), (QList<QByteArray>{entry(0), QByteArray(100, 'x') + "\r\n"}));
}

// Each entry is 20 + 40 + 2 = 62 bytes against a limit of 10. The first goes into an empty log
// without a rotation, or an empty older file would appear in the list. The second moves the first
// to .1 and is not cut either.
TEST(ErrorLog, AnEntryLongerThanTheLimitStaysWhole)
{
    TempProfile profile;
    VirtualClock clock(QDateTime(QDate(2005, 1, 1), QTime(0, 0, 0)));
    ErrorLog log(clock, profile.programDir());
    log.setFileLimit(10);
    const QString long1(40, 'a'), long2(40, 'b');
    log.writeErrorLog(long1);
    log.writeErrorLog(long2);
    EXPECT_EQ(logFiles(profile),
              (QList<QByteArray>{formatLogLine(clock.now(), long2).toUtf8() + "\r\n",
                                 formatLogLine(clock.now(), long1).toUtf8() + "\r\n"}));
}

// A limit of 0 turns rotation off: ten entries of 24 bytes stay together as 240 bytes in one file.
TEST(ErrorLog, WithoutALimitTheLogOnlyGrows)
{
    TempProfile profile;
    VirtualClock clock(QDateTime(QDate(2005, 1, 1), QTime(0, 0, 0)));
    ErrorLog log(clock, profile.programDir());
    log.setFileLimit(0);
    for (int n = 0; n < 10; ++n)
        log.writeErrorLog(QByteArray::number(n).rightJustified(2, '0'));
    EXPECT_EQ(logFiles(profile).size(), 1);
    EXPECT_EQ(readAll(profile.logPath()).size(), 10 * 24);
}

TEST(ErrorLog, ARotationThatFailsKeepsEveryEntryAndSaysSoOnce)
{
    TempProfile profile;
    // Folders, not empty, where the older files belong: nothing can be
    // renamed onto them.
    for (int n = 1; n <= ErrorLog::kOlderFiles; ++n)
        ASSERT_TRUE(QDir().mkpath(profile.logPath() + "." + QString::number(n) + "/keep"));
    VirtualClock clock(QDateTime(QDate(2005, 1, 1), QTime(0, 0, 0)));
    ErrorLog log(clock, profile.programDir());
    // Two entries fill a file, so a rotation is due at the third, fourth and fifth, and each
    // attempt fails.
    log.setFileLimit(2 * 24);
    for (int n = 0; n < 5; ++n)
        log.writeErrorLog(QByteArray::number(n).rightJustified(2, '0'));
    const QStringList messages = profile.logMessages();
    // Five entries and one line about the failure, although the rotation failed three times.
    EXPECT_EQ(messages.size(), 6);
    EXPECT_EQ(messages.count("00") + messages.count("04"), 2);
    ASSERT_EQ(messages.filter("Log Rotation Error [").size(), 1);
    // The failure is reported when the third entry is due, hence index 2, after 00 and 01. The
    // comparison stops at the bracket because the system's reason follows it.
    EXPECT_EQ(messages[2].left(messages[2].indexOf(']') + 1),
              "Log Rotation Error [" + profile.logPath() + "]");

    // Once the way is clear again it rotates.
    QDir(profile.logPath() + ".1").removeRecursively();
    log.writeErrorLog("05");
    EXPECT_EQ(readAll(profile.logPath()), entry(5));
    // All that had piled up past the limit moves to .1 in one piece, with 04 as its last entry.
    EXPECT_TRUE(readAll(profile.logPath() + ".1").endsWith(entry(4)));
}

TEST(ErrorLog, AFullDiskAtRotationLosesNoEntrySilently)
{
    SmallVolume volume(256 * 1024);
    // Where the small volume cannot be mounted the test is skipped with the reason, not failed.
    if (!volume.mounted())
        GTEST_SKIP() << volume.whyNot;
    VirtualClock clock(QDateTime(QDate(2005, 1, 1), QTime(0, 0, 0)));
    ErrorLog log(clock, volume.path());
    log.setFileLimit(4096);
    // 20 + 4070 + 2 = 4092 bytes, which still fits. "End Time" adds 30 and would make 4122, so
    // that entry starts the rotation.
    log.writeErrorLog(QString(4070, 'x')); // the next entry takes it past 4096
    volume.fillLeaving(0);
    const QByteArray err = standardErrorOf([&] { log.writeErrorLog("End Time"); });
    // Rotated (renames need no space); the new file takes nothing, and the
    // entry is on standard error with a word on why.
    EXPECT_TRUE(QFile::exists(volume.path() + "/ERROR.LOG.1"));
    EXPECT_TRUE(err.startsWith("2005/01/01 00:00:00 End Time\n")) << err.toStdString();
    EXPECT_TRUE(err.contains("No space left on device")) << err.toStdString();
}

TEST(ErrorLog, TheLimitComesFromTheSettingsInMebibytes)
{
    // Blanks around the number are ignored and 0 is kept as a value of its own, while negative,
    // fractional or non-numeric text gives the default. An empty stored means the key is not
    // written at all.
    const struct {
        QString stored;
        qint64 limit;
    } cases[] = {
        {"", 8 << 20}, // not set: the default
        {"1", 1 << 20},  {" 32 ", qint64(32) << 20}, {"0", 0},
        {"-1", 8 << 20}, {"lots", 8 << 20},          {"2.5", 8 << 20},
    };
    for (const auto &c : cases) {
        // A new profile for each case keeps a value stored by the previous one from being read,
        // which matters for the case that stores nothing.
        TempProfile profile;
        if (!c.stored.isEmpty())
            profile.store("Log", "MaxMB", c.stored);
        EXPECT_EQ(logFileLimit(SettingsStore()), c.limit) << c.stored.toStdString();
    }
}

// What reaches the message handler installed before the filter.
QStringList passedQtMessages(const std::function<void()> &body)
{
    // A Qt message handler is a plain function pointer, so the lambda cannot capture a local list;
    // a static one needs no capture. It survives between calls and is therefore cleared first.
    static QStringList seen;
    seen.clear();
    // The collector has to be installed before the filter, which passes messages on to the handler
    // it finds in place.
    const QtMessageHandler before = qInstallMessageHandler(
        [](QtMsgType, const QMessageLogContext &, const QString &m) { seen << m; });
    filterQtMessages();
    body();
    // Puts back the handler from before both, which takes the collector and the filter out
    // together.
    qInstallMessageHandler(before);
    return seen;
}

TEST(QtMessages, QtsOwnChatterIsKeptOutOfTheJournalRealTroubleIsNot)
{
    // Logging rules from the caller's environment could silence or enable categories and change
    // the result, so they are removed for the run and put back if there were any.
    const QByteArray rules = qgetenv("QT_LOGGING_RULES");
    qunsetenv("QT_LOGGING_RULES");
    const QStringList passed = passedQtMessages([] {
        qWarning("QStandardPaths: XDG_RUNTIME_DIR not set, defaulting to '/tmp/runtime-op'");
        qWarning("This plugin does not support propagateSizeHints()");
        qDebug("a debug line");
        qInfo("an info line");
        // qWarning has no way to name a category, so the logger is built by hand. The null file
        // and function just mean no source position.
        QMessageLogger(nullptr, 0, nullptr, "qt.qpa.fonts")
            .warning("Populating font family aliases");
        QMessageLogger(nullptr, 0, nullptr, "qt.qpa.xcb").critical("could not connect to display");
        qWarning("QObject::connect: No such signal");
        qCritical("a critical line");
    });
    if (!rules.isEmpty())
        qputenv("QT_LOGGING_RULES", rules);
    // Three of eight messages pass. Level alone does not decide: the unknown uncategorised warning
    // passes while two known texts of the same level are dropped, and a critical message passes
    // even from a qt.qpa category.
    EXPECT_EQ(passed, (QStringList{"could not connect to display",
                                   "QObject::connect: No such signal", "a critical line"}));
}

// The function works on strings alone, so none of these folders needs to exist. A trailing slash
// must not give a double one.
TEST(ProgramFolder, StateFolderFollowsXdgStateHome)
{
    const struct {
        QString xdgStateHome;
        QString folder;
    } cases[] = {
        {"/var/lib/station/state", "/var/lib/station/state/Tarvel"},
        {"/srv/state/", "/srv/state/Tarvel"},
        // Unset, empty or relative: the XDG default under the home folder.
        {"", "/home/op/.local/state/Tarvel"},
        {"state", "/home/op/.local/state/Tarvel"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(userStateFolder(c.xdgStateHome, "/home/op"), c.folder)
            << c.xdgStateHome.toStdString();
}

TEST(ProgramFolder, ThePreferredFolderIsMadeAndUsed)
{
    TempProfile profile;
    const QString state = profile.root() + "/state/Tarvel";
    // Both levels, state and Tarvel, are missing at first and have to be created. The fallback
    // must not be touched while the preferred folder works.
    EXPECT_EQ(resolveProgramFolder(state, profile.root() + "/fallback"), state);
    EXPECT_TRUE(QDir(state).exists());
    EXPECT_FALSE(QDir(profile.root() + "/fallback").exists());
    // The probe leaves nothing behind.
    EXPECT_TRUE(QDir(state).entryList(QDir::Files | QDir::Hidden).isEmpty());
    // A folder that already exists is returned just the same.
    EXPECT_EQ(resolveProgramFolder(profile.programDir(), profile.root() + "/fallback"),
              profile.programDir());
}

TEST(ProgramFolder, DefaultIsTheStateFolderWhereverTheProgramRuns)
{
    TempProfile profile;
    const QByteArray saved = qgetenv("XDG_STATE_HOME");
    qputenv("XDG_STATE_HOME", (profile.root() + "/state").toLocal8Bit());
    const QString folder = defaultProgramFolder();
    // Both calls come before the variable is put back, because the folder is worked out from it at
    // the time of the call.
    const QString second = defaultProgramFolder("north");
    // A variable that was not set comes back as empty, which the state folder treats the same way.
    qputenv("XDG_STATE_HOME", saved);
#if defined(Q_OS_WIN) || defined(Q_OS_DARWIN)
    // On these systems the folder is the one holding the executable, so the state folder and the
    // named subfolder are checked only on the others.
    EXPECT_EQ(folder, QCoreApplication::applicationDirPath());
#else
    EXPECT_EQ(folder, profile.root() + "/state/Tarvel");
    // The name becomes a subfolder, so two named stations do not share a log.
    EXPECT_EQ(second, profile.root() + "/state/Tarvel/north");
    EXPECT_TRUE(QDir(second).exists());
#endif
}

TEST(ProgramFolder, FallsBackWhenThePreferredFolderCannotBeWritten)
{
    TempProfile profile;
    // A path under a regular file can never be written, even by root.
    QFile blocker(profile.root() + "/blocker");
    // Opening for writing creates the file; it has to exist, or the path below it could simply be
    // made as folders.
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    const QString fallback = profile.root() + "/user-data/Tarvel";
    EXPECT_EQ(resolveProgramFolder(profile.root() + "/blocker/bin", fallback), fallback);
    EXPECT_TRUE(QDir(fallback).exists());

    VirtualClock clock;
    // Writing a real entry proves that the returned folder takes files, not just that it exists.
    ErrorLog(clock, fallback).writeErrorLog("Tarvel Starting");
    EXPECT_TRUE(QFile::exists(fallback + "/ERROR.LOG"));
}

} // namespace
