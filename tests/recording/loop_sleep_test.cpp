// How the recording loop sleeps between passes, on the virtual clock: its
// sleeps end on the panel clock's seconds, at a due minute, or at once when
// Start, Stop or a stepped clock changes what it must do, and an idle hour
// costs a pass a second at most.

#include "camera_sim.h"
#include "recording/recording_loop.h"
#include "recording_fixture.h"
#include "scripted_prompter.h"
#include "settings/settings_store.h"
#include "station/station.h"
#include "temp_profile.h"
#include "virtual_clock.h"

#include <QLabel>
#include <gtest/gtest.h>

namespace {

// The moments the loop looked at the clock after a pass or a sleep, until
// `done`; one a pass, the last one the sleep that ended the run.
std::vector<QDateTime> watchPasses(RecordingLoop &loop, Clock &clock, std::function<bool()> done)
{
    std::vector<QDateTime> seen;
    loop.stopWhen = [&seen, &clock, done = std::move(done)] {
        const QDateTime now = clock.now();
        if (seen.empty() || seen.back() != now)
            seen.push_back(now);
        return done();
    };
    loop.run();
    return seen;
}

// A station with no windows and no panel clock: nothing wakes the loop but
// its own timer and what it listens to.
class BareLoop : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(camera.start());
        state().setDataFolder(profile.dataDir());
        state().setCameraAddress("127.0.0.1", QString::number(camera.port()));
    }
    StationState &state() { return station.state; }
    QDateTime at(int h, int m, int s = 0, int ms = 0) const
    {
        return QDateTime(QDate(2005, 6, 3), QTime(h, m, s, ms));
    }
    // A timer on the virtual clock that does `what` once, `ms` from now.
    void after(qint64 ms, std::function<void()> what)
    {
        auto timer = clock.createTimer();
        ClockTimer *raw = timer.get();
        QObject::connect(raw, &ClockTimer::timeout, raw, [raw, what = std::move(what)] {
            raw->stop();
            what();
        });
        timer->setTimerType(Qt::PreciseTimer);
        timer->start(int(ms));
        timers.push_back(std::move(timer));
    }
    // When the status line said `text`, each time.
    std::vector<QTime> whenStatus(const QString &text)
    {
        std::vector<QTime> times;
        for (const auto &[when, status] : statuses)
            if (status == text)
                times.push_back(when.time());
        return times;
    }
    void recordStatuses()
    {
        QObject::connect(&state(), &StationState::statusChanged, &state(),
                         [this](const QString &s) { statuses.emplace_back(clock.now(), s); });
    }

    camsim::CameraSim camera;
    TempProfile profile;
    VirtualClock clock{QDateTime(QDate(2005, 6, 3), QTime(9, 3, 17, 400))};
    ScriptedPrompter prompter;
    SettingsStore settings;
    Station station{clock, prompter, settings, profile.programDir()};
    std::vector<std::unique_ptr<ClockTimer>> timers;
    std::vector<std::pair<QDateTime, QString>> statuses;
};

TEST_F(BareLoop, SleepsToEachMinuteAndAFewSecondsAtMostWhenNothingTicks)
{
    state().setSchedule(QTime(17, 0), QTime(18, 0), QTime(0, 10));
    state().setRecording(true);
    RecordingLoop loop(station);
    const std::vector<QDateTime> seen = watchPasses(loop, clock, [&] { return clock.now() >= at(10, 3, 17, 400); });
    // Every minute's start is seen as it comes, and never more than 4 s pass
    // without a pass.
    int minuteStarts = 0;
    for (size_t i = 1; i < seen.size(); ++i) {
        EXPECT_LE(seen[i - 1].msecsTo(seen[i]), 4000) << i;
        EXPECT_GT(seen[i - 1].msecsTo(seen[i]), 0) << i;
        minuteStarts += seen[i].time().second() == 0 && seen[i].time().msec() == 0;
    }
    EXPECT_EQ(minuteStarts, 60);
    // Not the 36,000 passes of a loop polling ten times a second.
    EXPECT_LE(seen.size(), 60u * 16);
}

TEST_F(BareLoop, ADueMinuteIsShotAsItBegins)
{
    recordStatuses();
    state().setSchedule(QTime(9, 0), QTime(17, 0), QTime(0, 10));
    state().setRecording(true);
    RecordingLoop loop(station);
    watchPasses(loop, clock, [&] { return clock.now() >= at(9, 21); });
    EXPECT_EQ(whenStatus("Recording Now..."), (std::vector<QTime>{QTime(9, 10), QTime(9, 20)}));
}

TEST_F(BareLoop, AFailedFetchIsTriedAgainAfterAShortSleep)
{
    camera.setFault(camsim::Fault::Refuse);
    recordStatuses();
    state().setSchedule(QTime(9, 0), QTime(17, 0), QTime(0, 10));
    state().setRecording(true);
    RecordingLoop loop(station);
    watchPasses(loop, clock, [&] { return clock.now() >= at(9, 10, 5); });
    // 1 s before each fetch, 100 ms after it: the failure stays on the
    // status line for that long.
    EXPECT_EQ(whenStatus("Recording Now..."),
              (std::vector<QTime>{QTime(9, 10), QTime(9, 10, 1, 100), QTime(9, 10, 2, 200),
                                  QTime(9, 10, 3, 300), QTime(9, 10, 4, 400)}));
}

TEST_F(BareLoop, StartAndStopWakeItAtOnce)
{
    recordStatuses();
    std::vector<QTime> countCleared;
    QObject::connect(&state(), &StationState::frameCountChanged, &state(),
                     [&](const QString &text) {
                         if (text.isEmpty())
                             countCleared.push_back(clock.now().time());
                     });
    state().setSchedule(QTime(9, 0), QTime(17, 0), QTime(0, 5));
    state().showFrameCount();
    // Armed 2.3 s into 09:05, half-way through a sleep; stopped 1.1 s after
    // the shot's cool-down, in the next sleep.
    after(at(9, 3, 17, 400).msecsTo(at(9, 5, 2, 300)), [&] { state().setRecording(true); });
    after(at(9, 3, 17, 400).msecsTo(at(9, 6, 1, 100)), [&] { state().setRecording(false); });
    RecordingLoop loop(station);
    watchPasses(loop, clock, [&] { return clock.now() >= at(9, 8); });
    EXPECT_EQ(whenStatus("Recording Now..."), (std::vector<QTime>{QTime(9, 5, 2, 300)}));
    ASSERT_FALSE(countCleared.empty());
    EXPECT_EQ(countCleared.front(), QTime(9, 3, 17, 400)); // idle at the start
    EXPECT_EQ(countCleared.back(), QTime(9, 6, 1, 100));
}

TEST_F(BareLoop, AClockSteppedInItsSleepIsSeen)
{
    state().setSchedule(QTime(9, 0), QTime(17, 0), QTime(0, 10));
    state().setRecording(true);
    // Forward over 09:10 and 09:20 into 09:25, then back to 09:05.
    after(2600, [&] { clock.setNow(at(9, 25, 30)); });
    after(2600 + 10'000, [&] { clock.setNow(at(9, 5, 0, 700)); });
    RecordingLoop loop(station);
    const std::vector<QDateTime> seen =
        watchPasses(loop, clock, [&] { return clock.elapsedMs() >= 12'600 + 70'000; });
    QStringList stepped;
    for (const LedgerCell &c : state().ledger())
        if (c.detail == "clock stepped")
            stepped << QString::number(c.minute);
    EXPECT_EQ(stepped, (QStringList{QString::number(9 * 60 + 10), QString::number(9 * 60 + 20)}));
    // After the step back the loop keeps to the clock as it now reads: the
    // next minute starts a pass on the dot.
    EXPECT_NE(std::find(seen.begin(), seen.end(), at(9, 6)), seen.end());
    // No picture for a minute the clock skipped.
    EXPECT_EQ(state().counters().filed, 0);
}

// With the panel clock ticking too: the tick that the shot's pause held up
// does not cut the sleep before the next try.
TEST_F(RecordingDay, AFailedFetchIsTriedAgainAfterAShortSleepWhileTheClockTicks)
{
    camera.setFault(camsim::Fault::Refuse);
    std::vector<QTime> tries;
    runDay(QDateTime(kDay, QTime(9, 9, 59, 500)), QDateTime(kDay, QTime(9, 10, 5)),
           {"9", "0", "17", "0", "10"}, [&] {
               if (t->station->state.status() == "Recording Now..." &&
                   (tries.empty() || tries.back() < t->clock.now().time().addMSecs(-500)))
                   tries.push_back(t->clock.now().time().addMSecs(-1000));
           });
    EXPECT_EQ(tries, (std::vector<QTime>{QTime(9, 10), QTime(9, 10, 1, 100), QTime(9, 10, 2, 200),
                                        QTime(9, 10, 3, 300), QTime(9, 10, 4, 400)}));
}

// The whole station with its panel: the panel clock's one timer shows each
// second as it begins, and each of its ticks is one pass.
TEST_F(RecordingDay, AnIdleHourIsOnePassASecondOnTheSecond)
{
    makeStation(QDateTime(kDay, QTime(9, 0, 0, 250)), {"17", "0", "18", "0", "10"});
    t->station->state.setRecording(true);
    loop = std::make_unique<RecordingLoop>(*t->station);
    QStringList shown;
    loop->stopWhen = [&] {
        const QDateTime now = t->clock.now();
        if (shown.isEmpty() || now.time().msec() != 250)
            shown << now.time().toString("HH:mm:ss.zzz") + " " + panel().Label13->text();
        return now >= QDateTime(kDay, QTime(10, 0));
    };
    loop->run();
    ASSERT_GE(shown.size(), 3600);
    // A pass at the start, and then one at every new second, the panel
    // showing it: 09:00:01 to 10:00:00, each seen twice (after its pass and
    // after the sleep that led to it), the last once.
    shown.removeDuplicates();
    EXPECT_EQ(shown.size(), 3601);
    EXPECT_EQ(shown.value(1), "09:00:01.000 09:00:01");
    EXPECT_EQ(shown.value(1800), "09:30:00.000 09:30:00");
    EXPECT_EQ(shown.back(), "10:00:00.000 10:00:00");
    EXPECT_EQ(camera.requestCount("/Images/full.jpg"), 0);
}

} // namespace
