/*
 * Checks the camera's recording search as plain text work: a start time becomes a query, the reply
 * page becomes records, and a picture's name becomes a stamp that can be compared with the time
 * asked for. The parser tests run from hand-written replies to pages made by the simulator, which
 * pass through documentText() first, as the parser takes text and not markup.
 */
#include "camera/search_query.h"

#include "camera/document_text.h"
#include "camera_sim.h"

#include "qt_print.h"

#include <gtest/gtest.h>

using namespace recorder_search;

// The year is sent as its offset from 2000 and month and day count from zero, while the time of
// day goes out unchanged. So 2005-06-03 becomes 5, 5, 2 and 2031-12-31 becomes 31, 11, 30; numbers
// are not padded.
TEST(SearchQuery, WorkedTimes)
{
    EXPECT_EQ(searchQuery(QDateTime(QDate(2005, 6, 3), QTime(13, 35, 20))),
              QStringLiteral("srch_type=0&s_mode=0&dl=1&ar0=on&from_year=5&from_mon=5&from_day=2"
                             "&from_hour=13&from_min=35&from_sec=20&from_frame=0&maxnum=2"));
    EXPECT_EQ(searchQuery(QDateTime(QDate(2000, 1, 1), QTime(0, 0, 0))),
              QStringLiteral("srch_type=0&s_mode=0&dl=1&ar0=on&from_year=0&from_mon=0&from_day=0"
                             "&from_hour=0&from_min=0&from_sec=0&from_frame=0&maxnum=2"));
    EXPECT_EQ(searchQuery(QDateTime(QDate(2031, 12, 31), QTime(23, 59, 59))),
              QStringLiteral("srch_type=0&s_mode=0&dl=1&ar0=on&from_year=31&from_mon=11&from_day=30"
                             "&from_hour=23&from_min=59&from_sec=59&from_frame=0&maxnum=2"));
}

TEST(SearchQuery, Urls)
{
    EXPECT_EQ(searchUrl(QStringLiteral("http://127.0.0.1:80"), QStringLiteral("a=1")),
              QStringLiteral("http://127.0.0.1:80/cgi/srch.cgi?a=1"));
    // The path comes without a leading slash; pictureUrl() puts it in.
    EXPECT_EQ(pictureUrl(QStringLiteral("http://127.0.0.1:80"), QStringLiteral("sd/x.jpg")),
              QStringLiteral("http://127.0.0.1:80/sd/x.jpg"));
}

TEST(SearchQuery, StampFromName)
{
    EXPECT_EQ(stampFromName(QStringLiteral("20050603_133520_07.jpg")),
              (PictureStamp{2005, 6, 3, 13, 35, 20, 7}));
    // A valid name is 8, 6 and 2 digits joined by underscores plus .jpg, 22 characters in all. The
    // last two names here have the right length and fail on a character that is no digit, a space
    // included.
    for (const char *name : {"", "20050603_133520.jpg", "20050603_133520_07.jpeg",
                             "2005x603_133520_07.jpg", "20050603_1335 0_07.jpg"}) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(stampFromName(QString::fromLatin1(name)).has_value());
    }
}

TEST(SearchQuery, StampsCompareFieldByField)
{
    // The time asked for gets frame 0, so a picture from the same second counts as later only from
    // frame 1 on. The larger unit decides: 13:35:19 frame 99 is still earlier than 13:35:20 frame
    // 0.
    const PictureStamp press = stampOf(QDateTime(QDate(2005, 6, 3), QTime(13, 35, 20)));
    EXPECT_EQ(press, (PictureStamp{2005, 6, 3, 13, 35, 20, 0}));
    EXPECT_FALSE(*stampFromName(QStringLiteral("20050603_133520_00.jpg")) > press);
    EXPECT_TRUE(*stampFromName(QStringLiteral("20050603_133520_01.jpg")) > press);
    EXPECT_TRUE(*stampFromName(QStringLiteral("20050603_133521_00.jpg")) > press);
    EXPECT_FALSE(*stampFromName(QStringLiteral("20050603_133519_99.jpg")) > press);
    EXPECT_TRUE(*stampFromName(QStringLiteral("20060101_000000_00.jpg")) > press);
}

namespace {

// One row of the table: paths and files run in parallel, files[i] being the name expected for
// paths[i].
struct ReplyCase {
    const char *name;
    QString text;
    SearchReply::Kind kind;
    std::vector<QString> paths;
    std::vector<QString> files;
};

} // namespace

TEST(SearchReplyParser, Table)
{
    using K = SearchReply::Kind;
    const QString a = QStringLiteral("sd/20050603/13/20050603_133000_00.jpg");
    const QString b = QStringLiteral("sd/20050603/13/20050603_133500_03.jpg");
    // Commas end fields and do not merely separate them, and three fields make a record with the
    // path third. In "t,0,a,t,1,b" the b has no closing comma, so the second group is short and
    // only a is kept. NO_DATA anywhere outranks records, but only in capitals. A path without a
    // slash stays a record with an empty file name.
    const ReplyCase cases[] = {
        {"empty", QString(), K::Empty, {}, {}},
        {"NO_DATA alone", QStringLiteral("NO_DATA"), K::NoData, {}, {}},
        {"NO_DATA among records",
         QStringLiteral("2005/06/03 13:30:00,0,") + a + QStringLiteral(",\nsee NO_DATA here"),
         K::NoData,
         {},
         {}},
        {"no_data in other case is no marker", QStringLiteral("no_data"), K::Records, {}, {}},
        {"two records",
         QStringLiteral("t,0,") + a + QStringLiteral(",\nt,3,") + b + QStringLiteral(","),
         K::Records,
         {a, b},
         {QStringLiteral("20050603_133000_00.jpg"), QStringLiteral("20050603_133500_03.jpg")}},
        {"two fields only", QStringLiteral("2005/06/03 13:30:00,0,"), K::Records, {}, {}},
        {"trailing fragment ignored",
         QStringLiteral("t,0,") + a + QStringLiteral(",t,1,") + b,
         K::Records,
         {a},
         {QStringLiteral("20050603_133000_00.jpg")}},
        {"incomplete last group ends the list",
         QStringLiteral("t,0,") + a + QStringLiteral(",t,1,"),
         K::Records,
         {a},
         {QStringLiteral("20050603_133000_00.jpg")}},
        {"path without slash",
         QStringLiteral("t,0,picture.jpg,"),
         K::Records,
         {QStringLiteral("picture.jpg")},
         {QString()}},
        {"line breaks around the path",
         QStringLiteral("t,\r\n0,\r\n  ") + a + QStringLiteral(" \r\n,"),
         K::Records,
         {a},
         {QStringLiteral("20050603_133000_00.jpg")}},
        {"no comma at all", QStringLiteral("Search page"), K::Records, {}, {}},
    };
    for (const ReplyCase &c : cases) {
        SCOPED_TRACE(c.name);
        const SearchReply r = parseSearchReply(c.text);
        EXPECT_EQ(r.kind, c.kind);
        // Stops here on a wrong count, since the loop indexes records by the expected size.
        ASSERT_EQ(r.records.size(), c.paths.size());
        for (size_t i = 0; i < c.paths.size(); ++i) {
            EXPECT_EQ(r.records[i].path, c.paths[i]);
            EXPECT_EQ(r.records[i].fileName, c.files[i]);
        }
    }
}

TEST(SearchReplyParser, StampOnlyForTwentyTwoCharacterNames)
{
    const SearchReply r = parseSearchReply(
        QStringLiteral("t,0,sd/20050603_133520_07.jpg,t,0,sd/20050603_1335_07.jpg,t,0,x,"));
    // A name of the wrong length loses only its stamp, not its record: the second has 20
    // characters, the third no slash and so no file name.
    ASSERT_EQ(r.records.size(), 3u);
    EXPECT_EQ(r.records[0].stamp, (PictureStamp{2005, 6, 3, 13, 35, 20, 7}));
    EXPECT_FALSE(r.records[1].stamp.has_value());
    EXPECT_FALSE(r.records[2].stamp.has_value());
}

// The camera's page as the page loader hands it over, in several layouts:
// only the ","-terminated fields count.
TEST(SearchReplyParser, SimulatorLayouts)
{
    const QDateTime t1(QDate(2005, 6, 3), QTime(13, 30, 0));
    const QDateTime t2(QDate(2005, 6, 3), QTime(13, 35, 0));
    std::vector<camsim::Recording> recs(2);
    recs[0].time = t1;
    recs[0].frame = 0;
    recs[0].path = camsim::recordingPath(t1, 0);
    recs[1].time = t2;
    // The frame number ends up in the name: 12 gives the _12 checked below.
    recs[1].frame = 12;
    recs[1].path = camsim::recordingPath(t2, 12);

    struct Layout {
        const char *name;
        camsim::SearchLayout layout;
    };
    std::vector<Layout> layouts;
    layouts.push_back({"default", {}});
    {
        camsim::SearchLayout l;
        l.afterField = "\r\n";
        l.afterRecord = "\r\n\r\n";
        l.trailer = "end of list";
        layouts.push_back({"line breaks and trailer", l});
    }
    {
        camsim::SearchLayout l;
        l.head = "<html><body><table><tr><td>";
        l.afterField = "</td><td>";
        l.afterRecord = "</td></tr><tr><td>";
        l.tail = "</td></tr></table></body></html>";
        layouts.push_back({"table markup", l});
    }
    {
        camsim::SearchLayout l;
        l.head = "";
        l.tail = "";
        l.afterRecord = "";
        l.contentType = "text/plain";
        layouts.push_back({"plain text, no breaks", l});
    }
    for (const Layout &l : layouts) {
        SCOPED_TRACE(l.name);
        const QByteArray page = camsim::formatSearchReply(recs, l.layout);
        const SearchReply r =
            parseSearchReply(documentText(page, QString::fromLatin1(l.layout.contentType)));
        EXPECT_EQ(r.kind, SearchReply::Kind::Records);
        ASSERT_EQ(r.records.size(), 2u);
        EXPECT_EQ(r.records[0].path, recs[0].path);
        EXPECT_EQ(r.records[1].path, recs[1].path);
        EXPECT_EQ(r.records[1].fileName, QStringLiteral("20050603_133500_12.jpg"));
    }
    // Index 2 is the table layout, by the order of the push_back calls above. Without recordings
    // its page has to give NoData even inside table markup.
    const QByteArray empty = camsim::formatSearchReply({}, layouts[2].layout);
    EXPECT_EQ(parseSearchReply(documentText(empty, QStringLiteral("text/html"))).kind,
              SearchReply::Kind::NoData);
}
