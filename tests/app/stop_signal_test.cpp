// The built program, stopped by the system while a picture transfer hangs:
// the transfer gives up, the settings are saved, and the program ends within
// seconds instead of waiting out the transfer's time-out.

#include "camera_sim.h"
#include "station_process.h"

#include <QDirIterator>

namespace {

TEST(Program, SigtermDuringAHungTransferEndsWithinSeconds)
{
    camsim::CameraSim camera;
    ASSERT_TRUE(camera.start());
    camera.setFault(camsim::Fault::Hang, "/Images/full.jpg");
    StationProcess station;
    StationProcess::writeSettings(station.settingsFile(), camera.port(),
                                  {{"DataPath/PathDataFile", station.profile.dataDir()}});
    ASSERT_TRUE(station.start(TARVEL_PROGRAM));

    // After the countdown the first shot's transfer hangs (unless the clock
    // stands in 23:59, the end minute: then it comes a minute later).
    ASSERT_TRUE(
        station.waitFor([&] { return camera.requestCount("/Images/full.jpg") > 0; }, 90000));
    QThread::msleep(300); // well inside the transfer

    QElapsedTimer ending;
    ending.start();
    EXPECT_EQ(station.stop(), 0);
    EXPECT_LT(ending.elapsed(), 5000);

    QSettings s(station.settingsFile(), QSettings::IniFormat);
    EXPECT_EQ(s.value("Operation/Mode Auto").toString(), "True");
    // Nothing half-written anywhere in the profile.
    QDirIterator it(station.profile.root(), QDir::Files | QDir::Hidden,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString f = it.next();
        EXPECT_FALSE(f.endsWith(".part")) << f.toStdString();
    }
    camera.clearFaults();
}

} // namespace
