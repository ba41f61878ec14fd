// Ledger rows in the three widths (six, seven with the cloud column, and the
// full width with the sky fields), and a day's file begun by an older
// version: it keeps its width to the end.

#include "store/frame_ledger.h"
#include "temp_profile.h"

#include <QFile>
#include <gtest/gtest.h>

namespace {

// Pins down the ledger's text format: a line must parse and format back to the same bytes, and a
// day's file must stay in the width its header gives it. The tests on older files write the old
// text themselves, open it, and pass what open reported on to append. This helper reads a file
// back whole and gives "<missing>" when it cannot be opened, so that case never looks like an
// empty file.
QByteArray contentOf(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

// A cloud of -1 means the column is empty or absent. For a line that must not parse, minute and
// cloud are not looked at.
struct LineCase {
    const char *line;
    bool parses;
    int minute;
    double cloud;
};

class LedgerLines : public ::testing::TestWithParam<LineCase> {};

TEST_P(LedgerLines, ParseInBothWidths)
{
    const LineCase &c = GetParam();
    const std::optional<ledger::Row> row = ledger::parseRow(QByteArray(c.line));
    ASSERT_EQ(bool(row), c.parses) << c.line;
    if (!row)
        return;
    EXPECT_EQ(row->minute, c.minute);
    EXPECT_DOUBLE_EQ(row->cloud, c.cloud);
    // Written back in the width it came in.
    const auto width = ledger::Width(QByteArray(c.line).count(',') + 1);
    // Width is built from the column count, so five commas give six columns. The comparison is
    // byte for byte and therefore fixes the decimals too: 37.5 keeps one, 52.40 keeps two.
    EXPECT_EQ(ledger::formatRow(*row, width), QByteArray(c.line));
}

// 09:10 is minute 9 * 60 + 10 = 550. The cloud value is accepted at both ends, 0.0 and 100.0,
// while 101.0, -3.0 and a word are refused. Lines of four or eight columns match no width and are
// refused as well.
INSTANTIATE_TEST_SUITE_P(
    Table, LedgerLines,
    ::testing::Values(
        LineCase{"09:10,filed,20050603/20050603_091000_00.jpg,48213,1,,37.5", true, 550, 37.5},
        LineCase{"09:10,filed,20050603/20050603_091000_00.jpg,48213,1,", true, 550, -1},
        LineCase{"09:20,failed,,,3,HTTP 503,", true, 560, -1},
        LineCase{"00:00,filed,a.jpg,1,1,,0.0", true, 0, 0},
        LineCase{"23:59,filed,a.jpg,1,1,,100.0", true, 1439, 100},
        LineCase{"09:10,filed,a.jpg,1,1,,cloudy", false, 0, 0},
        LineCase{"09:10,filed,a.jpg,1,1,,101.0", false, 0, 0},
        LineCase{"09:10,filed,a.jpg,1,1,,-3.0", false, 0, 0},
        LineCase{"09:10,filed,a.jpg,1,1,,1,2", false, 0, 0},
        LineCase{"09:10,filed,a.jpg,1", false, 0, 0},
        LineCase{"09:10,filed,a.jpg,1,1,,37.5,2005-06-03T00:10:00Z,52.40,5.1,32.4,3,0,ok", true,
                 550, 37.5},
        LineCase{"23:10,filed,a.jpg,1,1,,,2005-06-03T14:10:00Z,-20.00,,,,,night", true, 1390, -1},
        LineCase{"09:20,failed,,,3,HTTP 503,,,,,,,,", true, 560, -1},
        LineCase{"09:10,filed,a.jpg,1,1,,37.5,x,52.4,5.1,32.4,9,0,ok", false, 0, 0},
        LineCase{"09:10,filed,a.jpg,1,1,,37.5,x,91,5.1,32.4,3,0,ok", false, 0, 0},
        LineCase{"09:10,filed,a.jpg,1,1,,37.5,x,52.4,5.1,32.4,3,ok", false, 0, 0}));

TEST(Ledger, TheSkyFieldsComeBackAsWritten)
{
    ledger::Row row{550, "filed", "a.jpg", 10, 1, {}, 37.5};
    row.sky = {"2005-06-03T00:10:00Z", 52.4, 5.1, 32.4, 3, 1, "ok"};
    // Without a width argument formatRow writes the sky fields too. The values fit the decimals
    // that are written, so they can be compared exactly afterwards.
    const std::optional<ledger::Row> back = ledger::parseRow(ledger::formatRow(row));
    ASSERT_TRUE(back);
    EXPECT_EQ(back->sky, row.sky);
    EXPECT_DOUBLE_EQ(back->cloud, 37.5);
}

TEST(Ledger, ANewDayHasTheCloudColumn)
{
    TempProfile p;
    const QString path = ledger::ledgerPath(p.dataDir(), QDate(2005, 6, 3));
    const ledger::Opened opened = ledger::open(path);
    ASSERT_TRUE(opened.error.isEmpty()) << opened.error.toStdString();
    EXPECT_TRUE(opened.cloudColumn);
    ASSERT_TRUE(ledger::append(path, {550, "filed", "a.jpg", 10, 1, {}, 42.24}, true));
    ASSERT_TRUE(ledger::append(path, {551, "missed", {}, -1, 0, "stopped"}, true));
    // 42.24 is written with one decimal. The missed row's -1 bytes become an empty column, but its
    // 0 attempts are written as 0. Seven commas after 42.2 stand for seven empty sky columns; the
    // missed row has eight, as its cloud is empty too.
    EXPECT_EQ(contentOf(path), QByteArray(ledger::kHeader) +
                                   "\n09:10,filed,a.jpg,10,1,,42.2,,,,,,,\n"
                                   "09:11,missed,,,0,stopped,,,,,,,,\n");
    EXPECT_TRUE(ledger::open(path).cloudColumn);
}

TEST(Ledger, ADayBegunWithTheOldHeaderKeepsSixColumns)
{
    TempProfile p;
    const QString path = ledger::ledgerPath(p.dataDir(), QDate(2005, 6, 3));
    ASSERT_TRUE(ledger::open(path).error.isEmpty());
    const QByteArray old = "minute,outcome,file,bytes,attempts,detail\n"
                           "09:10,filed,20050603/20050603_091000_00.jpg,48213,1,\n";
    {
        // The inner scope closes the file, which flushes the text to disk before ledger::open
        // reads it.
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(old);
    }
    const ledger::Opened opened = ledger::open(path);
    EXPECT_FALSE(opened.cloudColumn);
    ASSERT_EQ(opened.rows.size(), 1u);
    EXPECT_EQ(opened.rows[0].file, "20050603/20050603_091000_00.jpg");
    EXPECT_EQ(opened.rows[0].cloud, -1);
    ASSERT_TRUE(ledger::append(path, {560, "filed", "b.jpg", 5, 1, {}, 12.0}, opened.cloudColumn));
    // The 12.0 of the new row has no column here and is dropped; the line ends after the empty
    // detail.
    EXPECT_EQ(contentOf(path), old + "09:20,filed,b.jpg,5,1,\n");
}

TEST(Ledger, ADayBegunWithTheCloudColumnOnlyKeepsSevenColumns)
{
    TempProfile p;
    const QString path = ledger::ledgerPath(p.dataDir(), QDate(2005, 6, 3));
    ASSERT_TRUE(ledger::open(path).error.isEmpty());
    const QByteArray old = "minute,outcome,file,bytes,attempts,detail,cloud\n"
                           "09:10,filed,a.jpg,48213,1,,37.5\n";
    {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(old);
    }
    const ledger::Opened opened = ledger::open(path);
    EXPECT_TRUE(opened.cloudColumn);
    // cloudColumn is true for seven columns and for the full width alike, so it cannot tell them
    // apart. The same true makes append write a full row in a new day's file and a seven-column
    // row here, so the width has to come from the file.
    EXPECT_EQ(opened.width, ledger::Width::Seven);
    ASSERT_EQ(opened.rows.size(), 1u);
    EXPECT_DOUBLE_EQ(opened.rows[0].cloud, 37.5);
    ledger::Row row{560, "filed", "b.jpg", 5, 1, {}, 12.0};
    // A sky field is set so that the row has something to lose; it must not show up in the
    // seven-column line.
    row.sky.quality = "ok";
    ASSERT_TRUE(ledger::append(path, row, opened.cloudColumn));
    EXPECT_EQ(contentOf(path), old + "09:20,filed,b.jpg,5,1,,12.0\n");
}

} // namespace
