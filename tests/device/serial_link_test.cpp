/*
 * Exercises the serial line below the frame level: naming and opening the port, waiting for a
 * byte, flushing and raw transfer. The tests open the port with initCommunication and use the
 * simulated device as the other end, or detach it to force timeouts. Waits are measured with
 * elapsed() and bounded by a seconds counter that get1char resets, so their length depends on
 * where in a tick they begin.
 */
#include "device/protocol.h"
#include "device_fixture.h"
#include "panel/device_settings_dialog.h"
#include "panel/operation_panel.h"

namespace {
class SerialLink : public DeviceFixture {};

// The clock the operation panel starts ticks the counter, on a clock whose
// coarse timers run as late as Qt allows; nobody answers on the line.
class PanelClockWait : public DeviceFixture {
protected:
    PanelClockWait()
    {
        // Both switches come before initStatus, so whatever timers it starts already run late and
        // find nobody on the line.
        clock.coarseTimersRunLate = true;
        simAttached = false;
        panel.initStatus();
    }
    frmOperation panel{station};
};
} // namespace

TEST(SerialLinkPlain, PortNames)
{
#ifdef Q_OS_WIN
    EXPECT_EQ(defaultPortName(1), "COM1");
#else
    // Port numbers count from 1 while these device names count from 0, hence 4 gives ttyS3. Number
    // 0 names no port and yields an empty string.
    EXPECT_EQ(defaultPortName(1), "/dev/ttyS0");
    EXPECT_EQ(defaultPortName(4), "/dev/ttyS3");
#endif
    EXPECT_EQ(defaultPortName(0), "");
}

// The counter stays at the largest signed 16-bit value instead of wrapping to a negative one.
TEST(SerialLinkPlain, SecondsCounterStopsAt32767)
{
    RecordingState rec;
    rec.secondsCounter = 32766;
    tickSecondsCounter(rec);
    EXPECT_EQ(rec.secondsCounter, 32767);
    tickSecondsCounter(rec);
    EXPECT_EQ(rec.secondsCounter, 32767);
}

TEST_F(SerialLink, MissingPortKeyMeansCom1)
{
    ASSERT_TRUE(sim.isOpen());
    EXPECT_TRUE(initCommunication(station));
    EXPECT_EQ(station.device.portNumber, 1);
    EXPECT_TRUE(portIsOpen(station));
    closeCommunication(station);
    EXPECT_FALSE(portIsOpen(station));
    EXPECT_TRUE(log().isEmpty());
}

TEST_F(SerialLink, PortThatCannotOpenIsLoggedAndShown)
{
    station.state.setStatus("Ready");
    QStringList shown;
    // The message is on show only while initCommunication runs and the old status is back
    // afterwards, so it has to be caught on a tick.
    clock.onTick = [&] { shown << station.state.status(); };
    for (const char *setting : {"3", "COM1", ""}) {
        SCOPED_TRACE(setting);
        profile.store("Communication", "Port", setting);
        EXPECT_FALSE(initCommunication(station));
        EXPECT_FALSE(portIsOpen(station));
    }
    EXPECT_EQ(log(), QStringList(3, "initCommunication:COM Port EEROR"));
    EXPECT_TRUE(shown.contains("initCommunication:COM Port EEROR"));
    EXPECT_EQ(station.state.status(), "Ready");
}

TEST_F(SerialLink, Get1charGivesUpBetweenTwoAndThreeSeconds)
{
    simAttached = false; // the line is there, nobody answers
    ASSERT_TRUE(initCommunication(station));
    // The counter is reset at an arbitrary point between two panel ticks.
    for (int phase : {0, 1, 400, 999}) {
        SCOPED_TRACE(phase);
        clock.advance(phase);
        const qint64 start = elapsed();
        quint8 b = 0x55;
        EXPECT_FALSE(get1char(station, b));
        // A timeout leaves the caller's byte untouched.
        EXPECT_EQ(b, 0x55);
        EXPECT_GE(elapsed() - start, 2000);
        EXPECT_LE(elapsed() - start, 3000);
    }
    EXPECT_TRUE(log().isEmpty());
}

// Qt lets a coarse timer be off by 5 percent. Three 1000 ms ticks could then take 3150 ms, so the
// upper bound would break if the counter simply followed such a timer.
TEST_F(PanelClockWait, ByteWaitsKeepTheirBound)
{
    ASSERT_TRUE(initCommunication(station));
    for (int phase : {0, 1, 400, 999}) {
        SCOPED_TRACE(phase);
        clock.advance(phase);
        const qint64 start = elapsed();
        quint8 b = 0;
        EXPECT_FALSE(get1char(station, b));
        EXPECT_GE(elapsed() - start, 2000);
        EXPECT_LE(elapsed() - start, 3000);
    }
    closeCommunication(station);

    // The device dialog with no answers: three waits.
    frmOption dlg(station, nullptr);
    const qint64 start = elapsed();
    dlg.activate();
    // Three waits of 2000 to 3000 ms each add up to 6000 to 9000 ms.
    EXPECT_GE(elapsed() - start, 6000);
    EXPECT_LE(elapsed() - start, 9000);
}

TEST_F(SerialLink, WaitingByteIsReturnedAtOnce)
{
    ASSERT_TRUE(initCommunication(station));
    sim.sendRaw(hexBytes("A5"));
    // A nonzero start value shows that the counter is reset even when the byte is already there.
    station.state.setSecondsCounter(7);
    const qint64 start = elapsed();
    quint8 b = 0;
    ASSERT_TRUE(get1char(station, b));
    EXPECT_EQ(b, 0xA5);
    EXPECT_LT(elapsed() - start, 100);
    EXPECT_EQ(station.rec.secondsCounter, 0);
}

TEST_F(SerialLink, FlushDiscardsWaitingInput)
{
    ASSERT_TRUE(initCommunication(station));
    flushInput(station); // nothing waiting: nothing happens
    sim.sendRaw(hexBytes("010203"));
    // Let the three bytes arrive first; otherwise they could come in after the flush and be read
    // in place of 04.
    clock.processEvents();
    flushInput(station);
    sim.sendRaw(hexBytes("04"));
    quint8 b = 0;
    ASSERT_TRUE(get1char(station, b));
    EXPECT_EQ(b, 0x04);
}

TEST_F(SerialLink, BytesGoOutRaw)
{
    ASSERT_TRUE(initCommunication(station));
    // Bytes a terminal would translate or take as flow control.
    const QByteArray all = hexBytes("0D0A11130003087F8015FF");
    writeBytes(station, all);
    sendByte(station, frame::ACK);
    clock.processEvents();
    EXPECT_EQ(sim.received(), all + hexBytes("06"));
    sim.sendRaw(all);
    QByteArray back;
    for (int i = 0; i < all.size(); ++i) {
        quint8 b = 0;
        // A byte lost on the way makes the last read time out, so the test stops here before the
        // arrays are compared.
        ASSERT_TRUE(get1char(station, b));
        back.append(char(b));
    }
    EXPECT_EQ(back, all);
}
