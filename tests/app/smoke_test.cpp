// The built program in real time: offscreen, a throw-away profile, the
// camera simulator on loopback. The countdown runs out, recording starts and
// the first picture is filed under its capture name.

#include "camera_sim.h"
#include "temp_profile.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QSettings>
#include <QThread>
#include <gtest/gtest.h>

namespace {

TEST(Program, FilesTheFirstPictureAfterTheCountdown)
{
    camsim::CameraSim camera;
    ASSERT_TRUE(camera.start());
    TempProfile profile;
    // The program keeps ERROR.LOG and full.jpg beside itself.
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
        s.setValue("Settings/RawFlg", "1");
        s.setValue("DataPath/PathDataFile", profile.dataDir());
    }

    QProcess station;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("XDG_CONFIG_HOME", profile.configDir());
    env.insert("QT_QPA_PLATFORM", "offscreen");
    station.setProcessEnvironment(env);
    station.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    station.start(program, {});
    ASSERT_TRUE(station.waitForStarted(10000));

    // The countdown takes about 10 s; the first due minute follows at once
    // with a one-minute interval, unless the clock stands in 23:59.
    const QRegularExpression captureName("^\\d{8}_\\d{4}00_00\\.jpg$");
    QStringList filed;
    QElapsedTimer waited;
    waited.start();
    while (filed.isEmpty() && waited.elapsed() < 90000 && station.state() == QProcess::Running) {
        QThread::msleep(250);
        for (const QString &day :
             QDir(profile.dataDir()).entryList(QDir::Dirs | QDir::NoDotAndDotDot))
            for (const QString &f : QDir(profile.dataDir() + "/" + day).entryList(QDir::Files))
                if (captureName.match(f).hasMatch())
                    filed << f;
    }
    station.terminate(); // SIGTERM: an outside close
    EXPECT_TRUE(station.waitForFinished(20000));
    ASSERT_FALSE(filed.isEmpty()) << "no picture within " << waited.elapsed() << " ms";

    QFile log(profile.programDir() + "/ERROR.LOG");
    ASSERT_TRUE(log.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(log.readAll());
    EXPECT_TRUE(text.contains(" Tarvel Starting\r\n"));
    EXPECT_TRUE(text.contains(" Start Recording\r\n"));
    EXPECT_GE(camera.requestCount("/Images/full.jpg"), 1);
    EXPECT_TRUE(QFile::exists(profile.programDir() + "/full.jpg"));
    // Stopped by the system: its settings were saved on the way out.
    QSettings s(profile.configDir() + "/Tarvel/Tarvel.conf", QSettings::IniFormat);
    EXPECT_EQ(s.value("Operation/Mode Auto").toString(), "True");
    EXPECT_EQ(s.value("Settings/JpegTyp").toString(), "98");
}

} // namespace
