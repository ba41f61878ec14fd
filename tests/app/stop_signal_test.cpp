// The built program, stopped by the system while a picture transfer hangs:
// the transfer gives up, the settings are saved, and the program ends within
// seconds instead of waiting out the transfer's time-out.

#include "camera_sim.h"
#include "temp_profile.h"

#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QSettings>
#include <QThread>
#include <gtest/gtest.h>

namespace {

TEST(Program, SigtermDuringAHungTransferEndsWithinSeconds)
{
    camsim::CameraSim camera;
    ASSERT_TRUE(camera.start());
    camera.setFault(camsim::Fault::Hang, "/Images/full.jpg");
    TempProfile profile;
    const QString program = profile.programDir() + "/tarvel";
    ASSERT_TRUE(QFile::copy(TARVEL_PROGRAM, program));
    QFile::setPermissions(program, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    {
        QSettings s(profile.configDir() + "/Tarvel/Tarvel.conf", QSettings::IniFormat);
        s.setValue("Operation/StartHour", "0");
        s.setValue("Operation/StartMinute", "0");
        s.setValue("Operation/EndHour", "23");
        s.setValue("Operation/EndMinute", "59");
        s.setValue("Operation/IntervalMinute", "1");
        s.setValue("Settings/IP", "127.0.0.1");
        s.setValue("Settings/IP-Port", QString::number(camera.port()));
        s.setValue("DataPath/PathDataFile", profile.dataDir());
    }

    QProcess station;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("XDG_CONFIG_HOME", profile.configDir());
    env.insert("XDG_STATE_HOME", profile.programDir());
    env.insert("QT_QPA_PLATFORM", "offscreen");
    station.setProcessEnvironment(env);
    station.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    station.start(program, {});
    ASSERT_TRUE(station.waitForStarted(10000));

    // After the countdown the first shot's transfer hangs (unless the clock
    // stands in 23:59, the end minute: then it comes a minute later).
    QElapsedTimer waited;
    waited.start();
    while (camera.requestCount("/Images/full.jpg") == 0 && waited.elapsed() < 90000 &&
           station.state() == QProcess::Running)
        QThread::msleep(100);
    ASSERT_GE(camera.requestCount("/Images/full.jpg"), 1);
    QThread::msleep(300); // well inside the transfer

    QElapsedTimer ending;
    ending.start();
    station.terminate();
    ASSERT_TRUE(station.waitForFinished(20000));
    EXPECT_LT(ending.elapsed(), 5000);
    EXPECT_EQ(station.exitStatus(), QProcess::NormalExit);

    QSettings s(profile.configDir() + "/Tarvel/Tarvel.conf", QSettings::IniFormat);
    EXPECT_EQ(s.value("Operation/Mode Auto").toString(), "True");
    // Nothing half-written anywhere in the profile.
    QDirIterator it(profile.root(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString f = it.next();
        EXPECT_FALSE(f.endsWith(".part")) << f.toStdString();
    }
    camera.clearFaults();
}

} // namespace
