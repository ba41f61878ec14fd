/*
 * Exercises the functions that turn field texts into numbers, positions, minutes and degrees, and
 * back into shown texts. The tests are tables of literal inputs run through one function, so a new
 * case is one more row. The schedule functions share one index scheme, in which 4 and numbers
 * outside 0 to 6 have no field. Schedule texts are read leniently by their leading number, while
 * zone and coordinate texts must be numeric as a whole.
 */
#include "panel/field_values.h"

#include <gtest/gtest.h>

using namespace field_values;

TEST(FieldValues, NumericValueIsTheLeadingNumber)
{
    struct Row {
        const char *text;
        double value;
    };
    // An exponent is not part of the number, so "1e3" gives 1. A sign counts only when the digits
    // or the point follow directly, so "- 3" gives 0.
    const Row rows[] = {
        {"9", 9},    {"  12", 12},  {"9a", 9}, {"1.5", 1.5},  {"-3", -3}, {"+3", 3},
        {".5", 0.5}, {"-.5", -0.5}, {"5.", 5}, {"25:00", 25}, {"", 0},    {"abc", 0},
        {"-", 0},    {".", 0},      {"a9", 0}, {"- 3", 0},    {"007", 7}, {"1e3", 1},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.text);
        EXPECT_DOUBLE_EQ(numericValue(QString::fromLatin1(r.text)), r.value);
    }
    // 400 nines exceed the largest finite double, so only a lower bound is checked, which infinity
    // also meets.
    EXPECT_GT(numericValue(QString(400, u'9')), 1e300);
}

TEST(FieldValues, ScheduleFieldTable)
{
    for (int index : {0, 2})
        EXPECT_EQ(scheduleField(index)->maximum, 23);
    for (int index : {1, 3, 5, 6})
        EXPECT_EQ(scheduleField(index)->maximum, 59);
    EXPECT_EQ(scheduleField(6)->step, 10);
    EXPECT_EQ(scheduleField(5)->step, 1);
    for (int index : {-1, 4, 7})
        EXPECT_FALSE(scheduleField(index));
}

TEST(FieldValues, SyncUpDownFollowsTextsWithinRange)
{
    struct Row {
        int index;
        const char *text;
        std::optional<int> position;
    };
    // The range is tested before rounding: 23.4 is rejected for a maximum of 23, though it would
    // round to 23. Halves round to the even neighbour, so 2.5 gives 2 and 3.5 gives 4. An empty
    // result means "do not move" and differs from position 0, which texts without a number give.
    const Row rows[] = {
        {0, "23", 23},
        {0, "24", std::nullopt},
        {0, "25", std::nullopt},
        {0, "-3", std::nullopt},
        {0, "9a", 9},
        {0, "", 0},
        {0, "abc", 0},
        {1, "59", 59},
        {1, "60", std::nullopt},
        {5, " 30", 30},
        {6, "30", 30},
        {0, "2.5", 2},
        {0, "3.5", 4},
        {0, "22.6", 23},
        {0, "23.4", std::nullopt},
        {4, "5", std::nullopt},
        {7, "5", std::nullopt},
        {-1, "5", std::nullopt},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(testing::Message() << r.index << " '" << r.text << "'");
        EXPECT_EQ(syncUpDown(r.index, QString::fromLatin1(r.text)), r.position);
    }
}

TEST(FieldValues, LeavingAFieldEmptiesItOutsideTheRange)
{
    struct Row {
        int index;
        const char *text;
        bool empties;
    };
    // "abc" and "" stay because they read as 0, which is in range. Index 4 has no range, so even
    // 99 stays.
    const Row rows[] = {
        {0, "25", true},  {2, "24", true},  {0, "23", false},  {0, "-3", true},
        {1, "60", true},  {3, "59", false}, {0, "abc", false}, {0, "", false},
        {0, "9a", false}, {5, "-1", true},  {6, "75", true},   {4, "99", false},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(testing::Message() << r.index << " '" << r.text << "'");
        EXPECT_EQ(emptiesOnLostFocus(r.index, QString::fromLatin1(r.text)), r.empties);
    }
}

TEST(FieldValues, ZoneField)
{
    struct Row {
        const char *text;
        std::optional<qint16> minutes;
    };
    // Hours are rounded half to even before being multiplied by 60: 5.5 and 6.5 both become 6,
    // hence 360. The result must fit qint16: 546 gives 32760, while 600 would give 36000 and is
    // refused.
    const Row rows[] = {
        {"9", 540},
        {"-9", -540},
        {"5.5", 360},
        {"6.5", 360},
        {"4.5", 240},
        {" 9 ", 540},
        {"0", 0},
        {"-0.5", 0},
        {"546", 32760},
        {"-546", -32760},
        {"600", std::nullopt},
        {"-600", std::nullopt},
        {"abc", std::nullopt},
        {"", std::nullopt},
        {"-", std::nullopt},
        {"9a", std::nullopt},
        {"1e9", std::nullopt},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.text);
        EXPECT_EQ(zoneMinutes(QString::fromLatin1(r.text)), r.minutes);
    }
}

TEST(FieldValues, LatitudeAndLongitudeFields)
{
    EXPECT_EQ(siteDegrees("35.738"), 35.738);
    EXPECT_EQ(siteDegrees("-33.8688"), -33.8688);
    EXPECT_EQ(siteDegrees(" 139.315 "), 139.315);
    EXPECT_EQ(siteDegrees("139"), 139.0);
    for (const char *text : {"", "-", "abc", "35,7", "35.7N", "nan", "inf"})
        EXPECT_FALSE(siteDegrees(QString::fromLatin1(text))) << text;
}

TEST(FieldValues, ShownSiteTexts)
{
    EXPECT_EQ(zoneHoursText(540), "9");
    EXPECT_EQ(zoneHoursText(-540), "-9");
    // 330 is missing from the round trip below because "5.5" reads back as 360; only whole hours
    // survive.
    EXPECT_EQ(zoneHoursText(330), "5.5");
    EXPECT_EQ(zoneHoursText(0), "0");
    // 20 / 60 is written with 15 significant digits.
    EXPECT_EQ(zoneHoursText(20), "0.333333333333333");
    EXPECT_EQ(degreesText(35.738), "35.738");
    EXPECT_EQ(degreesText(139.315), "139.315");
    EXPECT_EQ(degreesText(-0.1278), "-0.1278");
    EXPECT_EQ(degreesText(35), "35");
    // What is shown reads back as the same value.
    for (qint16 tz : {qint16(540), qint16(-300), qint16(0), qint16(32760)})
        EXPECT_EQ(zoneMinutes(zoneHoursText(tz)), tz);
}
