#pragma once
// A clock for tests: time moves only when the code under test pauses or
// waits, so a recording day runs in milliseconds. Timers created from it fire
// when events are handled after their due time, as a QTimer would after a
// blocking pause (missed ticks coalesce into one).

#include "station/clock.h"

#include <functional>
#include <vector>

class VirtualClock final : public Clock {
public:
    explicit VirtualClock(QDateTime start = QDateTime(QDate(2005, 6, 3), QTime(8, 0, 0)));
    ~VirtualClock() override;

    QDateTime now() const override { return now_; }
    void pause(int ms) override;
    void processEvents() override;
    void waitForEvents(int maxMs) override;
    std::unique_ptr<ClockTimer> createTimer(QObject *parent = nullptr) override;
    // Jumps from due timer to due timer to `steadyMs`, and stops at the first
    // whose tick wakes the sleeper.
    void sleepUntil(qint64 steadyMs) override;
    void wake() override { woken_ = true; }

    // Moves time forward, firing due timers along the way.
    void advance(qint64 ms);
    void setNow(const QDateTime &t) { now_ = t; }
    qint64 elapsedMs() const override { return elapsed_; }

    // Coarse timers fire as late as Qt lets them (5 % of their interval) on
    // every tick, as on a busy machine; precise ones stay on time.
    bool coarseTimersRunLate = false;

    // Called on every pause, processEvents and wait, after time moved; a test
    // uses it to act at a moment or to stop a loop.
    std::function<void()> onTick;

    struct TimerEntry;
    void registerTimer(TimerEntry *t);
    void unregisterTimer(TimerEntry *t);
    // When a timer started or fired now is next due.
    qint64 nextDue(const TimerEntry &t) const;

private:
    void fireDueTimers();
    // To the first timer due before `target`, or to `target`, firing those due.
    void stepTowards(qint64 target);
    QDateTime now_;
    qint64 elapsed_ = 0;
    bool woken_ = false;
    std::vector<TimerEntry *> timers_;
};
