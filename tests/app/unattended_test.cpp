// The built program without anyone at it: offscreen every prompt takes its
// default and is logged, and the station goes on. The command line: a
// second station with its own settings and data folder, help and version.

#include "camera_sim.h"
#include "station_process.h"

namespace {

// One run meets two prompts with nobody to answer: the missing folder before the start, the
// refused schedule once recording begins. Afterwards the same running station serves to show that
// a second program on its profile gives up while the first carries on.
TEST(Program, OffscreenStartWithAMissingDataFolderAndARejectedScheduleGoesOn)
{
    camsim::CameraSim camera;
    ASSERT_TRUE(camera.start());
    StationProcess station;
    const QString gone = station.profile.root() + "/gone";
    // These entries are written after the defaults and replace them. The minutes stay 0 and 59, so
    // the schedule reads 10:00 to 9:59 and is refused.
    StationProcess::writeSettings(station.settingsFile(), camera.port(),
                                  {{"DataPath/PathDataFile", gone},
                                   {"Operation/StartHour", "10"},
                                   {"Operation/EndHour", "9"}});
    ASSERT_TRUE(station.start(TARVEL_PROGRAM));

    const QString rejected = "Unattended: You must be Start Time < End Time. -> OK";
    // Reads the file afresh at each call, so it can be polled while the program writes.
    const auto log = [&] { return StationProcess::logMessages(station.stationFolder()); };
    ASSERT_TRUE(station.waitFor([&] { return log().contains(rejected); }, 40000))
        << log().join("\n").toStdString();
    // Each entry must equal a whole message. The refusal is therefore expected twice, once as the
    // plain log line and once as the prompt with its default answer.
    EXPECT_TRUE(inOrder(
        log(),
        {"DataSavePath ERROR",
         "Unattended: Data Save Path <" + gone + "> does not exist. Please set-up. -> OK",
         "Tarvel Starting", "Start Recording", "You must be Start Time < End Time.", rejected}));
    // No folder picker was waited for.
    EXPECT_FALSE(log().contains("Unattended: Select Data Save Folder -> Cancel"));

    // A second program on the same profile would share full.jpg: refused.
    QProcess second;
    // The same environment leads to the same settings and state folder, which is what makes the
    // two programs collide.
    second.setProcessEnvironment(station.environment());
    second.start(TARVEL_PROGRAM, {});
    ASSERT_TRUE(second.waitForFinished(20000));
    EXPECT_EQ(second.exitCode(), 1);
    EXPECT_TRUE(QString::fromLocal8Bit(second.readAllStandardError()).contains("already runs"));

    // Still running, idle, and it stops cleanly.
    EXPECT_EQ(station.process.state(), QProcess::Running);
    EXPECT_EQ(station.stop(), 0);
    // The refused schedule left the station idle, so the camera was not asked for a picture.
    EXPECT_EQ(camera.requestCount("/Images/full.jpg"), 0);
    QSettings s(station.settingsFile(), QSettings::IniFormat);
    // The values that were complained about are still in the settings file after the exit; nothing
    // was put right behind the operator's back.
    EXPECT_EQ(s.value("DataPath/PathDataFile").toString(), gone);
    EXPECT_EQ(s.value("Operation/StartHour").toString(), "10");
    EXPECT_FALSE(QDir(gone).exists());
}

// The settings file lies outside the usual place and names one data folder while the command line
// names another, so each check can tell which of the two was used.
TEST(Program, SecondStationWithItsOwnSettingsAndDataFolder)
{
    camsim::CameraSim camera;
    ASSERT_TRUE(camera.start());
    StationProcess station;
    const QString root = station.profile.root();
    const QString config = root + "/north.conf";
    const QString stored = root + "/stored-data";
    const QString forRun = root + "/run-data";
    QDir().mkpath(stored);
    QDir().mkpath(forRun);
    StationProcess::writeSettings(config, camera.port(), {{"DataPath/PathDataFile", stored}});

    // Relative paths, as typed in the working folder.
    QFile::rename(config, root + "/work/north.conf");
    // StationProcess::start makes the profile's work folder the working folder, so "../run-data"
    // leads to run-data in the profile's root.
    ASSERT_TRUE(station.start(TARVEL_PROGRAM,
                              {"--config", "north.conf", "--data", "../run-data", "--unattended"}));
    const bool filed =
        station.waitFor([&] { return !StationProcess::filedIn(forRun).isEmpty(); }, 90000);
    EXPECT_EQ(station.stop(), 0);
    ASSERT_TRUE(filed);

    EXPECT_TRUE(StationProcess::filedIn(stored).isEmpty());
    // The state folder takes its name from the settings file: north.conf gives "north" inside the
    // usual folder.
    EXPECT_TRUE(inOrder(StationProcess::logMessages(station.stationFolder("north")),
                        {"Tarvel Starting", "Start Recording"}));
    EXPECT_TRUE(QFile::exists(station.stationFolder("north") + "/full.jpg"));
    // The file is checked and not the folder, which exists as the parent of "north".
    EXPECT_FALSE(QFile::exists(station.stationFolder() + "/ERROR.LOG"));
    // Its settings file was used and saved; the usual one was never made.
    QSettings s(root + "/work/north.conf", QSettings::IniFormat);
    EXPECT_EQ(s.value("Operation/Mode Auto").toString(), "True");
    // The folder given with --data holds for the run only; the saved settings keep the stored one.
    EXPECT_EQ(s.value("DataPath/PathDataFile").toString(), stored);
    EXPECT_FALSE(QFile::exists(station.settingsFile()));
}

TEST(Program, HelpAndVersionNeedNoDisplay)
{
    StationProcess station;
    QProcessEnvironment env = station.environment();
    // environment() sets the offscreen platform, so it has to be taken out again along with the
    // display variables.
    for (const char *name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
        env.remove(name);
    const auto run = [&](const QStringList &args, QString *out) {
        QProcess p;
        p.setProcessEnvironment(env);
        p.start(TARVEL_PROGRAM, args);
        EXPECT_TRUE(p.waitForFinished(20000));
        *out = QString::fromLocal8Bit(p.readAllStandardOutput());
        return p.exitCode();
    };
    QString out;
    EXPECT_EQ(run({"--version"}, &out), 0);
    // Compared whole, newline included, so this text has to change with the program's version.
    EXPECT_EQ(out, "Tarvel 4.1.1\n");
    EXPECT_EQ(run({"--help"}, &out), 0);
    // The paths are those of this throw-away profile, so the help must work them out from the
    // environment it runs in.
    for (const QString &part :
         {QString("--unattended"), QString("--config <FILE>"), QString("--data <DIR>"),
          QString("--version"), QString("ERROR.LOG   ") + station.stationFolder(),
          QString("full.jpg"), QString(station.profile.configDir() + "/Tarvel/Tarvel.conf")})
        EXPECT_TRUE(out.contains(part)) << part.toStdString() << "\n" << out.toStdString();
    EXPECT_FALSE(QDir(station.stationFolder()).exists()); // asking makes no folder
}

TEST(Program, UnknownOptionIsRefused)
{
    StationProcess station;
    QProcess p;
    p.setProcessEnvironment(station.environment());
    p.start(TARVEL_PROGRAM, {"--no-such-option"});
    ASSERT_TRUE(p.waitForFinished(20000));
    // Any code but 0 will do; what matters is that the message names the option.
    EXPECT_NE(p.exitCode(), 0);
    EXPECT_TRUE(QString::fromLocal8Bit(p.readAllStandardError()).contains("no-such-option"));
}

} // namespace
