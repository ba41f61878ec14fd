// The built program with its station page, as an operator's browser sees it:
// offscreen, a throw-away profile, the camera simulator and the page on
// loopback, and Debian's headless chromium reading the page.

#include "camera_sim.h"
#include "headless_chromium.h"
#include "prometheus_text.h"
#include "raw_http.h"
#include "station_process.h"
#include "temp_profile.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QSettings>
#include <QTcpServer>
#include <QThread>
#include <gtest/gtest.h>

#include <functional>

namespace {

int freePort()
{
    QTcpServer probe;
    return probe.listen(QHostAddress::LocalHost, 0) ? int(probe.serverPort()) : 0;
}

bool waitFor(const std::function<bool()> &done, int ms)
{
    QElapsedTimer t;
    t.start();
    while (!done()) {
        if (t.elapsed() > ms)
            return false;
        QThread::msleep(200);
    }
    return true;
}

// The text of the element with `id`, as the browser left it.
QString textOf(const QByteArray &dom, const char *id)
{
    const QRegularExpression re(QStringLiteral("<[a-z0-9]+ id=\"%1\"[^>]*>([^<]*)<").arg(id));
    return re.match(QString::fromUtf8(dom)).captured(1);
}

QStringList attributes(const QByteArray &dom, const QString &pattern)
{
    QStringList out;
    auto it = QRegularExpression(pattern).globalMatch(QString::fromUtf8(dom));
    while (it.hasNext())
        out << it.next().captured(1);
    return out;
}

class StationPageProgram : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_FALSE(chromiumProgram().isEmpty()) << "chromium is not on PATH (packages-test.txt)";
        ASSERT_TRUE(camera.start());
        // No picture at first: the page must show the station trying.
        camera.setFault(camsim::Fault::Refuse, "/Images/full.jpg");
        port = freePort();
        ASSERT_GT(port, 0);
        const QString program = profile.programDir() + "/tarvel";
        ASSERT_TRUE(QFile::copy(TARVEL_PROGRAM, program));
        QFile::setPermissions(program, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        StationProcess::writeSettings(
            profile.configDir() + "/Tarvel/Tarvel.conf", camera.port(),
            {{"DataPath/PathDataFile", profile.dataDir()}, {"Web/Port", QString::number(port)}});
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("XDG_CONFIG_HOME", profile.configDir());
        env.insert("XDG_STATE_HOME", profile.programDir());
        env.insert("QT_QPA_PLATFORM", "offscreen");
        station.setProcessEnvironment(env);
        station.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        station.start(program, {});
        ASSERT_TRUE(station.waitForStarted(10000));
        url = QStringLiteral("http://127.0.0.1:%1/").arg(port);
        // The countdown takes about 10 s; the page comes up with the station.
        ASSERT_TRUE(waitFor([&] { return log().contains("Web " + url); }, 60000))
            << log().join('\n').toStdString();
    }
    void TearDown() override
    {
        station.terminate();
        station.waitForFinished(20000);
        camera.clearFaults();
    }

    // The program keeps its log in the state folder.
    QStringList log() const
    {
        return StationProcess::logMessages(profile.programDir() + "/Tarvel");
    }

    QJsonObject status() const
    {
        return QJsonDocument::fromJson(rawGet(port, "/api/status").body).object();
    }

    camsim::CameraSim camera;
    TempProfile profile;
    QProcess station;
    int port = 0;
    QString url;
};

TEST_F(StationPageProgram, ShowsTheStationAndFollowsItsShots)
{
    // The camera refuses: the station tries about once a second, no picture yet.
    ASSERT_TRUE(
        waitFor([&] { return status()["status"].toString() == "DownLoad Error ?"; }, 90000));
    const ChromiumRun before = runChromium(url, QStringLiteral("--dump-dom"), 5000);
    ASSERT_TRUE(before.ok) << before.error.toStdString();
    const QStringList trying = {"DownLoad Error ?", "Recording Now..."};
    EXPECT_TRUE(trying.contains(textOf(before.out, "status"))) << before.out.toStdString();
    EXPECT_EQ(textOf(before.out, "frames"), "0");
    EXPECT_EQ(textOf(before.out, "latestTime"), "no picture yet");
    EXPECT_EQ(textOf(before.out, "schedule"), "00:00 to 23:59, every 1 min");
    EXPECT_TRUE(textOf(before.out, "free").endsWith(" MB") ||
                textOf(before.out, "free").endsWith(" GB"));
    // Today's strip: every minute of the day but the end minute, those
    // before the program ran missed.
    const QStringList cells = attributes(before.out, "<span class=\"cell ([a-z]+)\"");
    EXPECT_EQ(cells.size(), 23 * 60 + 59);
    EXPECT_TRUE(cells.contains("missed") || QTime::currentTime() < QTime(0, 2));
    EXPECT_TRUE(before.out.contains("DownLoad Error"));

    // The camera answers: the next attempt files a picture, and the page shows it.
    camera.clearFaults();
    ASSERT_TRUE(waitFor([&] { return status()["frames"].toInt() >= 1; }, 30000));
    const ChromiumRun after = runChromium(url, QStringLiteral("--dump-dom"), 5000);
    ASSERT_TRUE(after.ok) << after.error.toStdString();
    const QStringList filed = {"Recording Now...", "Recording Standby"}; // cool-down, then waiting
    EXPECT_TRUE(filed.contains(textOf(after.out, "status"))) << after.out.toStdString();
    EXPECT_EQ(textOf(after.out, "frames"), "1");
    const QStringList latest = attributes(after.out, "<img id=\"latest\"[^>]*src=\"([^\"]+)\"");
    ASSERT_EQ(latest.size(), 1);
    EXPECT_TRUE(QRegularExpression("^/pictures/\\d{8}/\\d{8}_\\d{4}00_00\\.jpg$")
                    .match(latest[0])
                    .hasMatch())
        << latest[0].toStdString();
    const QStringList thumbs =
        attributes(after.out, "<figure class=\"thumb\"><img[^>]*src=\"([^\"]+)\"");
    ASSERT_EQ(thumbs.size(), 1);
    EXPECT_EQ(thumbs[0], QString(latest[0]).replace("/pictures/", "/thumbs/"));
    EXPECT_TRUE(attributes(after.out, "<span class=\"cell ([a-z]+)\"").contains("filed"));
    EXPECT_TRUE(after.out.contains(" filed " + latest[0].section('/', 2, 3).toUtf8()));

    // What the page points to is there.
    const RawReply full = rawGet(port, latest[0].toUtf8());
    EXPECT_EQ(full.status, 200);
    EXPECT_TRUE(full.body.startsWith("\xFF\xD8"));
    EXPECT_EQ(rawGet(port, thumbs[0].toUtf8()).status, 200);

    // Today is among the days, with its picture, and the status says where the page is.
    const QByteArray day = latest[0].section('/', 2, 2).toUtf8();
    EXPECT_TRUE(rawGet(port, "/days").body.contains("href=\"/days/" + day + "\""));
    EXPECT_TRUE(rawGet(port, "/days/" + day).body.contains(latest[0].section('/', 3, 3).toUtf8()));
    EXPECT_EQ(status()["page"].toString(), url);

    const QString shot = profile.root() + "/station-page.png";
    const ChromiumRun picture = runChromium(url, QStringLiteral("--screenshot=") + shot, 5000);
    ASSERT_TRUE(picture.ok) << picture.error.toStdString();
    const QImage image(shot);
    ASSERT_FALSE(image.isNull());
    EXPECT_EQ(image.size(), QSize(1280, 1100));
}

TEST_F(StationPageProgram, RefreshesItselfWithoutReloading)
{
    // 35 s of the page's time: the first fetch and three refreshes 10 s apart.
    const ChromiumRun run = runChromium(url, QStringLiteral("--dump-dom"), 35000);
    ASSERT_TRUE(run.ok) << run.error.toStdString();
    const QStringList refreshes = attributes(run.out, "<body data-refreshes=\"(\\d+)\"");
    ASSERT_EQ(refreshes.size(), 1);
    EXPECT_GE(refreshes[0].toInt(), 4);
}

TEST_F(StationPageProgram, MetricsAreScrapable)
{
    ASSERT_TRUE(waitFor([&] { return status()["recording"].toBool(); }, 10000));
    const RawReply r = rawGet(port, "/metrics");
    ASSERT_EQ(r.status, 200);
    const PrometheusText m = parsePrometheus(r.body);
    ASSERT_TRUE(m.error.isEmpty()) << m.error.toStdString();
    EXPECT_EQ(m.families.at("tarvel_recording").samples.at(QString()), 1);
    EXPECT_GE(m.families.at("tarvel_free_bytes").samples.at(QString()), 0);
    EXPECT_GT(m.families.at("tarvel_ui_heartbeat_timestamp_seconds").samples.at(QString()),
              double(QDateTime::currentSecsSinceEpoch() - 60));
}

} // namespace
