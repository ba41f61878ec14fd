// The station page in the program's own process, on loopback: what it
// serves, what it refuses, who may read it, and that it answers while the
// UI thread is held.

#include "prometheus_text.h"
#include "raw_http.h"
#include "station/station.h"
#include "store/imaging.h"
#include "test_station.h"
#include "web/station_page.h"
#include "web/status_report.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTcpServer>
#include <gtest/gtest.h>
#include <turbojpeg.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace {

const QDateTime kNow(QDate(2005, 6, 3), QTime(14, 5, 30));

WebOptions loopback(int port = 0, const QString &token = {})
{
    WebOptions o;
    o.port = port;
    o.token = token;
    return o;
}

void writeFile(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly)) << path.toStdString();
    f.write(bytes);
}

QByteArray picture(int w, int h, QColor colour)
{
    QImage image(w, h, QImage::Format_RGB32);
    image.fill(colour);
    return imaging::encodeJpeg(image, {TJSAMP_420, 85, false});
}

class Page : public ::testing::Test {
protected:
    void SetUp() override
    {
        data = t.profile.dataDir();
        outside = t.profile.root() + "/outside";
        writeFile(data + "/20050603/20050603_140000_00.jpg", picture(640, 480, Qt::blue));
        // An edit copy whose raw copy is gone.
        writeFile(data + "/Edit/20050603/20050603_141000_00.jpg", picture(640, 480, Qt::red));
        writeFile(data + "/products/20050603_keogram.jpg", picture(200, 20, Qt::gray));
        writeFile(data + "/ERROR.LOG", "not for the page");
        writeFile(outside + "/secret.jpg", picture(8, 8, Qt::black));
        writeFile(outside + "/20050604_100000_00.jpg", picture(8, 8, Qt::black));
        // Links that lead out of the data folder.
        ASSERT_TRUE(
            QFile::link(outside + "/secret.jpg", data + "/20050603/20050603_150000_00.jpg"));
        ASSERT_TRUE(QFile::link(outside, data + "/20050604"));
        t.station->state.setDataFolder(data);
        page.now = [] { return kNow; };
        ASSERT_TRUE(page.start(options()));
        port = page.port();
        ASSERT_GT(port, 0);
    }
    virtual WebOptions options() const { return loopback(); }

    TestStation t{kNow};
    StationPage page{*t.station};
    QString data, outside;
    int port = 0;
};

// --- what the page serves ----------------------------------------------------

TEST_F(Page, ServesItsPageWithoutOutsideAssets)
{
    const RawReply r = rawGet(port, "/");
    ASSERT_EQ(r.status, 200);
    EXPECT_TRUE(r.header("Content-Type").startsWith("text/html"));
    // Its own style and scripts as files, none inline: the policy allows no other.
    for (const char *notAllowed : {"src=\"http", "href=\"http", "@import", "url(http", "<style",
                                   "style=", "<script>", "onload="})
        EXPECT_FALSE(r.body.contains(notAllowed)) << notAllowed;
    EXPECT_TRUE(r.body.contains("name=\"viewport\""));
    const struct {
        QByteArray target, type;
    } assets[] = {{"/page.css", "text/css"},
                  {"/page.js", "text/javascript"},
                  {"/days.js", "text/javascript"}};
    for (const auto &a : assets) {
        EXPECT_TRUE(r.body.contains("\"" + a.target + "\"")) << a.target.toStdString();
        const RawReply asset = rawGet(port, a.target);
        EXPECT_EQ(asset.status, 200);
        EXPECT_TRUE(asset.header("Content-Type").startsWith(a.type));
    }
    EXPECT_TRUE(rawGet(port, "/page.js").body.contains("/api/status"));
}

TEST_F(Page, StatusIsTheSnapshotAsJson)
{
    StationState &state = t.station->state;
    state.setSchedule(QTime(9, 0), QTime(17, 0), QTime(0, 10));
    state.setRecording(true);
    state.setStatus("Recording Standby");
    state.countFrame();
    state.setFreeBytes(5LL * 1024 * 1024 * 1024);
    state.setRecent({{data + "/Edit/20050603/20050603_141000_00.jpg", {}},
                     {data + "/20050603/20050603_140000_00.jpg", {}}});
    state.openLedgerDay(kNow.date(), {{9 * 60, "missed", {}, "not running"}});
    state.addLedgerCell(kNow.date(), {14 * 60, "filed", "20050603/20050603_140000_00.jpg", {}},
                        kNow);
    t.station->writeErrorLog("Start Recording");

    const RawReply r = rawGet(port, "/api/status");
    ASSERT_EQ(r.status, 200);
    EXPECT_EQ(r.header("Content-Type"), "application/json");
    const QJsonObject s = QJsonDocument::fromJson(r.body).object();
    EXPECT_EQ(s["status"].toString(), "Recording Standby");
    EXPECT_EQ(s["frames"].toInt(), 1);
    EXPECT_TRUE(s["recording"].toBool());
    EXPECT_EQ(s["schedule"].toObject()["start"].toString(), "09:00");
    EXPECT_EQ(s["schedule"].toObject()["interval"].toInt(), 10);
    EXPECT_EQ(s["nextDue"].toString(),
              status_report::isoTime(QDateTime(kNow.date(), QTime(14, 10))));
    // Times carry their zone.
    EXPECT_TRUE(QRegularExpression("^2005-06-03T14:05:30(Z|[+-]\\d\\d:\\d\\d)$")
                    .match(s["time"].toString())
                    .hasMatch())
        << s["time"].toString().toStdString();
    EXPECT_EQ(QDateTime::fromString(s["time"].toString(), Qt::ISODate), kNow);
    EXPECT_EQ(s["page"].toString(), page.url());
    EXPECT_EQ(s["freeBytes"].toDouble(), 5.0 * 1024 * 1024 * 1024);
    const QJsonObject latest = s["latest"].toObject();
    EXPECT_EQ(latest["name"].toString(), "20050603_141000_00.jpg");
    EXPECT_EQ(latest["time"].toString(), "2005/06/03 14:10");
    EXPECT_EQ(latest["url"].toString(), "/pictures/20050603/20050603_141000_00.jpg");
    ASSERT_EQ(s["recent"].toArray().size(), 2);
    EXPECT_EQ(s["recent"].toArray()[1].toObject()["thumb"].toString(),
              "/thumbs/20050603/20050603_140000_00.jpg");
    // One cell per due minute of 09:00-17:00 at 10 minutes.
    const QJsonArray cells = s["ledger"].toObject()["cells"].toArray();
    ASSERT_EQ(cells.size(), 48);
    EXPECT_EQ(cells[0].toObject()["outcome"].toString(), "missed");
    EXPECT_EQ(cells[0].toObject()["detail"].toString(), "not running");
    EXPECT_EQ(cells[1].toObject()["outcome"].toString(), "open"); // 09:10, no row
    EXPECT_EQ(cells[30].toObject()["minute"].toString(), "14:00");
    EXPECT_EQ(cells[30].toObject()["outcome"].toString(), "filed");
    EXPECT_EQ(cells[31].toObject()["outcome"].toString(), "due");
    EXPECT_TRUE(s["log"].toArray().last().toString().endsWith(" Start Recording"));
    EXPECT_EQ(s["products"].toObject()["keogram"].toString(), "/products/20050603_keogram.jpg");
    EXPECT_TRUE(s["products"].toObject()["cloud"].isNull());
}

TEST_F(Page, TheLedgerStripFollowsEachChangeAndEachMinute)
{
    // The strip is made once for many clients; it must never be stale.
    StationState &state = t.station->state;
    state.setSchedule(QTime(14, 0), QTime(15, 0), QTime(0, 1));
    state.setRecording(true);
    state.openLedgerDay(kNow.date(), {});
    std::atomic<qint64> later{0};
    page.now = [&later] { return kNow.addSecs(later); };
    ASSERT_TRUE(page.start(options())); // the server takes its clock as it starts
    port = page.port();
    const auto cell = [&](int i) {
        const RawReply r = rawGet(port, "/api/status");
        EXPECT_EQ(r.status, 200);
        return QJsonDocument::fromJson(r.body)
            .object()["ledger"]
            .toObject()["cells"]
            .toArray()[i]
            .toObject()["outcome"]
            .toString();
    };
    EXPECT_EQ(cell(5), "due"); // 14:05, the minute it is
    EXPECT_EQ(cell(5), "due");
    state.addLedgerCell(kNow.date(), {14 * 60 + 5, "filed", "20050603/20050603_140500_00.jpg", {}},
                        kNow);
    EXPECT_EQ(cell(5), "filed");
    EXPECT_EQ(cell(6), "due");
    later = 60; // 14:06:30: 14:06 is now
    EXPECT_EQ(cell(6), "due");
    later = 120; // 14:07:30: 14:06 passed without a row
    EXPECT_EQ(cell(6), "open");
}

TEST_F(Page, KeepsOnlyTheLastFiftyLogLines)
{
    for (int i = 0; i < 60; ++i)
        t.station->writeErrorLog(QStringLiteral("line %1").arg(i));
    const QJsonArray log =
        QJsonDocument::fromJson(rawGet(port, "/api/status").body).object()["log"].toArray();
    ASSERT_EQ(log.size(), 50);
    EXPECT_TRUE(log.first().toString().endsWith(" line 10"));
    EXPECT_TRUE(log.last().toString().endsWith(" line 59"));
}

TEST_F(Page, PicturesAndThumbnails)
{
    const RawReply full = rawGet(port, "/pictures/20050603/20050603_140000_00.jpg");
    ASSERT_EQ(full.status, 200);
    EXPECT_EQ(full.header("Content-Type"), "image/jpeg");
    QFile raw(data + "/20050603/20050603_140000_00.jpg");
    ASSERT_TRUE(raw.open(QIODevice::ReadOnly));
    EXPECT_EQ(full.body, raw.readAll());

    // Not among the newest: decoded scaled here.
    const RawReply thumb = rawGet(port, "/thumbs/20050603/20050603_140000_00.jpg");
    ASSERT_EQ(thumb.status, 200);
    const std::optional<QImage> small = imaging::decodeJpeg(thumb.body);
    ASSERT_TRUE(small);
    EXPECT_LT(small->width(), 640);
    EXPECT_GE(small->width(), 160);

    // Among the newest: the station's own small image, re-encoded.
    QImage kept(200, 150, QImage::Format_RGB32);
    kept.fill(Qt::green);
    t.station->state.setRecent({{data + "/Edit/20050603/20050603_141000_00.jpg", kept}});
    const std::optional<QImage> ownSmall =
        imaging::decodeJpeg(rawGet(port, "/thumbs/20050603/20050603_141000_00.jpg").body);
    ASSERT_TRUE(ownSmall);
    EXPECT_EQ(ownSmall->size(), QSize(200, 150));
    EXPECT_GT(qGreen(ownSmall->pixel(100, 75)), 200);
}

TEST_F(Page, PartsOfAPictureForARange)
{
    const RawReply r =
        rawGet(port, "/pictures/20050603/20050603_140000_00.jpg", "Range: bytes=0-9\r\n");
    EXPECT_EQ(r.status, 206);
    EXPECT_EQ(r.body.size(), 10);
    EXPECT_TRUE(r.body.startsWith("\xFF\xD8"));
}

// --- what it refuses -----------------------------------------------------------

struct PathCase {
    const char *target;
    int status;
};
void PrintTo(const PathCase &c, std::ostream *os)
{
    *os << c.target;
}

class Paths : public Page, public ::testing::WithParamInterface<PathCase> {};

TEST_P(Paths, OnlyCaptureAndProductNamesInsideTheDataFolder)
{
    const RawReply r = rawGet(port, GetParam().target);
    EXPECT_EQ(r.status, GetParam().status);
    if (GetParam().status != 200) {
        EXPECT_FALSE(r.body.contains("not for the page"));
        EXPECT_FALSE(r.body.startsWith("\xFF\xD8"));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, Paths,
    ::testing::Values(
        PathCase{"/pictures/20050603/20050603_140000_00.jpg", 200},
        PathCase{"/pictures/20050603/20050603_141000_00.jpg", 200}, // edit copy only
        PathCase{"/thumbs/20050603/20050603_141000_00.jpg", 200},
        PathCase{"/products/20050603_keogram.jpg", 200},
        PathCase{"/products/20050603_cloud.png", 404}, // not made yet
        PathCase{"/pictures/20050603/../20050603/20050603_140000_00.jpg", 404},
        PathCase{"/pictures/20050603/..%2F..%2Foutside%2Fsecret.jpg", 404},
        PathCase{"/pictures%2F20050603%2F20050603_140000_00.jpg", 404},
        PathCase{"/pictures/20050603%2F20050603_140000_00.jpg", 404},
        PathCase{"/pictures/20050603%2f20050603_140000_00.jpg", 404},
        PathCase{"/pictures/20050603/%2e%2e/20050603_140000_00.jpg", 404},
        PathCase{"/pictures/20050603/%32%30050603_140000_00.jpg", 404},
        PathCase{"/pictures/20050603/20050603_140000_00.jpg%00", 404},
        PathCase{"/pictures/20050603/20050603_140000_00.jpg%00.png", 404},
        PathCase{"/pictures/20050603/20050603_140000_00.JPG", 404},
        PathCase{"/pictures/20050603/20050603_140000_0.jpg", 404},
        PathCase{"/pictures/20050603/20050603_250000_00.jpg", 404},
        PathCase{"/pictures/20051303/20051303_140000_00.jpg", 404},
        PathCase{"/pictures/20050604/20050603_140000_00.jpg", 404}, // another day's folder
        PathCase{"/pictures/20050603/20050603_150000_00.jpg", 404}, // a link out
        PathCase{"/pictures/20050604/20050604_100000_00.jpg", 404}, // a folder linked out
        PathCase{"/thumbs/20050603/20050603_150000_00.jpg", 404},
        PathCase{"/pictures/20050603/", 404}, PathCase{"/pictures/", 404},
        PathCase{"/pictures/20050603", 404},
        PathCase{"/pictures/20050603/20050603_140000_00.jpg/", 404},
        PathCase{"//pictures/20050603/20050603_140000_00.jpg", 404},
        PathCase{"/pictures//20050603/20050603_140000_00.jpg", 404},
        PathCase{"/pictures/./20050603/20050603_140000_00.jpg", 404},
        PathCase{"/pictures/20050603\\..\\20050603_140000_00.jpg", 404},
        PathCase{"/thumbs/20050603/..%2f..%2fERROR.LOG", 404},
        PathCase{"/products/..%2F20050603%2F20050603_140000_00.jpg", 404},
        PathCase{"/products/20050603_keogram.png", 404}, PathCase{"/products/x_keogram.jpg", 404},
        PathCase{"/products/", 404}, PathCase{"/ERROR.LOG", 404},
        PathCase{"/20050603/20050603_140000_00.jpg", 404},
        PathCase{"/Edit/20050603/20050603_141000_00.jpg", 404},
        PathCase{"http://127.0.0.1/pictures/20050603/20050603_140000_00.jpg", 404},
        PathCase{"/api/status/../../ERROR.LOG", 404}));

struct RequestCase {
    const char *name;
    QByteArray request;
    int status;
};
void PrintTo(const RequestCase &c, std::ostream *os)
{
    *os << c.name;
}

class Requests : public Page, public ::testing::WithParamInterface<RequestCase> {};

TEST_P(Requests, AreAnsweredOrRefusedAsTheyDeserve)
{
    const RawReply r = rawRequest(port, GetParam().request);
    EXPECT_EQ(r.status, GetParam().status) << r.head.toStdString();
}

const QByteArray kEnd = "Host: 127.0.0.1\r\nConnection: close\r\n";

INSTANTIATE_TEST_SUITE_P(
    Table, Requests,
    ::testing::Values(
        RequestCase{"plain GET", "GET / HTTP/1.1\r\n" + kEnd + "\r\n", 200},
        RequestCase{"HTTP/1.0", "GET /metrics HTTP/1.0\r\n\r\n", 200},
        RequestCase{"HEAD", "HEAD /api/status HTTP/1.1\r\n" + kEnd + "\r\n", 200},
        RequestCase{"POST", "POST / HTTP/1.1\r\n" + kEnd + "Content-Length: 2\r\n\r\nhi", 405},
        RequestCase{"PUT onto a picture",
                    "PUT /pictures/20050603/20050603_140000_00.jpg HTTP/1.1\r\n" + kEnd +
                        "Content-Length: 1\r\n\r\nx",
                    405},
        RequestCase{"DELETE",
                    "DELETE /pictures/20050603/20050603_140000_00.jpg HTTP/1.1\r\n" + kEnd + "\r\n",
                    405},
        RequestCase{"a large body, refused before it is read",
                    "POST /api/status HTTP/1.1\r\n" + kEnd + "Content-Length: 100000\r\n\r\n" +
                        QByteArray(100000, 'x'),
                    405},
        RequestCase{"a body on a GET, left unread",
                    "GET /api/status HTTP/1.1\r\n" + kEnd + "Content-Length: 100000\r\n\r\n" +
                        QByteArray(100000, 'x'),
                    200},
        RequestCase{"a header line of 20 KB",
                    "GET / HTTP/1.1\r\n" + kEnd + "X-Long: " + QByteArray(20000, 'a') + "\r\n\r\n",
                    431},
        RequestCase{"a target of 10 KB",
                    "GET /" + QByteArray(10000, 'a') + " HTTP/1.1\r\n" + kEnd + "\r\n", 414},
        RequestCase{"not HTTP, closed unanswered", "HELLO\r\n\r\n", 0},
        RequestCase{"a header without a colon",
                    "GET / HTTP/1.1\r\n" + kEnd + "X-Nothing here\r\n\r\n", 400},
        RequestCase{"a blank before the colon", "GET / HTTP/1.1\r\n" + kEnd + "X-Name : v\r\n\r\n",
                    400},
        RequestCase{"a bare CR in a value", "GET / HTTP/1.1\r\n" + kEnd + "X-A: o\rne\r\n\r\n",
                    400},
        RequestCase{"two Hosts",
                    "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nHost: evil.example\r\nConnection: "
                    "close\r\n\r\n",
                    400},
        RequestCase{"HTTP/1.1 without Host", "GET / HTTP/1.1\r\nConnection: close\r\n\r\n", 400},
        RequestCase{"a foreign Host (DNS rebinding)",
                    "GET /api/status HTTP/1.1\r\nHost: rebind.example\r\nConnection: close\r\n\r\n",
                    421},
        RequestCase{"a foreign Host with the port",
                    "GET / HTTP/1.1\r\nHost: rebind.example:8180\r\nConnection: close\r\n\r\n",
                    421},
        RequestCase{"another IP address as Host",
                    "GET / HTTP/1.1\r\nHost: 127.0.0.2\r\nConnection: close\r\n\r\n", 421},
        RequestCase{"localhost with a port",
                    "GET / HTTP/1.1\r\nHost: LocalHost:8180\r\nConnection: close\r\n\r\n", 200},
        RequestCase{"OPTIONS", "OPTIONS * HTTP/1.1\r\n" + kEnd + "\r\n", 405},
        RequestCase{"TRACE", "TRACE / HTTP/1.1\r\n" + kEnd + "\r\n", 405},
        RequestCase{"PATCH", "PATCH / HTTP/1.1\r\n" + kEnd + "\r\n", 405},
        RequestCase{"PROPFIND", "PROPFIND / HTTP/1.1\r\n" + kEnd + "\r\n", 405},
        RequestCase{"CONNECT", "CONNECT 127.0.0.1:22 HTTP/1.1\r\n" + kEnd + "\r\n", 405},
        RequestCase{"a made-up method", "BREW / HTTP/1.1\r\n" + kEnd + "\r\n", 405}));

// --- who may read it -------------------------------------------------------------

const QString kToken = QStringLiteral("0123456789abcdef0123456789abcdef");

class WithToken : public Page {
protected:
    WebOptions options() const override { return loopback(0, kToken); }
};

TEST_F(WithToken, EveryRequestNeedsIt)
{
    const QByteArray token = kToken.toLatin1();
    const struct {
        QByteArray target, headers;
        int status;
    } cases[] = {
        {"/", {}, 401},
        {"/api/status", {}, 401},
        {"/metrics", {}, 401},
        {"/pictures/20050603/20050603_140000_00.jpg", {}, 401},
        {"/nothing", {}, 401},
        {"/?token=wrong", {}, 401},
        {"/?token=" + token.toUpper(), {}, 401},
        {"/?token=" + token.left(31), {}, 401},
        {"/?token=" + token + "0", {}, 401},
        {"/", "Authorization: Bearer wrong\r\n", 401},
        {"/", "Authorization: Basic " + ("x:" + token).toBase64() + "\r\n", 401},
        {"/?token=" + token, {}, 200},
        {"/api/status?token=" + token, {}, 200},
        {"/pictures/20050603/20050603_140000_00.jpg?token=" + token, {}, 200},
        {"/", "Authorization: Bearer " + token + "\r\n", 200},
        {"/metrics", "Authorization: bearer " + token + "\r\n", 200},
        {"/nothing?token=" + token, {}, 404},
        {"/api/status", "Cookie: tarvel_token=" + token + "\r\n", 200},
        {"/api/status", "Cookie: theme=dark; tarvel_token=" + token + "\r\n", 200},
        {"/api/status", "Cookie: tarvel_token=wrong\r\n", 401},
        {"/api/status", "Cookie: x_tarvel_token=" + token + "\r\n", 401},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.target.toStdString() + " " + c.headers.toStdString());
        const RawReply r = rawGet(port, c.target, c.headers);
        EXPECT_EQ(r.status, c.status);
        EXPECT_FALSE(r.body.contains(token));
        if (c.status == 401) {
            EXPECT_EQ(r.header("WWW-Authenticate"), "Bearer realm=\"tarvel\"");
        }
    }
    // A page opened with the token sets it as a cookie its pictures go by,
    // out of reach of scripts and of other sites.
    EXPECT_EQ(rawGet(port, "/?token=" + token).header("Set-Cookie"),
              "tarvel_token=" + token + "; Path=/; HttpOnly; SameSite=Strict");
    EXPECT_EQ(rawGet(port, "/", "Authorization: Bearer " + token + "\r\n").header("Set-Cookie"),
              "");
    QFile log(t.profile.logPath());
    ASSERT_TRUE(log.open(QIODevice::ReadOnly));
    EXPECT_FALSE(log.readAll().contains(token));
}

// --- running beside the station ------------------------------------------------------

TEST_F(Page, MetricsAreStrictPrometheusText)
{
    StationState &state = t.station->state;
    state.setRecording(true);
    state.setFreeBytes(123456789);
    EXPECT_EQ(parsePrometheus(rawGet(port, "/metrics").body)
                  .families.at("tarvel_last_picture_timestamp_seconds")
                  .samples.at(QString()),
              0); // before the first picture: an alert on its age fires
    state.addLedgerCell(kNow.date(), {14 * 60, "filed", "x", {}}, kNow.addSecs(-30));
    state.addLedgerCell(kNow.date(), {14 * 60 + 1, "failed", {}, "HTTP 500"}, kNow);
    state.addLedgerCell(kNow.date(), {14 * 60 + 2, "missed", {}, "busy"}, kNow);
    state.addLedgerCell(kNow.date(), {14 * 60 + 3, "missed", {}, "busy"}, kNow);
    state.countDownloadError();
    state.countExpiry(QDate(2005, 5, 1), false, false, 1440, 700 << 20, kNow.addSecs(-60));
    state.countExpiry(QDate(2005, 5, 2), true, false, 10, 5000, kNow.addSecs(-50));
    state.countExpiry(QDate(2005, 5, 3), false, true, 3, 300, kNow.addSecs(-40));
    state.countExpiryFailure();
    const RawReply r = rawGet(port, "/metrics");
    ASSERT_EQ(r.status, 200);
    EXPECT_TRUE(r.header("Content-Type").startsWith("text/plain; version=0.0.4"));
    const PrometheusText m = parsePrometheus(r.body);
    ASSERT_TRUE(m.error.isEmpty()) << m.error.toStdString();
    auto value = [&](const char *name, const char *labels = "") {
        return m.families.at(name).samples.at(QString::fromLatin1(labels));
    };
    EXPECT_EQ(m.families.at("tarvel_pictures_filed_total").type, "counter");
    EXPECT_EQ(value("tarvel_pictures_filed_total"), 1);
    EXPECT_EQ(m.families.at("tarvel_due_shots_total").type, "counter");
    EXPECT_EQ(value("tarvel_due_shots_total", "outcome=\"filed\""), 1);
    EXPECT_EQ(value("tarvel_due_shots_total", "outcome=\"failed\""), 1);
    EXPECT_EQ(value("tarvel_due_shots_total", "outcome=\"missed\""), 2);
    EXPECT_EQ(value("tarvel_download_errors_total"), 1);
    EXPECT_EQ(m.families.at("tarvel_free_bytes").type, "gauge");
    EXPECT_EQ(value("tarvel_free_bytes"), 123456789);
    EXPECT_EQ(value("tarvel_last_picture_timestamp_seconds"),
              double(kNow.addSecs(-30).toSecsSinceEpoch()));
    EXPECT_EQ(value("tarvel_recording"), 1);
    EXPECT_LE(value("tarvel_ui_heartbeat_timestamp_seconds"), double(kNow.toSecsSinceEpoch()));
    EXPECT_EQ(value("tarvel_trouble", "reason=\"disk\""), 0);
    EXPECT_EQ(value("tarvel_trouble", "reason=\"data_folder\""), 0);
    EXPECT_EQ(value("tarvel_trouble", "reason=\"archive\""), 0);
    EXPECT_EQ(m.families.at("tarvel_storage_expired_day_folders_total").type, "counter");
    EXPECT_EQ(value("tarvel_storage_expired_day_folders_total", "reason=\"reserve\""), 1);
    EXPECT_EQ(value("tarvel_storage_expired_day_folders_total", "reason=\"keepdays\""), 1);
    EXPECT_EQ(value("tarvel_storage_expired_files_total"), 1453);
    EXPECT_EQ(value("tarvel_storage_expired_bytes_total"), double((700 << 20) + 5300));
    EXPECT_EQ(value("tarvel_storage_expire_failures_total"), 1);
    EXPECT_EQ(value("tarvel_storage_last_expiry_timestamp_seconds"),
              double(kNow.addSecs(-40).toSecsSinceEpoch()));
    const QJsonObject expiry =
        QJsonDocument::fromJson(rawGet(port, "/api/status").body).object()["expiry"].toObject();
    EXPECT_EQ(expiry["daysForReserve"].toDouble(), 1);
    EXPECT_EQ(expiry["daysForKeepDays"].toDouble(), 1);
    EXPECT_EQ(expiry["files"].toDouble(), 1453);
    EXPECT_EQ(expiry["bytes"].toDouble(), double((700 << 20) + 5300));
    EXPECT_EQ(expiry["failures"].toDouble(), 1);
    EXPECT_EQ(expiry["lastDay"].toString(), "2005-05-03");
    EXPECT_EQ(QDateTime::fromString(expiry["lastAt"].toString(), Qt::ISODate), kNow.addSecs(-40));

    // The rules Prometheus itself checks.
    const QString promtool = QStandardPaths::findExecutable(QStringLiteral("promtool"));
    ASSERT_FALSE(promtool.isEmpty()) << "promtool is not on PATH (Debian package prometheus)";
    QProcess check;
    check.start(promtool, {QStringLiteral("check"), QStringLiteral("metrics")});
    ASSERT_TRUE(check.waitForStarted(10000));
    check.write(r.body);
    check.closeWriteChannel();
    ASSERT_TRUE(check.waitForFinished(30000));
    EXPECT_EQ(check.exitCode(), 0) << check.readAllStandardOutput().toStdString()
                                   << check.readAllStandardError().toStdString();
    EXPECT_EQ(check.readAllStandardOutput() + check.readAllStandardError(), QByteArray());
}

TEST(PrometheusReader, RefusesWhatAScraperWould)
{
    const struct {
        const char *text;
        bool ok;
    } cases[] = {
        {"# TYPE a gauge\na 1\n", true},
        {"# HELP a x y\n# TYPE a gauge\na{k=\"v\",l=\"w\\\"\"} -1.5e3\n", true},
        {"# TYPE a gauge\na NaN\n", true},
        {"# TYPE a gauge\na 1", false}, // no final line end
        {"a 1\n", false},               // no TYPE
        {"# TYPE a_total counter\n# TYPE a_total counter\na_total 1\n", false},
        {"# TYPE a counter\na 1\n", false}, // counter without _total
        {"# TYPE a gauge\na one\n", false},
        {"# TYPE 1a gauge\n1a 1\n", false},
        {"# TYPE a gauge\na{k=v} 1\n", false},
        {"# TYPE a gauge\na 1\na 2\n", false},
        {"# TYPE a sometype\na 1\n", false},
    };
    for (const auto &c : cases)
        EXPECT_EQ(parsePrometheus(c.text).error.isEmpty(), c.ok) << c.text;
}

TEST_F(Page, AnswersWhileTheUiThreadIsHeld)
{
    t.station->snapshots.stampEvents();
    t.station->state.setStatus("Recording Now...");
    std::atomic<bool> answered{false};
    RawReply status, metrics;
    std::thread client([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        status = rawGet(port, "/api/status");
        metrics = rawGet(port, "/metrics");
        answered = true;
    });
    // The UI thread is held: no events, as in a pause or a transfer.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!answered && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    client.join();
    ASSERT_TRUE(answered);
    EXPECT_EQ(QJsonDocument::fromJson(status.body).object()["status"].toString(),
              "Recording Now...");
    const PrometheusText m = parsePrometheus(metrics.body);
    ASSERT_TRUE(m.error.isEmpty()) << m.error.toStdString();
    EXPECT_LE(m.families.at("tarvel_ui_heartbeat_timestamp_seconds").samples.at(QString()),
              double(kNow.toMSecsSinceEpoch()) / 1000.0 - 0.2);
}

TEST_F(Page, FiftyClientsAtOnceAreAllAnswered)
{
    t.station->state.setRecent({{data + "/20050603/20050603_140000_00.jpg", {}}});
    const QByteArray targets[] = {"/", "/api/status", "/metrics",
                                  "/pictures/20050603/20050603_140000_00.jpg",
                                  "/thumbs/20050603/20050603_140000_00.jpg"};
    std::atomic<int> ok{0}, failed{0};
    std::atomic<bool> done{false};
    std::vector<std::thread> clients;
    // From several addresses, as the page takes at most 8 connections from each.
    for (int c = 0; c < 50; ++c)
        clients.emplace_back([&, c] {
            const QString from = QStringLiteral("127.0.0.%1").arg(2 + c / 7);
            for (int i = 0; i < 6; ++i)
                (rawGet(port, targets[(c + i) % 5], {}, from).status == 200 ? ok : failed)++;
        });
    // Meanwhile the station goes on changing its state.
    std::thread watcher([&] {
        for (std::thread &c : clients)
            c.join();
        done = true;
    });
    for (int i = 0; !done; ++i) {
        t.station->state.setStatus(QStringLiteral("step %1").arg(i));
        t.station->writeErrorLog(QStringLiteral("step %1").arg(i));
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    watcher.join();
    EXPECT_EQ(ok, 300);
    EXPECT_EQ(failed, 0);
}

TEST_F(Page, AThumbnailIsServedWhileTheStationReplacesItsNewestPictures)
{
    const QString shot = data + "/20050603/20050603_140000_00.jpg";
    std::atomic<int> ok{0}, failed{0};
    std::atomic<bool> done{false};
    std::vector<std::thread> clients;
    for (int c = 0; c < 4; ++c)
        clients.emplace_back([&] {
            for (int i = 0; i < 40; ++i)
                (rawGet(port, "/thumbs/20050603/20050603_140000_00.jpg").status == 200 ? ok
                                                                                       : failed)++;
        });
    std::thread watcher([&] {
        for (std::thread &c : clients)
            c.join();
        done = true;
    });
    // Each new list frees the one a request may still be reading.
    for (int i = 0; !done; ++i)
        t.station->state.setRecent({{shot, {}}, {data + QStringLiteral("/%1.jpg").arg(i), {}}});
    watcher.join();
    EXPECT_EQ(ok, 160);
    EXPECT_EQ(failed, 0);
}

TEST_F(Page, ClientsThatTrickleTheirRequestsHoldUpNoOne)
{
    // Ten connections with half a request each, as a slow or hostile client leaves them.
    std::vector<std::unique_ptr<QTcpSocket>> slow;
    for (int i = 0; i < 10; ++i) {
        auto socket = std::make_unique<QTcpSocket>();
        socket->bind(QHostAddress(QStringLiteral("127.0.0.%1").arg(2 + i / 5)));
        socket->connectToHost(QStringLiteral("127.0.0.1"), quint16(port));
        ASSERT_TRUE(socket->waitForConnected(5000));
        socket->write("GET /api/status HTTP/1.1\r\nHo");
        socket->waitForBytesWritten(1000);
        slow.push_back(std::move(socket));
    }
    for (const QByteArray target : {"/", "/api/status", "/metrics"})
        EXPECT_EQ(rawGet(port, target).status, 200) << target.toStdString();
}

TEST(PageStart, TheFirstRequestsAnsweredNameThePage)
{
    // Browsers left open on the page ask again the moment it is back: their
    // requests wait in the backlog and are answered as the workers start.
    TestStation t;
    int port = 0;
    {
        QTcpServer probe;
        ASSERT_TRUE(probe.listen(QHostAddress::LocalHost, 0));
        port = int(probe.serverPort());
    }
    std::atomic<bool> stop{false};
    std::vector<std::thread> clients;
    std::vector<QByteArray> firsts(4);
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    for (int c = 0; c < 4; ++c)
        clients.emplace_back([&, c] {
            while (!stop && std::chrono::steady_clock::now() < until) {
                const RawReply r =
                    rawGet(port, "/api/status", {}, QStringLiteral("127.0.0.%1").arg(2 + c));
                if (r.status == 200) {
                    firsts[size_t(c)] = r.body;
                    return;
                }
            }
        });
    StationPage page(*t.station);
    const bool started = page.start(loopback(port));
    if (!started)
        stop = true;
    for (std::thread &c : clients)
        c.join();
    ASSERT_TRUE(started);
    for (const QByteArray &body : firsts)
        EXPECT_EQ(QJsonDocument::fromJson(body).object()["page"].toString(), page.url());
}

TEST(PageStart, APortInUseIsLoggedAndThePageStaysOff)
{
    TestStation t;
    QTcpServer taken;
    ASSERT_TRUE(taken.listen(QHostAddress::LocalHost, 0));
    StationPage page(*t.station);
    EXPECT_FALSE(page.start(loopback(int(taken.serverPort()))));
    EXPECT_FALSE(page.isRunning());
    EXPECT_EQ(t.profile.logMessages(),
              QStringList{
                  QStringLiteral(
                      "Web Error [127.0.0.1:%1] Address already in use; trying again every minute")
                      .arg(taken.serverPort())});
}

TEST(PageStart, TheAddressGoesInTheLog)
{
    TestStation t;
    StationPage page(*t.station);
    ASSERT_TRUE(page.start(loopback()));
    EXPECT_EQ(t.profile.logMessages(),
              QStringList{QStringLiteral("Web http://127.0.0.1:%1/").arg(page.port())});
    const int port = page.port();
    page.stop();
    EXPECT_FALSE(page.isRunning());
    EXPECT_EQ(rawGet(port, "/").status, 0);
}

} // namespace
