/*
 * Turns a stop signal into a callback on the UI thread. The handler gives up running transfers and
 * writes one byte into a socket pair; a notifier at the other end wakes in the event loop, reads
 * the byte and calls onStop. Outside Unix nothing is watched.
 */
#include "app/system_signals.h"

#include "camera/camera_http.h"

#include <QCoreApplication>
#include <QObject>

#ifdef Q_OS_UNIX
#include <QSocketNotifier>
#include <csignal>
#include <sys/socket.h>
#include <unistd.h>

namespace {
int g_pipe[2] = {-1, -1};

void onSignal(int)
{
    const char c = 1;
    // Only async-signal-safe work here; the UI thread does the rest once a
    // running transfer has given up.
    abortTransfers();
    [[maybe_unused]] const auto n = ::write(g_pipe[1], &c, 1);
}
} // namespace

void watchStopSignals(std::function<void()> onStop)
{
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, g_pipe) != 0)
        return;
    auto *notifier =
        new QSocketNotifier(g_pipe[0], QSocketNotifier::Read, QCoreApplication::instance());
    QObject::connect(notifier, &QSocketNotifier::activated, notifier, [onStop = std::move(onStop)] {
        char c;
        [[maybe_unused]] const auto n = ::read(g_pipe[0], &c, 1);
        onStop();
    });
    // The handlers go in last, so no signal can reach onSignal before the pair and its notifier
    // exist.
    struct sigaction sa {};
    sa.sa_handler = onSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGHUP, &sa, nullptr);
}
#else
void watchStopSignals(std::function<void()>) {}
#endif
