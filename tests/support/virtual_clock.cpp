/*
 * Keeps test time as a wall-clock moment plus a count of elapsed milliseconds, which pauses and
 * steps move together, and fires the timers made from it. Each timer registers an entry that the
 * clock holds by plain pointer until the timer's destructor takes it out, so the clock must
 * outlive its timers. Waits and sleeps step from one due time to the next and fire what is due
 * there. A pause only moves time; the ticks it passed over come later as one.
 */
#include "virtual_clock.h"

#include <QCoreApplication>
#include <algorithm>

struct VirtualClock::TimerEntry {
    qint64 due = 0;
    int interval = 0;
    Qt::TimerType type = Qt::CoarseTimer;
    bool active = false;
    ClockTimer *timer = nullptr;
};

namespace {
class VirtualTimer final : public ClockTimer {
public:
    VirtualTimer(VirtualClock &clock, QObject *parent) : ClockTimer(parent), clock_(clock)
    {
        entry_.timer = this;
        clock_.registerTimer(&entry_);
    }
    ~VirtualTimer() override { clock_.unregisterTimer(&entry_); }
    void start(int intervalMs) override
    {
        // With an interval of 0 the timer would be due again at the moment it fired, and advance()
        // could never get past it.
        entry_.interval = std::max(1, intervalMs);
        entry_.due = clock_.nextDue(entry_);
        entry_.active = true;
    }
    void stop() override { entry_.active = false; }
    bool isActive() const override { return entry_.active; }
    int interval() const override { return entry_.interval; }
    void setTimerType(Qt::TimerType type) override { entry_.type = type; }
    Qt::TimerType timerType() const override { return entry_.type; }

private:
    VirtualClock &clock_;
    VirtualClock::TimerEntry entry_;
};
} // namespace

VirtualClock::VirtualClock(QDateTime start) : now_(std::move(start)) {}
VirtualClock::~VirtualClock() = default;

void VirtualClock::registerTimer(TimerEntry *t)
{
    timers_.push_back(t);
}
void VirtualClock::unregisterTimer(TimerEntry *t)
{
    timers_.erase(std::remove(timers_.begin(), timers_.end(), t), timers_.end());
}

qint64 VirtualClock::nextDue(const TimerEntry &t) const
{
    const bool late = coarseTimersRunLate && t.type == Qt::CoarseTimer;
    return elapsed_ + t.interval + (late ? t.interval / 20 : 0);
}

void VirtualClock::pause(int ms)
{
    if (ms > 0) {
        now_ = now_.addMSecs(ms);
        elapsed_ += ms;
    }
    if (onTick)
        onTick();
}

void VirtualClock::fireDueTimers()
{
    // Copy: a handler may create or destroy timers.
    const std::vector<TimerEntry *> snapshot = timers_;
    for (TimerEntry *t : snapshot) {
        if (std::find(timers_.begin(), timers_.end(), t) == timers_.end())
            continue;
        if (t->active && t->due <= elapsed_) {
            // Set before the signal, so the handler can stop, restart or destroy the timer. It
            // counts from now: an interval of 100 due at 100 but fired at 350 is next due at 450.
            t->due = nextDue(*t);
            emit t->timer->timeout();
        }
    }
}

void VirtualClock::processEvents()
{
    QCoreApplication::processEvents();
    fireDueTimers();
    if (onTick)
        onTick();
}

void VirtualClock::waitForEvents(int maxMs)
{
    advance(std::max(1, maxMs));
    QCoreApplication::processEvents();
    if (onTick)
        onTick();
}

void VirtualClock::sleepUntil(qint64 steadyMs)
{
    // Those due already fire even when the sleep is over before it begins,
    // as they would in the event loop.
    fireDueTimers();
    // woken_ is cleared only after the loop, so a wake() from before the sleep ends it too.
    while (!woken_ && elapsed_ < steadyMs)
        stepTowards(steadyMs);
    woken_ = false;
    QCoreApplication::processEvents();
    if (onTick)
        onTick();
}

void VirtualClock::advance(qint64 ms)
{
    // Step through each due time so every tick in the span fires once.
    const qint64 target = elapsed_ + ms;
    // Runs at least once, so advance(0) still fires timers already due.
    do
        stepTowards(target);
    while (elapsed_ < target);
}

void VirtualClock::stepTowards(qint64 target)
{
    qint64 next = target;
    for (TimerEntry *t : timers_)
        if (t->active && t->due < next)
            next = t->due;
    // After a pause a due time can lie in the past; time must not go back to it.
    if (next > elapsed_) {
        now_ = now_.addMSecs(next - elapsed_);
        elapsed_ = next;
    }
    fireDueTimers();
}

std::unique_ptr<ClockTimer> VirtualClock::createTimer(QObject *parent)
{
    return std::make_unique<VirtualTimer>(*this, parent);
}
