/*
 * Checks decidePass, which takes a time of day and a RecordingState and returns what the loop
 * should do, without station, clock or camera. One helper builds the state for a window, another
 * puts every minute of a day through the decision and lists those that shoot. The tests fix the
 * slots, the end minute that is left out, and when the answer is to wait, idle or end the window.
 */
#include "recording/pass_decision.h"
#include "station/recording_state.h"

#include <gtest/gtest.h>

namespace {

RecordingState armed(QTime start, QTime end, QTime interval, bool shotTaken = false)
{
    RecordingState r;
    r.recording = true;
    r.startTime = start;
    r.endTime = end;
    r.interval = interval;
    r.shotTaken = shotTaken;
    return r;
}

// The minutes of a day a pass would shoot in.
std::vector<QString> dueMinutes(const RecordingState &r)
{
    std::vector<QString> out;
    for (int minute = 0; minute < 1440; ++minute) {
        // Asks at second 30, as a sample for the whole minute.
        const QTime t(minute / 60, minute % 60, 30);
        if (decidePass(t, r) == PassAction::Shoot)
            out.push_back(t.toString("HHmm"));
    }
    return out;
}

TEST(PassDecision, ShotsAlignToTheHourAndSkipTheEndMinute)
{
    EXPECT_EQ(dueMinutes(armed({9, 5}, {10, 0}, {0, 10})),
              (std::vector<QString>{"0910", "0920", "0930", "0940", "0950"}));
    // The interval's 59 seconds are dropped, leaving 30 minutes; 10:00 is due because the end
    // minute is now 10:01.
    EXPECT_EQ(dueMinutes(armed({9, 0}, {10, 1}, {0, 30, 59})),
              (std::vector<QString>{"0900", "0930", "1000"}));
}

TEST(PassDecision, SevenMinutesLeaveAFourMinuteGapAcrossTheHour)
{
    const std::vector<QString> due = dueMinutes(armed({9, 0}, {11, 0}, {0, 7}));
    const std::vector<QString> firstHour = {"0900", "0907", "0914", "0921", "0928",
                                            "0935", "0942", "0949", "0956"};
    // Multiples of 7 up to 56 give nine slots an hour, 18 in two; counting starts afresh at 10:00,
    // four minutes after 09:56.
    ASSERT_EQ(due.size(), 18u);
    EXPECT_EQ(std::vector<QString>(due.begin(), due.begin() + 9), firstHour);
    EXPECT_EQ(due[9], "1000");
}

TEST(PassDecision, AnIntervalUnderAMinuteShootsEveryMinute)
{
    EXPECT_EQ(dueMinutes(armed({9, 0}, {9, 3}, {0, 0, 30})),
              (std::vector<QString>{"0900", "0901", "0902"}));
}

TEST(PassDecision, EndOfWindowOnlyAfterAShotAndPastTheEndMinute)
{
    const struct {
        QTime now;
        bool shotTaken;
        PassAction expected;
    } cases[] = {
        {{10, 0, 59}, true, PassAction::Wait}, // the end minute itself
        {{10, 1, 0}, true, PassAction::EndOfWindow},
        {{10, 1, 0}, false, PassAction::Wait},
        {{23, 59, 59}, true, PassAction::EndOfWindow},
        {{8, 0, 0}, true, PassAction::Wait}, // before the start
        {{9, 10, 0}, true, PassAction::Shoot},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.now.toString().toStdString());
        EXPECT_EQ(decidePass(c.now, armed({9, 5}, {10, 0}, {0, 10}, c.shotTaken)), c.expected);
    }
}

TEST(PassDecision, EndTime2359NeverEndsTheWindow)
{
    // A shot was taken, so only the end time holds the window open: no time of day lies past
    // 23:59.
    const RecordingState r = armed({0, 0}, {23, 59}, {0, 1}, true);
    EXPECT_EQ(decidePass({23, 59, 30}, r), PassAction::Wait);
    EXPECT_EQ(decidePass({23, 58, 30}, r), PassAction::Shoot);
}

TEST(PassDecision, IdleWhenRecordingIsOff)
{
    RecordingState r = armed({0, 0}, {23, 59}, {0, 1});
    r.recording = false;
    EXPECT_EQ(decidePass({12, 0}, r), PassAction::Idle);
}

} // namespace
