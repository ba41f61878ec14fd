#include "station/clock.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <climits>

namespace {

class QtClockTimer final : public ClockTimer {
public:
    explicit QtClockTimer(QObject *parent) : ClockTimer(parent), timer_(this)
    {
        // Passes the inner timer's signal on, so users connect to ClockTimer alone.
        connect(&timer_, &QTimer::timeout, this, &ClockTimer::timeout);
    }
    void start(int intervalMs) override { timer_.start(intervalMs); }
    void stop() override { timer_.stop(); }
    bool isActive() const override { return timer_.isActive(); }
    int interval() const override { return timer_.interval(); }
    void setTimerType(Qt::TimerType type) override { timer_.setTimerType(type); }
    Qt::TimerType timerType() const override { return timer_.timerType(); }

private:
    QTimer timer_;
};

} // namespace

qint64 Clock::elapsedMs() const
{
    // Started by the first call and shared by all clocks, so the first result is about 0 and
    // values from different clocks can be compared.
    static const QElapsedTimer since = [] {
        QElapsedTimer t;
        t.start();
        return t;
    }();
    return since.elapsed();
}

void Clock::sleepUntil(qint64 steadyMs)
{
    waitForEvents(int(std::clamp<qint64>(steadyMs - elapsedMs(), 0, INT_MAX)));
}

SystemClock::SystemClock() = default;
SystemClock::~SystemClock() = default;

QDateTime SystemClock::now() const
{
    return QDateTime::currentDateTime();
}

void SystemClock::pause(int ms)
{
    // A negative value would turn into a huge unsigned sleep time.
    if (ms > 0)
        QThread::msleep(static_cast<unsigned long>(ms));
}

void SystemClock::processEvents()
{
    QCoreApplication::processEvents();
}

void SystemClock::waitForEvents(int maxMs)
{
    QCoreApplication::processEvents();
    if (maxMs <= 0)
        return;
    // A local loop sleeps in the event dispatcher until something arrives or
    // the bound passes: no busy polling.
    QEventLoop loop;
    // The loop is the receiver, so a timer still pending when the loop goes away is dropped.
    QTimer::singleShot(maxMs, &loop, &QEventLoop::quit);
    loop.exec();
}

std::unique_ptr<ClockTimer> SystemClock::createTimer(QObject *parent)
{
    return std::make_unique<QtClockTimer>(parent);
}

void SystemClock::sleepUntil(qint64 steadyMs)
{
    const qint64 ms = steadyMs - elapsedMs();
    if (woken_ || ms <= 0) {
        woken_ = false;
        QCoreApplication::processEvents();
        return;
    }
    if (!due_) {
        due_ = std::make_unique<QTimer>();
        due_->setSingleShot(true);
        // A coarse timer may end the sleep early or late by 5 % of it.
        due_->setTimerType(Qt::PreciseTimer);
        QObject::connect(due_.get(), &QTimer::timeout, [this] { timedOut_ = true; });
    }
    timedOut_ = false;
    due_->start(int(std::min<qint64>(ms, INT_MAX)));
    // A round of the event loop at a time, each asleep in the dispatcher
    // until something comes. A wake comes from an event handled here, so a
    // flag is enough: nothing needs to write to the dispatcher to stop it.
    while (!woken_ && !timedOut_)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    due_->stop();
    woken_ = false;
}

void SystemClock::wake()
{
    woken_ = true;
}
