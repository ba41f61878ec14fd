/*
 * Checks how seven schedule texts turn into either usable times or the number and message of one
 * failed rule. The tables either edit a schedule known to pass or spell out all seven texts, and
 * run checkSchedule on them. Rules 1 to 7 judge single fields and a zero interval, and leave no
 * times; rules 8 and 9 compare start with end once the times are filled in. The last test reads
 * the same texts through validFieldValue and through the start hour, so the two have to agree.
 */
#include "recording/schedule_check.h"

#include <gtest/gtest.h>

namespace {

// Start 9:00, end 17:00, every 30 minutes and "00" seconds: the stored defaults.
ScheduleTexts defaults()
{
    return {"9", "0", "17", "0", "", "30", "00"};
}

// Index 0 and 1 are the start hour and minute, 2 and 3 the end, 5 and 6 the interval's minutes and
// seconds. Whatever is not named keeps its default, so a row shows just what it breaks. The index
// is not checked here.
ScheduleTexts with(std::initializer_list<std::pair<int, const char *>> changes)
{
    ScheduleTexts t = defaults();
    for (const auto &[index, text] : changes)
        t[index] = QString::fromLatin1(text);
    return t;
}

// Indexed by rule number, with the blank first entry keeping rule 1 at index 1. The comparison is
// exact, so a reworded message has to change here too.
const char *const Messages[] = {
    "",
    "Please set up 'hour' of a StartTime correctly.",
    "Please set up 'minute' of a StartTime correctly.",
    "Please set up 'hour' of a EndTime correctly.",
    "Please set up 'minute' of a EndTime correctly.",
    "Please set up 'minute' of a Recording Interval correctly.",
    "Please set up 'Second' of a Recording Interval correctly.",
    "'00:00' cannot be set as a Recording Interval.",
    "Start Time and End Time cannot be set to the same time.",
    "You must be Start Time < End Time.",
};

} // namespace

TEST(ScheduleCheck, DefaultsAreAccepted)
{
    const ScheduleCheckResult r = checkSchedule(defaults());
    EXPECT_TRUE(r.accepted());
    EXPECT_EQ(r.failedRule, 0);
    EXPECT_TRUE(r.message.isEmpty());
    ASSERT_TRUE(r.times);
    EXPECT_EQ(r.times->startTime, QTime(9, 0));
    EXPECT_EQ(r.times->endTime, QTime(17, 0));
    EXPECT_EQ(r.times->interval, QTime(0, 30, 0));
    EXPECT_EQ(r.times->interval.toString("hh:mm:ss"), "00:30:00");
}

TEST(ScheduleCheck, ThirtySecondIntervalIsAccepted)
{
    // Both texts must change: minutes "0" with the default seconds "00" would be a zero interval
    // and fail rule 7.
    const ScheduleCheckResult r = checkSchedule(with({{5, "0"}, {6, "30"}}));
    EXPECT_TRUE(r.accepted());
    ASSERT_TRUE(r.times);
    EXPECT_EQ(r.times->interval, QTime(0, 0, 30));
}

// Each rule failing with all others satisfied.
TEST(ScheduleCheck, EachRuleAlone)
{
    struct Row {
        int rule;
        ScheduleTexts texts;
        bool timesStored;
    };
    // The two rows for rule 7 mix "0" and "00", so zero is judged by number and not by spelling.
    // The last row starts at 17:01 and ends at 17:00, which shows that minutes count in the order
    // rule as well as hours.
    const Row rows[] = {
        {1, with({{0, "24"}}), false},
        {1, with({{0, ""}}), false},
        {2, with({{1, "60"}}), false},
        {3, with({{2, "24"}}), false},
        {4, with({{3, "60"}}), false},
        {5, with({{5, "60"}}), false},
        {6, with({{6, "60"}}), false},
        {7, with({{5, "0"}, {6, "00"}}), false},
        {7, with({{5, "00"}, {6, "0"}}), false},
        {8, with({{0, "9"}, {1, "0"}, {2, "9"}, {3, "0"}}), true},
        {9, with({{0, "18"}, {1, "0"}, {2, "17"}, {3, "0"}}), true},
        {9, with({{0, "17"}, {1, "1"}, {2, "17"}, {3, "0"}}), true},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.rule);
        const ScheduleCheckResult result = checkSchedule(r.texts);
        EXPECT_FALSE(result.accepted());
        EXPECT_EQ(result.failedRule, r.rule);
        EXPECT_EQ(result.message, QString::fromLatin1(Messages[r.rule]));
        // Of the rules in this table, just 8 and 9 leave times behind, since they need both times
        // to compare.
        EXPECT_EQ(result.times.has_value(), r.timesStored);
    }
}

// A rejected start-equals-end or start-after-end schedule still hands back
// the values to store.
TEST(ScheduleCheck, TimesStoredBeforeTheOrderRules)
{
    const ScheduleCheckResult r =
        checkSchedule(with({{0, "18"}, {1, "15"}, {2, "17"}, {5, "5"}, {6, "30"}}));
    EXPECT_EQ(r.failedRule, 9);
    ASSERT_TRUE(r.times);
    EXPECT_EQ(r.times->startTime, QTime(18, 15));
    EXPECT_EQ(r.times->endTime, QTime(17, 0));
    EXPECT_EQ(r.times->interval, QTime(0, 5, 30));
}

TEST(ScheduleCheck, OnlyTheFirstFailureIsReported)
{
    struct Row {
        ScheduleTexts texts;
        int rule;
    };
    const Row rows[] = {
        {{"x", "x", "x", "x", "", "x", "x"}, 1},
        {{"9", "61", "99", "", "", "abc", ""}, 2},
        {{"9", "0", "25", "60", "", "0", "0"}, 3},
        {{"9", "0", "9", "0", "", "0", "0"}, 7},   // 7 before 8
        {{"9", "0", "17", "0", "", "0", "-0"}, 6}, // 6 before 7
        {{"18", "0", "17", "", "", "30", "0"}, 4}, // 4 before 9
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.rule);
        EXPECT_EQ(checkSchedule(r.texts).failedRule, r.rule);
        EXPECT_EQ(checkSchedule(r.texts).message, QString::fromLatin1(Messages[r.rule]));
    }
}

// Only plain whole numbers count, blanks around them allowed; what the
// up-down and the lost-focus rule read from the same texts does not matter.
TEST(ScheduleCheck, WhatCountsAsAValidField)
{
    struct Row {
        const char *text;
        std::optional<int> value;
    };
    // The limit is inclusive and applies to the number, not the length: ten characters may still
    // mean 23, while twenty nines overflow an int and give no value.
    const Row rows[] = {
        {"7", 7},
        {" 7 ", 7},
        {"07", 7},
        {"0", 0},
        {"00", 0},
        {"23", 23},
        {"0000000023", 23},
        {"24", std::nullopt},
        {"9a", std::nullopt},
        {"1.5", std::nullopt},
        {"", std::nullopt},
        {"   ", std::nullopt},
        {"-3", std::nullopt},
        {"+3", std::nullopt},
        {"1 2", std::nullopt},
        {"\t7", std::nullopt},
        {"99999999999999999999", std::nullopt},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.text);
        EXPECT_EQ(validFieldValue(QString::fromLatin1(r.text), 23), r.value);
        // The end moves to 23:59 so that a start hour of 23 still comes before it; against the
        // default 17:00 that row would fail rule 9.
        const ScheduleCheckResult check = checkSchedule(with({{0, r.text}, {2, "23"}, {3, "59"}}));
        EXPECT_EQ(check.failedRule, r.value ? 0 : 1);
        if (r.value) {
            EXPECT_EQ(check.times->startTime, QTime(*r.value, 0));
        }
    }
    // Full-width digits are not decimal digits here.
    EXPECT_EQ(validFieldValue(QStringLiteral("\uFF19"), 23), std::nullopt);
}
