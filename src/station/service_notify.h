#pragma once
// Tells systemd how the station is, by the datagrams of its notify protocol:
// "READY=1" once the program runs, then "WATCHDOG=1" from a timer of the UI
// thread, which fires only while that thread handles events (passes, the
// cool-down, a dialog), so a held UI thread stops the pings and systemd
// restarts the station; "STOPPING=1" at the end. The socket is the one NOTIFY_SOCKET names, a path
// or an abstract name starting with "@"; without it nothing is sent. The station only ever sends to
// it.

#include <QByteArray>
#include <memory>

class Clock;
class ClockTimer;

struct ServiceNotifyConfig {
    QByteArray socket;     // empty: not started by systemd
    qint64 watchdogUs = 0; // WatchdogSec= of the unit; 0: no watchdog
};

// Reads NOTIFY_SOCKET, WATCHDOG_USEC and WATCHDOG_PID and removes them from
// the environment, so that no program the station starts speaks for it.
// Call before any thread starts.
ServiceNotifyConfig serviceNotifyFromEnvironment();

// One datagram to `socket`; false when it could not be sent (never blocks).
bool sendServiceNotification(const QByteArray &socket, const QByteArray &message);

class ServiceNotify {
public:
    ServiceNotify(Clock &clock, ServiceNotifyConfig config);
    ~ServiceNotify(); // "STOPPING=1" once ready
    ServiceNotify(const ServiceNotify &) = delete;
    ServiceNotify &operator=(const ServiceNotify &) = delete;

    // The station is up: "READY=1", and the watchdog's pings begin.
    void ready();
    // Half the watchdog time, as systemd advises; 0: no pings.
    int pingIntervalMs() const;

private:
    void ping();

    Clock &clock_;
    ServiceNotifyConfig config_;
    std::unique_ptr<ClockTimer> timer_;
    bool ready_ = false;
};
