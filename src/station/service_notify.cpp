/*
 * Reads the service manager's settings from the environment and sends it short datagrams. ready()
 * must be called once the program is up: it sends the first message, starts the watchdog timer and
 * arms the closing message of the destructor.
 */
#include "station/service_notify.h"

#include "station/clock.h"

#include <QtGlobal>

#include <algorithm>
#include <climits>
#include <cstring>

#ifdef Q_OS_UNIX
#include <cstddef>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#endif

ServiceNotifyConfig serviceNotifyFromEnvironment()
{
    ServiceNotifyConfig config;
    config.socket = qgetenv("NOTIFY_SOCKET");
    bool ok = false;
    const qint64 us = qEnvironmentVariable("WATCHDOG_USEC").toLongLong(&ok);
    // Set for a process systemd watches; a forked helper of ours is not it.
    const QByteArray pid = qgetenv("WATCHDOG_PID");
#ifdef Q_OS_UNIX
    const bool forUs = pid.isEmpty() || pid.toLongLong() == qint64(::getpid());
#else
    const bool forUs = pid.isEmpty();
#endif
    if (ok && us > 0 && forUs)
        config.watchdogUs = us;
    // Removed only after all three are read, so a second call returns an empty configuration.
    qunsetenv("NOTIFY_SOCKET");
    qunsetenv("WATCHDOG_USEC");
    qunsetenv("WATCHDOG_PID");
    return config;
}

bool sendServiceNotification(const QByteArray &socket, const QByteArray &message)
{
#ifdef Q_OS_UNIX
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // A path must be absolute; an abstract name has no terminating zero.
    const bool abstract = socket.startsWith('@');
    // Refuses an empty or one-character name, a relative path, and a name that leaves no room for
    // the terminating zero.
    if (socket.size() < 2 || (!abstract && !socket.startsWith('/')) ||
        size_t(socket.size()) >= sizeof(address.sun_path))
        return false;
    std::memcpy(address.sun_path, socket.constData(), size_t(socket.size()));
    if (abstract)
        address.sun_path[0] = '\0';
    // The length counts the name's exact bytes: "/run/x" adds 6 and its zero, "@x" adds 2 and no
    // zero, because every counted byte is part of an abstract name.
    const socklen_t length =
        socklen_t(offsetof(sockaddr_un, sun_path) + size_t(socket.size()) + (abstract ? 0 : 1));
    // Non-blocking, so a full receive queue makes sendto fail instead of holding up the UI thread.
    const int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0)
        return false;
    const ssize_t sent = ::sendto(fd, message.constData(), size_t(message.size()), MSG_NOSIGNAL,
                                  reinterpret_cast<const sockaddr *>(&address), length);
    ::close(fd);
    return sent == message.size();
#else
    Q_UNUSED(socket);
    Q_UNUSED(message);
    return false;
#endif
}

ServiceNotify::ServiceNotify(Clock &clock, ServiceNotifyConfig config)
    : clock_(clock), config_(std::move(config))
{
}

ServiceNotify::~ServiceNotify()
{
    if (ready_)
        sendServiceNotification(config_.socket, "STOPPING=1");
}

int ServiceNotify::pingIntervalMs() const
{
    if (config_.socket.isEmpty() || config_.watchdogUs <= 0)
        return 0;
    // Dividing by 2000 halves the time and turns microseconds into milliseconds: 30000000 gives
    // 15000. The lower bound of 1 keeps a tiny watchdog time from becoming 0, which means no
    // pings.
    return int(std::clamp<qint64>(config_.watchdogUs / 2000, 1, INT_MAX));
}

void ServiceNotify::ready()
{
    // Without a socket ready_ stays false, so the destructor sends nothing either.
    if (ready_ || config_.socket.isEmpty())
        return;
    ready_ = true;
    sendServiceNotification(config_.socket, "READY=1");
    const int interval = pingIntervalMs();
    if (interval == 0)
        return;
    timer_ = clock_.createTimer();
    // A precise timer: a coarse one may fire 5 % late, eating the margin.
    timer_->setTimerType(Qt::PreciseTimer);
    QObject::connect(timer_.get(), &ClockTimer::timeout, timer_.get(), [this] { ping(); });
    timer_->start(interval);
}

void ServiceNotify::ping()
{
    sendServiceNotification(config_.socket, "WATCHDOG=1");
}
