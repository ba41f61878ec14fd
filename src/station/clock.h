#pragma once
// Time seam of the station. Everything that reads the time, pauses, or waits
// for events goes through a Clock, so tests can run whole recording days on a
// virtual clock in milliseconds.

#include <QDateTime>
#include <QObject>
#include <memory>

class QTimer;

// A repeating timer whose ticks follow the owning Clock. On the system clock
// it is a QTimer; on a virtual clock it fires when virtual time passes its due
// time and events are handled.
class ClockTimer : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    virtual void start(int intervalMs) = 0;
    virtual void stop() = 0;
    virtual bool isActive() const = 0;
    virtual int interval() const = 0;
    // Qt's default, a coarse timer, may fire up to 5 % late.
    virtual void setTimerType(Qt::TimerType type) = 0;
    virtual Qt::TimerType timerType() const = 0;
signals:
    void timeout();
};

class Clock {
public:
    virtual ~Clock() = default;
    virtual QDateTime now() const = 0;
    // Blocks the thread; no events are handled meanwhile.
    virtual void pause(int ms) = 0;
    // Hands control to pending window events once.
    virtual void processEvents() = 0;
    // Handles events as they come for up to maxMs, without burning a core.
    virtual void waitForEvents(int maxMs) = 0;
    virtual std::unique_ptr<ClockTimer> createTimer(QObject *parent = nullptr) = 0;
    // Milliseconds on a steady clock that no one sets: beside now(), it tells
    // a clock that was stepped from time that really passed.
    virtual qint64 elapsedMs() const;
    // Handles events as they come, without a core's worth of polling, until
    // elapsedMs() reaches `steadyMs` or wake() is called. A wake() while no
    // one sleeps ends the next sleep at once, so none is lost between two.
    // UI thread only, like everything that wakes it.
    virtual void sleepUntil(qint64 steadyMs);
    virtual void wake() {}
};

class SystemClock final : public Clock {
public:
    SystemClock();
    ~SystemClock() override;
    QDateTime now() const override;
    void pause(int ms) override;
    void processEvents() override;
    void waitForEvents(int maxMs) override;
    std::unique_ptr<ClockTimer> createTimer(QObject *parent = nullptr) override;
    void sleepUntil(qint64 steadyMs) override;
    void wake() override;

private:
    std::unique_ptr<QTimer> due_; // ends a sleep
    bool timedOut_ = false;
    bool woken_ = false;
};
