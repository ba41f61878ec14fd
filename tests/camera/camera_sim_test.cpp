// The camera simulator itself: what other tests rely on it to answer.
#include "camera/document_text.h"

#include "camera_sim.h"
#include "http_fetch.h"

#include "qt_print.h"
#include <QDateTime>

#include <gtest/gtest.h>
#include <turbojpeg.h>

using namespace camsim;

namespace {

// The station's query for S = 3 June 2005 13:35:20.
const char kQuery0603[] = "srch_type=0&s_mode=0&dl=1&ar0=on&from_year=5&from_mon=5&from_day=2"
                          "&from_hour=13&from_min=35&from_sec=20&from_frame=0&maxnum=2";

// A time on the day that kQuery0603 asks for. The query counts years from 2000 and months and days
// from 0, so 5, 5, 2 is 3 June 2005; hours, minutes and seconds are sent as they are.
QDateTime at(int h, int m, int s = 0)
{
    return QDateTime(QDate(2005, 6, 3), QTime(h, m, s));
}

// Reads only the JPEG header, so a picture with damaged image data may still pass. Use w and h
// only when the result is true.
bool jpegSize(const QByteArray &jpeg, int &w, int &h)
{
    tjhandle tj = tjInitDecompress();
    int sub = 0, space = 0;
    const bool ok =
        tjDecompressHeader3(tj, reinterpret_cast<const unsigned char *>(jpeg.constData()),
                            static_cast<unsigned long>(jpeg.size()), &w, &h, &sub, &space) == 0;
    tjDestroy(tj);
    return ok;
}

// Each test gets a simulator of its own and talks to it over HTTP; recordings, faults and the
// request log are set and read directly on `sim`. If the start fails, the fatal assertion in
// SetUp() keeps the test body from running.
class CameraSimTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(sim.start()); }
    Fetched get(const QString &target) const { return httpFetch(sim.baseUrl() + target); }
    QByteArray search(const QString &query) const
    {
        return get(QStringLiteral("/cgi/srch.cgi?") + query).body;
    }

    CameraSim sim{PictureOptions{640, 480, 85, 2, 0}};
};

} // namespace

TEST_F(CameraSimTest, LivePicturesAreJpegsAndAllDifferent)
{
    const Fetched a = get(QStringLiteral("/Images/full.jpg"));
    const Fetched b = get(QStringLiteral("/Images/full.jpg"));
    EXPECT_EQ(a.status, 200);
    EXPECT_EQ(a.contentType, "image/jpeg");
    int w = 0, h = 0;
    ASSERT_TRUE(jpegSize(a.body, w, h));
    EXPECT_EQ(w, 640);
    EXPECT_EQ(h, 480);
    // Two pictures in a row must differ, so that a test can tell a fresh picture from a repeated
    // one; lastPicture() is the one served last.
    EXPECT_NE(a.body, b.body);
    EXPECT_EQ(sim.lastPicture(), b.body);
    EXPECT_EQ(sim.picturesServed(), 2u);
}

TEST_F(CameraSimTest, RequestLogAndCameraState)
{
    const QDateTime before = QDateTime::currentDateTime();
    get(QStringLiteral("/cgi/live_s_hide2.cgi?rec=1"));
    get(QStringLiteral("/cgi/live_s_hide2.cgi?rec=0"));
    get(QStringLiteral(
        "/cgi/conf_sys_inp.cgi?i_year=2006&i_mon=3&i_day=1&i_hour=7&i_min=49&i_sec=7"));
    EXPECT_EQ(get(QStringLiteral("/nothing")).status, 404);

    // The commands are kept in the order they came, and the state follows the last one: 1, then 0,
    // leaves recording off.
    EXPECT_EQ(sim.recCommands(), (std::vector<int>{1, 0}));
    EXPECT_EQ(sim.recordingOn(), std::optional<bool>(false));
    const auto clock = sim.clockFields();
    ASSERT_TRUE(clock);
    // The clock fields come back as they were sent, with March as 3; unlike in the search query,
    // the month does not count from 0.
    EXPECT_EQ((std::vector<int>{clock->year, clock->mon, clock->day, clock->hour, clock->min,
                                clock->sec}),
              (std::vector<int>{2006, 3, 1, 7, 49, 7}));

    const auto log = sim.requests();
    // The request answered with 404 is logged as well, which makes four.
    ASSERT_EQ(log.size(), 4u);
    EXPECT_EQ(log[0].method, QStringLiteral("GET"));
    EXPECT_EQ(log[0].target, QStringLiteral("/cgi/live_s_hide2.cgi?rec=1"));
    EXPECT_EQ(log[2].path(), QStringLiteral("/cgi/conf_sys_inp.cgi"));
    EXPECT_EQ(log[2].query(),
              QStringLiteral("i_year=2006&i_mon=3&i_day=1&i_hour=7&i_min=49&i_sec=7"));
    EXPECT_EQ(log[3].path(), QStringLiteral("/nothing"));
    // One second of slack on either side, so that rounding of the logged times does not fail the
    // test.
    EXPECT_GE(log[0].time, before.addSecs(-1));
    EXPECT_LE(log[3].time, QDateTime::currentDateTime().addSecs(1));
    // The count goes by path without the query, so rec=1 and rec=0 both count.
    EXPECT_EQ(sim.requestCount(QStringLiteral("/cgi/live_s_hide2.cgi")), 2);
    sim.clearRequests();
    EXPECT_TRUE(sim.requests().empty());
}

TEST_F(CameraSimTest, SearchListsNewestFirstFromTheRequestedTime)
{
    // Both ends are included: 13:30 to 13:40 in steps of 60 seconds makes 11 recordings.
    sim.addRecordingSpan(at(13, 30), at(13, 40), 60);
    EXPECT_EQ(sim.recordings().size(), 11u);
    // The search starts at 13:35:20 and goes back: 13:35:00 is the newest picture not later than
    // that, 13:34:00 follows, and maxnum=2 ends the list.
    EXPECT_EQ(search(QString::fromLatin1(kQuery0603)),
              QByteArray("<html>\r\n<head><title>Search</title></head>\r\n<body>\r\n"
                         "2005/06/03 13:35:00,0,sd/20050603/13/20050603_133500_00.jpg,<br>\r\n"
                         "2005/06/03 13:34:00,0,sd/20050603/13/20050603_133400_00.jpg,<br>\r\n"
                         "</body>\r\n</html>\r\n"));

    // The edges of the backward search: a picture at exactly the requested time is included,
    // 13:30:59 reaches only the oldest one, 13:29:59 reaches none, and a time after the last
    // picture starts at the last.
    const struct {
        const char *name;
        const char *from; // from_hour..from_frame
        const char *maxnum;
        std::vector<QString> names;
    } cases[] = {
        {"exactly at a picture",
         "13&from_min=33&from_sec=0&from_frame=0",
         "2",
         {"20050603_133300_00.jpg", "20050603_133200_00.jpg"}},
        {"maxnum 3",
         "13&from_min=33&from_sec=0&from_frame=0",
         "3",
         {"20050603_133300_00.jpg", "20050603_133200_00.jpg", "20050603_133100_00.jpg"}},
        {"oldest only", "13&from_min=30&from_sec=59&from_frame=0", "2", {"20050603_133000_00.jpg"}},
        {"nothing older", "13&from_min=29&from_sec=59&from_frame=0", "2", {}},
        {"after the last",
         "23&from_min=0&from_sec=0&from_frame=0",
         "1",
         {"20050603_134000_00.jpg"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // The fixed part ends in "from_hour=", so each case's `from` has to begin with the bare
        // value of the hour.
        const QString q =
            QStringLiteral(
                "srch_type=0&s_mode=0&dl=1&ar0=on&from_year=5&from_mon=5&from_day=2&from_hour=") +
            QLatin1String(c.from) + QStringLiteral("&maxnum=") + QLatin1String(c.maxnum);
        const QString text = documentText(search(q), QStringLiteral("text/html"));
        if (c.names.empty()) {
            EXPECT_TRUE(text.contains(QLatin1String("NO_DATA")));
            continue;
        }
        // Each record has three fields, each followed by a comma, so n records split into 3n + 1
        // pieces: two records give 7, with the paths at 2 and 5. The title ends up in piece 0,
        // which is not compared.
        const QStringList fields = text.split(QLatin1Char(','));
        ASSERT_EQ(fields.size(), qsizetype(3 * c.names.size() + 1));
        for (size_t i = 0; i < c.names.size(); ++i)
            EXPECT_TRUE(fields[qsizetype(3 * i + 2)].endsWith(QLatin1Char('/') + c.names[i]));
    }
}

TEST_F(CameraSimTest, SearchForwardAndFrames)
{
    // Two frames of the same second, added in the wrong order: the reply must sort them by frame.
    // Forward, maxnum=2 leaves out 13:36.
    sim.addRecording(at(13, 35, 20), 1);
    sim.addRecording(at(13, 35, 20), 0);
    sim.addRecording(at(13, 36));
    sim.setSearchDirection(SearchDirection::Forward);
    const QString text = documentText(search(QString::fromLatin1(kQuery0603)), QString());
    EXPECT_EQ(text,
              QStringLiteral(
                  "Search\n\n\n2005/06/03 13:35:20,0,sd/20050603/13/20050603_133520_00.jpg,\n\n"
                  "2005/06/03 13:35:20,1,sd/20050603/13/20050603_133520_01.jpg,"));
    // Backward from frame 0 of 13:35:20, frame 1 of the same second is later than the start and
    // must not be listed.
    sim.setSearchDirection(SearchDirection::Backward);
    EXPECT_TRUE(documentText(search(QString::fromLatin1(kQuery0603)), QString())
                    .contains(QLatin1String("20050603_133520_00.jpg,")));
    EXPECT_FALSE(documentText(search(QString::fromLatin1(kQuery0603)), QString())
                     .contains(QLatin1String("20050603_133520_01.jpg,")));
}

TEST_F(CameraSimTest, SearchLayoutVariants)
{
    sim.addRecording(at(13, 35));
    // A recording with a path of its own is listed under that path, not under one derived from its
    // time.
    sim.addRecording(Recording{at(13, 34), 0, QStringLiteral("flat.jpg"), "JPEG"});
    SearchLayout bare;
    bare.head = bare.tail = bare.afterRecord = "";
    SearchLayout lines;
    lines.head = "<html><body><pre>\n";
    // Goes between the fields of a record, after the comma; the last field is followed by
    // afterRecord instead, so the path has one line break behind it and not two.
    lines.afterField = "\n";
    lines.afterRecord = "\n";
    lines.trailer = "end of list";
    lines.tail = "</pre></body></html>";
    // A copy of `bare`, so both reply with the same bytes and differ in the content type and in
    // the text for an empty result.
    SearchLayout plain = bare;
    plain.contentType = "text/plain";
    plain.noData = "NO_DATA\r\n";
    const struct {
        const char *name;
        SearchLayout layout;
        QByteArray reply;
    } cases[] = {
        {"bare", bare,
         "2005/06/03 13:35:00,0,sd/20050603/13/20050603_133500_00.jpg,2005/06/03 "
         "13:34:00,0,flat.jpg,"},
        {"lines", lines,
         "<html><body><pre>\n2005/06/03 13:35:00,\n0,\nsd/20050603/13/20050603_133500_00.jpg,\n"
         "2005/06/03 13:34:00,\n0,\nflat.jpg,\nend of list</pre></body></html>"},
        {"plain", plain,
         "2005/06/03 13:35:00,0,sd/20050603/13/20050603_133500_00.jpg,2005/06/03 "
         "13:34:00,0,flat.jpg,"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        sim.setSearchLayout(c.layout);
        const Fetched f = get(QStringLiteral("/cgi/srch.cgi?") + QLatin1String(kQuery0603));
        EXPECT_EQ(f.body, c.reply);
        EXPECT_TRUE(f.contentType.startsWith(c.layout.contentType));
    }
    // Set again explicitly, so that the check does not depend on which case comes last in the
    // table. The search starts on 1 January 2004, before both recordings, and must give the
    // layout's own noData text.
    sim.setSearchLayout(plain);
    EXPECT_EQ(
        search(QStringLiteral(
            "srch_type=0&from_year=4&from_mon=0&from_day=0&from_hour=0&from_min=0&from_sec=0")),
        QByteArray("NO_DATA\r\n"));
    // A query without the month and the fields after it is refused, while the one above passes
    // without maxnum.
    EXPECT_EQ(get(QStringLiteral("/cgi/srch.cgi?srch_type=0&from_year=5")).status, 400);
}

TEST_F(CameraSimTest, RecordedPicturesByPath)
{
    sim.addRecording(at(13, 35), 2);
    sim.addRecording(Recording{at(13, 36), 0, QStringLiteral("flat.jpg"), "given bytes"});
    const QString path = recordingPath(at(13, 35), 2);
    EXPECT_EQ(path, QStringLiteral("sd/20050603/13/20050603_133500_02.jpg"));
    // Eight digits, '_', six digits, '_', two digits and ".jpg" make 22 characters.
    EXPECT_EQ(recordingName(at(13, 35), 2).size(), 22);

    const Fetched a = get(QLatin1Char('/') + path);
    EXPECT_EQ(a.status, 200);
    int w = 0, h = 0;
    EXPECT_TRUE(jpegSize(a.body, w, h));
    EXPECT_EQ(get(QLatin1Char('/') + path).body, a.body); // the same picture every time
    // recordingBody() takes the path as the search lists it, without the leading '/' of the
    // request.
    EXPECT_EQ(sim.recordingBody(path), a.body);
    EXPECT_EQ(get(QStringLiteral("/flat.jpg")).body, QByteArray("given bytes"));
    EXPECT_EQ(get(QStringLiteral("/sd/20050603/13/20050603_133700_00.jpg")).status, 404);

    // The count of 1 is used up by the first request, so the second gets the picture again.
    sim.setFault(Fault::NotFound, QLatin1Char('/') + path, 1);
    EXPECT_EQ(get(QLatin1Char('/') + path).status, 404);
    EXPECT_EQ(get(QLatin1Char('/') + path).status, 200);
    sim.clearRecordings();
    EXPECT_EQ(get(QLatin1Char('/') + path).status, 404);
}

TEST_F(CameraSimTest, FaultsOnTheWire)
{
    sim.setFault(Fault::TruncatedBody, QStringLiteral("/Images/full.jpg"), 1);
    EXPECT_EQ(get(QStringLiteral("/Images/full.jpg")).status, 0); // curl: partial body
    // The lambda sets the fault before the fetch and lets the result be const. With an empty path
    // the fault holds for any request, here for one.
    const Fetched notJpeg = [&] {
        sim.setFault(Fault::NotJpeg, {}, 1);
        return get(QStringLiteral("/Images/full.jpg"));
    }();
    // The status is 200 all the same: only the body shows that this is no picture.
    EXPECT_EQ(notJpeg.status, 200);
    EXPECT_TRUE(notJpeg.body.startsWith("<html>"));
    // Set without a path or a count, this fault stays in force for the checks below until
    // clearFaults().
    sim.setFault(Fault::ServerError);
    sim.setFault(Fault::None,
                 QStringLiteral("/Images/full.jpg")); // no own fault: the global one holds
    EXPECT_EQ(get(QStringLiteral("/Images/full.jpg")).status, 500);
    // Now the picture has its own fault and is served slowly but whole, while another path still
    // gets the global 500.
    sim.setFault(Fault::SlowBody, QStringLiteral("/Images/full.jpg"));
    sim.setSlowBodyRate(2'000'000);
    EXPECT_EQ(get(QStringLiteral("/Images/full.jpg")).status, 200); // own fault first
    EXPECT_EQ(get(QStringLiteral("/cgi/live_s_hide2.cgi?rec=1")).status, 500);

    // Refusing connections and accepting them again must not change the port, or addresses taken
    // from baseUrl() earlier would stop working.
    const int port = sim.port();
    sim.setFault(Fault::Refuse);
    EXPECT_EQ(get(QStringLiteral("/Images/full.jpg")).status, 0);
    sim.clearFaults();
    EXPECT_EQ(sim.port(), port);
    EXPECT_EQ(get(QStringLiteral("/Images/full.jpg")).status, 200);
}
