// The built program in real time: offscreen, a throw-away profile, the
// camera simulator on loopback. The countdown runs out, recording starts and
// the first picture is filed under its capture name; ERROR.LOG and full.jpg
// go to the per-user state folder, not beside the program.

#include "camera_sim.h"
#include "station_process.h"

#include <QFileInfo>

namespace {

TEST(Program, FilesTheFirstPictureAfterTheCountdown)
{
    camsim::CameraSim camera;
    ASSERT_TRUE(camera.start());
    StationProcess station;
    StationProcess::writeSettings(station.settingsFile(), camera.port(),
                                  {{"DataPath/PathDataFile", station.profile.dataDir()}});
    const QStringList besideProgram =
        QDir(QFileInfo(TARVEL_PROGRAM).absolutePath()).entryList({"ERROR.LOG", "full.jpg"});

    ASSERT_TRUE(station.start(TARVEL_PROGRAM));
    // The countdown takes about 10 s; the first due minute follows at once
    // with a one-minute interval, unless the clock stands in 23:59.
    const QString data = station.profile.dataDir();
    const bool filed =
        station.waitFor([&] { return !StationProcess::filedIn(data).isEmpty(); }, 90000);
    EXPECT_EQ(station.stop(), 0); // SIGTERM: an outside close, a clean end
    ASSERT_TRUE(filed) << "no picture filed";

    const QStringList log = StationProcess::logMessages(station.stationFolder());
    EXPECT_TRUE(inOrder(log, {"Tarvel Starting", "Start Recording"}));
    EXPECT_GE(camera.requestCount("/Images/full.jpg"), 1);
    EXPECT_TRUE(QFile::exists(station.stationFolder() + "/full.jpg"));
    EXPECT_EQ(QDir(QFileInfo(TARVEL_PROGRAM).absolutePath()).entryList({"ERROR.LOG", "full.jpg"}),
              besideProgram);
    // Stopped by the system: its settings were saved on the way out, the
    // display settings as stored, since nobody is at the station.
    QSettings s(station.settingsFile(), QSettings::IniFormat);
    EXPECT_EQ(s.value("Operation/Mode Auto").toString(), "True");
    EXPECT_EQ(s.value("Settings/JpegTyp").toString(), "10");
}

} // namespace
