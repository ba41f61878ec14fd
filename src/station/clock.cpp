/*
 * Provides the time, pauses and timers from the system clock and Qt. pause blocks the thread
 * without serving events, while processEvents and waitForEvents let them run, so handlers may be
 * called from inside those two.
 */
#include "station/clock.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QThread>
#include <QTimer>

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
