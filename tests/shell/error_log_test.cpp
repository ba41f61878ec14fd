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

QByteArray readAll(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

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
    std::fflush(stderr);
    const int saved = ::dup(2);
    ::dup2(capture.handle(), 2);
    body();
    std::fflush(stderr);
    ::dup2(saved, 2);
    ::close(saved);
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
        QDir(profile.programDir()).removeRecursively();
        log.writeErrorLog("DownLoad Error");
    });
    EXPECT_EQ(err, "2005/01/01 13:05:09 Tarvel Starting\n2005/01/01 13:05:09 DownLoad Error\n");
}

TEST(ErrorLog, AFailingProgramFolderMovesTheLogOnce)
{
    TempProfile profile;
    VirtualClock clock(QDateTime(QDate(2005, 1, 1), QTime(13, 5, 9)));
    ErrorLog log(clock, profile.programDir(), profile.fallbackDir());
    log.writeErrorLog("Tarvel Starting");
    QDir(profile.programDir()).removeRecursively();
    log.writeErrorLog("Start Recording");
    log.writeErrorLog("End Time");
    EXPECT_EQ(log.folder(), profile.fallbackDir());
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
    clock.advance(61000);
    log.writeErrorLog("");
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
        QFile f(profile.logPath());
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("old line\r\n");
    }
    VirtualClock clock(QDateTime(QDate(2005, 1, 1), QTime(0, 0, 0)));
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
    clock.onTick = [&] { seenDuringPause = state.status(); };
    const qint64 before = clock.elapsedMs();
    log.writeErrorLog("initCommunication:COM Port EEROR", true);
    EXPECT_EQ(seenDuringPause, "initCommunication:COM Port EEROR");
    EXPECT_EQ(state.status(), "Recording Standby");
    EXPECT_EQ(clock.elapsedMs() - before, 10);

    seenDuringPause.clear();
    log.writeErrorLog("DownLoad Error", false);
    EXPECT_TRUE(seenDuringPause.isEmpty());
    EXPECT_EQ(state.status(), "Recording Standby");
}

TEST(ErrorLog, AnUnwritableLogIsDroppedQuietly)
{
    TempProfile profile;
    VirtualClock clock;
    ErrorLog log(clock, profile.root() + "/no/such/folder");
    log.writeErrorLog("lost", false);
    EXPECT_FALSE(QFile::exists(profile.root() + "/no/such/folder/ERROR.LOG"));
}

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
    EXPECT_EQ(resolveProgramFolder(state, profile.root() + "/fallback"), state);
    EXPECT_TRUE(QDir(state).exists());
    EXPECT_FALSE(QDir(profile.root() + "/fallback").exists());
    // The probe leaves nothing behind.
    EXPECT_TRUE(QDir(state).entryList(QDir::Files | QDir::Hidden).isEmpty());
    EXPECT_EQ(resolveProgramFolder(profile.programDir(), profile.root() + "/fallback"),
              profile.programDir());
}

TEST(ProgramFolder, DefaultIsTheStateFolderWhereverTheProgramRuns)
{
    TempProfile profile;
    const QByteArray saved = qgetenv("XDG_STATE_HOME");
    qputenv("XDG_STATE_HOME", (profile.root() + "/state").toLocal8Bit());
    const QString folder = defaultProgramFolder();
    const QString second = defaultProgramFolder("north");
    qputenv("XDG_STATE_HOME", saved);
#if defined(Q_OS_WIN) || defined(Q_OS_DARWIN)
    EXPECT_EQ(folder, QCoreApplication::applicationDirPath());
#else
    EXPECT_EQ(folder, profile.root() + "/state/Tarvel");
    EXPECT_EQ(second, profile.root() + "/state/Tarvel/north");
    EXPECT_TRUE(QDir(second).exists());
#endif
}

TEST(ProgramFolder, FallsBackWhenThePreferredFolderCannotBeWritten)
{
    TempProfile profile;
    // A path under a regular file can never be written, even by root.
    QFile blocker(profile.root() + "/blocker");
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    const QString fallback = profile.root() + "/user-data/Tarvel";
    EXPECT_EQ(resolveProgramFolder(profile.root() + "/blocker/bin", fallback), fallback);
    EXPECT_TRUE(QDir(fallback).exists());

    VirtualClock clock;
    ErrorLog(clock, fallback).writeErrorLog("Tarvel Starting");
    EXPECT_TRUE(QFile::exists(fallback + "/ERROR.LOG"));
}

} // namespace
