// systemd's notify protocol over a real datagram socket: "READY=1" when the
// station is up, "WATCHDOG=1" from the UI thread while it handles events,
// and none while that thread is held.

#include "fake_systemd.h"
#include "recording_fixture.h"
#include "station/service_notify.h"

#include <QFile>

namespace {

class NotifySocket : public ::testing::TestWithParam<FakeSystemd::Name> {};

TEST_P(NotifySocket, ReadyThenAPingEveryHalfWatchdogTimeNoneWhileTheThreadIsHeld)
{
    FakeSystemd systemd(GetParam());
    ASSERT_TRUE(systemd.bound());
    VirtualClock clock;
    {
        ServiceNotify notify(clock, {systemd.address(), 10'000'000});
        EXPECT_EQ(notify.pingIntervalMs(), 5000);
        clock.advance(20000);
        EXPECT_TRUE(systemd.received().isEmpty()) << "nothing before the station is up";

        notify.ready();
        EXPECT_EQ(systemd.received(), QList<QByteArray>{"READY=1"});
        clock.advance(4900);
        EXPECT_TRUE(systemd.received().isEmpty());
        clock.advance(100);
        EXPECT_EQ(systemd.received(), QList<QByteArray>{"WATCHDOG=1"});
        clock.advance(10000);
        EXPECT_EQ(systemd.received(), QList<QByteArray>(2, "WATCHDOG=1"));

        // Held: a pause handles no events, whatever time passes.
        clock.pause(60000);
        EXPECT_TRUE(systemd.received().isEmpty());
        clock.processEvents();
        EXPECT_EQ(systemd.received(), QList<QByteArray>{"WATCHDOG=1"});
    }
    EXPECT_EQ(systemd.received(), QList<QByteArray>{"STOPPING=1"});
}

INSTANTIATE_TEST_SUITE_P(PathAndAbstractName, NotifySocket,
                         ::testing::Values(FakeSystemd::Name::Path, FakeSystemd::Name::Abstract));

TEST(ServiceNotify, WithoutAWatchdogOnlyReadyAndStopping)
{
    FakeSystemd systemd;
    VirtualClock clock;
    {
        ServiceNotify notify(clock, {systemd.address(), 0});
        notify.ready();
        clock.advance(600000);
    }
    EXPECT_EQ(systemd.received(), (QList<QByteArray>{"READY=1", "STOPPING=1"}));
}

TEST(ServiceNotify, AnUnusableAddressSendsNothingAndHarmsNothing)
{
    const QByteArray tooLong = "/" + QByteArray(200, 'x');
    for (const QByteArray &address : {QByteArray(), QByteArray("@"), QByteArray("relative/notify"),
                                      tooLong, QByteArray("/nonexistent/notify")})
        EXPECT_FALSE(sendServiceNotification(address, "READY=1")) << address.toStdString();
    VirtualClock clock;
    ServiceNotify notify(clock, {QByteArray(), 1'000'000});
    EXPECT_EQ(notify.pingIntervalMs(), 0);
    notify.ready();
    clock.advance(10000);
}

TEST(ServiceNotify, TheEnvironmentIsReadOnceAndCleared)
{
    const QByteArray self = QByteArray::number(::getpid());
    const struct {
        QByteArray usec, pid;
        qint64 watchdogUs;
    } cases[] = {
        {"4000000", self, 4000000},
        {"4000000", "", 4000000},
        {"4000000", "1", 0}, // another process is watched
        {"", self, 0},
        {"soon", "", 0},
        {"-5", "", 0},
    };
    for (const auto &c : cases) {
        qputenv("NOTIFY_SOCKET", "@station");
        qputenv("WATCHDOG_USEC", c.usec);
        qputenv("WATCHDOG_PID", c.pid);
        const ServiceNotifyConfig config = serviceNotifyFromEnvironment();
        EXPECT_EQ(config.socket, "@station");
        EXPECT_EQ(config.watchdogUs, c.watchdogUs) << c.usec.toStdString();
        for (const char *name : {"NOTIFY_SOCKET", "WATCHDOG_USEC", "WATCHDOG_PID"})
            EXPECT_FALSE(qEnvironmentVariableIsSet(name)) << name;
    }
}

// The recording loop on the virtual clock: pings while it passes and cools
// down, none while a shot holds the UI thread, pings again after.
TEST_F(RecordingDay, TheWatchdogStopsWhileTheUiThreadIsHeld)
{
    FakeSystemd systemd;
    std::unique_ptr<ServiceNotify> notify;
    // When each ping arrived (virtual ms), before, during and after the
    // hold; drained at every tick, as the socket's queue is short.
    std::vector<qint64> pings[3];
    int phase = 0;
    auto drain = [&] {
        for (const QByteArray &m : systemd.received()) {
            if (m == "WATCHDOG=1")
                pings[phase].push_back(t->clock.elapsedMs());
            else
                EXPECT_EQ(m, "READY=1");
        }
    };
    runDay(QDateTime(kDay, QTime(7, 59, 50)), QDateTime(kDay, QTime(8, 9, 0)),
           {"8", "0", "9", "0", "1"}, [&] {
               if (!notify) {
                   notify = std::make_unique<ServiceNotify>(
                       t->clock, ServiceNotifyConfig{systemd.address(), 4'000'000});
                   notify->ready();
               }
               drain();
               if (phase > 0 || t->station->state.status() != "Recording Now...")
                   return;
               // The first shot hangs for five minutes.
               phase = 1;
               t->clock.pause(5 * 60 * 1000);
               drain();
               phase = 2;
           });
    drain();
    ASSERT_EQ(phase, 2);
    EXPECT_TRUE(pings[1].empty());
    // Outside the hold systemd's four seconds never pass without a ping:
    // the passes, the shots and the cool-downs all keep it fed.
    for (int p : {0, 2}) {
        ASSERT_GE(pings[p].size(), 2u) << p;
        for (size_t i = 1; i < pings[p].size(); ++i)
            EXPECT_LT(pings[p][i] - pings[p][i - 1], 4000) << p << " " << i;
    }
    EXPECT_GE(pings[2].back() - pings[2].front(), 3 * 60 * 1000);
}

} // namespace
