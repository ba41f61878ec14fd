// The built program under a service manager: what reaches the journal
// (standard error) and what systemd hears on its notify socket.

#include "camera_sim.h"
#include "fake_systemd.h"
#include "station_process.h"

namespace {

// Starts the process directly, not with StationProcess::start, which forwards standard error to
// the test's own output: here the channel must stay readable for the journal checks at the end.
TEST(Program, TellsSystemdItIsUpPingsItsWatchdogAndKeepsQtChatterOutOfTheJournal)
{
    camsim::CameraSim camera;
    ASSERT_TRUE(camera.start());
    FakeSystemd systemd(FakeSystemd::Name::Abstract);
    ASSERT_TRUE(systemd.bound());
    StationProcess station;
    StationProcess::writeSettings(station.settingsFile(), camera.port(),
                                  {{"DataPath/PathDataFile", station.profile.dataDir()}});
    QProcessEnvironment env = station.environment();
    env.insert("NOTIFY_SOCKET", systemd.address());
    env.insert("WATCHDOG_USEC", "1000000");
    // The environment is copied from the test's own, and an inherited WATCHDOG_PID would name
    // another process, which by systemd's convention means the watchdog is not meant for this one.
    env.remove("WATCHDOG_PID");
    // Qt has something to say about both.
    env.remove("XDG_RUNTIME_DIR");
    // Inherited rules could silence Qt's messages, and the last loop would then pass without
    // proving anything.
    env.remove("QT_LOGGING_RULES");
    QProcess &program = station.process;
    program.setProcessEnvironment(env);
    program.setWorkingDirectory(station.profile.root() + "/work");
    program.start(TARVEL_PROGRAM, {});
    ASSERT_TRUE(program.waitForStarted(10000));

    // Pings from the countdown on, and on while the station records.
    QList<QByteArray> heard;
    // Stays -1 until the log shows the recording, then holds the length of `heard`. With 4
    // messages heard by then, the two pings must be found from index 4 on, so pings of the
    // countdown don't count.
    qsizetype whenRecording = -1;
    const bool pinged = station.waitFor(
        [&] {
            heard << systemd.received();
            if (whenRecording < 0 &&
                StationProcess::logMessages(station.stationFolder()).contains("Start Recording"))
                whenRecording = heard.size();
            return whenRecording >= 0 && heard.mid(whenRecording).count("WATCHDOG=1") >= 2;
        },
        60000);
    EXPECT_EQ(station.stop(), 0);
    // Drained once more after the program has ended, so that its farewell is the last entry.
    heard << systemd.received();
    ASSERT_TRUE(pinged) << QByteArrayList(heard).join(' ').toStdString();
    EXPECT_EQ(heard.front(), "READY=1");
    EXPECT_EQ(heard.back(), "STOPPING=1");

    const QString version = QStringLiteral(TARVEL_VERSION_STRING);
    const QStringList journal =
        QString::fromUtf8(program.readAllStandardError()).split('\n', Qt::SkipEmptyParts);
    // Two at least, so that front and back are different lines.
    ASSERT_GE(journal.size(), 2);
    EXPECT_EQ(journal.front(),
              "tarvel " + version + " starting, log in " + station.stationFolder());
    EXPECT_EQ(journal.back(), "tarvel " + version + " ended");
    EXPECT_TRUE(journal.filter(QRegularExpression("Tarvel Starting$")).size() == 1)
        << journal.join('\n').toStdString();
    for (const QString &line : journal)
        EXPECT_FALSE(line.startsWith("QStandardPaths") || line.startsWith("This plugin") ||
                     line.startsWith("qt."))
            << line.toStdString();
}

} // namespace
