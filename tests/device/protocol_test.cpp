#include "device/protocol.h"
#include "device_fixture.h"

namespace {

class Protocol : public DeviceFixture {
protected:
    void SetUp() override { ASSERT_TRUE(initCommunication(station)); }
};

} // namespace

// A reply as it arrives after the device's ACK, fed to recMessage as is.
TEST_F(Protocol, RecMessageOnEveryShapeOfReply)
{
    struct Case {
        const char *name;
        const char *reply;
        bool ok;
        const char *logged; // empty: nothing
        bool nak;
    };
    const Case cases[] = {
        {"frame without data", "0200A8A803", true, "", false},
        {"sum off by one", "0200A8A903", false, "recMessage:SUM ERROR", true},
        {"a second ACK first", "060200A8A803", false, "recMessage:Except[STX] 6", false},
        {"ends in 00", "0200A8A800", false, "recMessage:Except[ETX] 0", false},
        {"end and sum both wrong", "0200A8A900", false, "recMessage:Except[ETX] 0", false},
        {"ends in AB", "020147418FAB", false, "recMessage:Except[ETX] AB", false},
        {"nothing", "", false, "recMessage:STX/Receive ERROR", false},
        {"only STX", "02", false, "recMessage:LEN/Receive ERROR", false},
        {"no command", "0203", false, "recMessage:CMD/Receive ERROR", false},
        {"one data byte of three", "03034741", false, "recMessage:Except[STX] 3", false},
        {"one data byte of three", "02034741", false, "recMessage:DATA/Receive ERROR  1", false},
        {"no sum", "02014741", false, "recMessage:SUM/Receive ERROR", false},
        {"no end", "0201474188", false, "recMessage:ETX/Receive ERROR", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QFile::remove(profile.logPath());
        const int naksBefore = sim.naksReceived();
        flushInput(station);
        sim.sendRaw(hexBytes(c.reply));
        quint8 command = 0;
        QByteArray data("x");
        qint16 last = 99;
        EXPECT_EQ(recMessage(station, command, data, last), c.ok);
        clock.processEvents(); // let a NAK reach the device
        EXPECT_EQ(log(), *c.logged ? QStringList{c.logged} : QStringList{});
        EXPECT_EQ(sim.naksReceived() - naksBefore, c.nak ? 1 : 0);
        if (c.ok) {
            EXPECT_EQ(command, 0xA8);
            EXPECT_EQ(last, -1);
            EXPECT_TRUE(data.isEmpty());
        }
    }
}

TEST_F(Protocol, RecMessageHandsOverDataAndCommand)
{
    sim.sendRaw(hexBytes("0203810102038703"));
    quint8 command = 0;
    QByteArray data;
    qint16 last = 0;
    ASSERT_TRUE(recMessage(station, command, data, last));
    EXPECT_EQ(command, 0x81);
    EXPECT_EQ(spacedHex(data), "01 02 03");
    EXPECT_EQ(last, 2);
    // A stray first byte comes back as the command code.
    sim.sendRaw(hexBytes("15"));
    EXPECT_FALSE(recMessage(station, command, data, last));
    EXPECT_EQ(command, 0x15);
}

// The read exchange of the serial number against every misbehaviour.
TEST_F(Protocol, ReadExchangeOnEveryFault)
{
    using F = ShadeSim::Fault;
    struct Case {
        const char *name;
        F fault;
        QStringList logged;
        bool nak;
    };
    const QString label = QStringLiteral("OptionSetup Serial");
    const Case cases[] = {
        {"answers", F::None, {}, false},
        {"silent", F::Silent, {"OptionSetup Serial:Receive ERROR"}, false},
        {"ACK only",
         F::AckOnly,
         {"recMessage:STX/Receive ERROR", "OptionSetup Serial:Receive ERROR"},
         false},
        {"NAK for ACK", F::NotAck, {"OptionSetup Serial:Except[ACK]"}, false},
        {"bad checksum",
         F::BadChecksum,
         {"recMessage:SUM ERROR", "OptionSetup Serial:Receive ERROR"},
         true},
        {"wrong command", F::WrongCommand, {"OptionSetup Serial:Except[ACK]"}, false},
        {"no ETX",
         F::MissingEtx,
         {"recMessage:Except[ETX] 0", "OptionSetup Serial:Receive ERROR"},
         false},
        {"stray ACK",
         F::StrayAck,
         {"recMessage:Except[STX] 6", "OptionSetup Serial:Receive ERROR"},
         false},
        {"short reply", F::ShortReply, {"OptionSetup Serial:Receive ERROR"}, false},
        {"cut off",
         F::Truncated,
         {"recMessage:CMD/Receive ERROR", "OptionSetup Serial:Receive ERROR"},
         false},
    };
    sim.serialNumber = "SN-42";
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QFile::remove(profile.logPath());
        sim.setFault(c.fault);
        const int acks = sim.acksReceived();
        const int naks = sim.naksReceived();
        const size_t frames = sim.commandFrames().size();
        QByteArray data;
        EXPECT_EQ(readExchange(station, frame::cmd::ReadSerial, label, frame::SerialSize, data),
                  c.logged.isEmpty());
        clock.processEvents();
        EXPECT_EQ(log(), c.logged);
        ASSERT_EQ(sim.commandFrames().size(), frames + 1);
        EXPECT_EQ(spacedHex(sim.commandFrames().back()), "02 00 47 47 03");
        // Only an accepted reply is acknowledged; only a bad sum gets a NAK.
        EXPECT_EQ(sim.acksReceived() - acks, c.logged.isEmpty() ? 1 : 0);
        EXPECT_EQ(sim.naksReceived() - naks, c.nak ? 1 : 0);
        if (c.logged.isEmpty()) {
            EXPECT_EQ(frame::serialText(data), "SN-42");
        }
    }
}

TEST_F(Protocol, WriteExchangeOutcomes)
{
    using F = ShadeSim::Fault;
    struct Case {
        const char *name;
        F fault;
        int keep;
        WriteOutcome outcome;
    };
    const Case cases[] = {
        {"answers", F::None, 0, WriteOutcome::Done},
        {"silent", F::Silent, 0, WriteOutcome::NoByte},
        {"NAK for ACK", F::NotAck, 0, WriteOutcome::NoAck},
        {"wrong command", F::WrongCommand, 0, WriteOutcome::WrongCommand},
        // Only STX and LEN of the reply are there when the bytes are counted:
        // the byte is still the ACK, so the command looks wrong.
        {"reply's STX and LEN", F::Truncated, 2, WriteOutcome::WrongCommand},
        {"reply's STX", F::Truncated, 1, WriteOutcome::WrongCommand},
        {"reply up to its command", F::Truncated, 3, WriteOutcome::Done},
        // No check of sum or end: the command code is all that is read.
        {"bad checksum", F::BadChecksum, 0, WriteOutcome::Done},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        sim.setFault(c.fault, -1, c.keep);
        const int acks = sim.acksReceived();
        station.device.sendBuffer[1] = 1;
        EXPECT_EQ(writeExchange(station, frame::cmd::SunRunning, 1), c.outcome);
        clock.processEvents();
        EXPECT_EQ(spacedHex(sim.commandFrames().back()), "02 01 A8 01 A9 03");
        EXPECT_EQ(sim.acksReceived() - acks, c.outcome == WriteOutcome::Done ? 1 : 0);
    }
    EXPECT_TRUE(log().isEmpty());
}

TEST_F(Protocol, ReadReplyCmdSeesOnlyPartOfAReply)
{
    // ACK and the first byte of the reply frame are there when counted.
    sim.setFault(ShadeSim::Fault::Truncated, -1, 2);
    station.device.sendBuffer[1] = 0;
    flushInput(station);
    sendFrame(station, frame::cmd::SunRunning, 1);
    quint8 b = 0;
    ASSERT_TRUE(get1char(station, b));
    ASSERT_EQ(b, frame::ACK);
    EXPECT_TRUE(readReplyCmd(station, b));
    EXPECT_EQ(b, frame::ACK);
}

TEST_F(Protocol, AckThenSilenceEndsTheWriteQuietly)
{
    sim.setFault(ShadeSim::Fault::AckOnly);
    flushInput(station);
    station.device.sendBuffer[1] = 0;
    sendFrame(station, frame::cmd::SunRunning, 1);
    quint8 b = 0;
    ASSERT_TRUE(get1char(station, b));
    const qint64 start = elapsed();
    EXPECT_FALSE(readReplyCmd(station, b));
    EXPECT_EQ(b, frame::ACK);
    EXPECT_GE(elapsed() - start, 2000);
    EXPECT_LE(elapsed() - start, 3000);
    EXPECT_EQ(writeExchange(station, frame::cmd::SunRunning, 1), WriteOutcome::NoReplyCmd);
    EXPECT_TRUE(log().isEmpty());
}

// Pulling the cable in the middle of a reply: the wait fails with the port's
// error, the exchange logs its failure, the port is closed and the next
// exchange fails at once instead of hanging.
TEST_F(Protocol, HangUpMidFrame)
{
    sim.setFault(ShadeSim::Fault::HangUp, -1, 2); // ACK, STX, LEN, then dead
    QByteArray data;
    const qint64 start = elapsed();
    EXPECT_FALSE(
        readExchange(station, frame::cmd::ReadSite, "OptionSetup Timezone", frame::SiteSize, data));
    EXPECT_FALSE(sim.isOpen());
    EXPECT_FALSE(portIsOpen(station));
    const QStringList lines = log();
    ASSERT_EQ(lines.size(), 3);
    // The serial facility's code of a vanished line.
    EXPECT_TRUE(lines[0] == "get1charERROR: " + QString::number(QSerialPort::ResourceError) ||
                lines[0] == "get1charERROR: " + QString::number(QSerialPort::ReadError))
        << lines[0].toStdString();
    EXPECT_EQ(lines[1], "recMessage:CMD/Receive ERROR");
    EXPECT_EQ(lines[2], "OptionSetup Timezone:Receive ERROR");
    EXPECT_LT(elapsed() - start, 1000);

    QFile::remove(profile.logPath());
    EXPECT_EQ(writeExchange(station, frame::cmd::WriteOrigin, 8), WriteOutcome::NoByte);
    EXPECT_EQ(log(), QStringList{"get1charERROR: " + lines[0].mid(15)});
    closeCommunication(station);
    EXPECT_FALSE(portIsOpen(station));
}

// The line dies right after a whole reply arrived: the reply is still taken,
// and the next exchange fails at once with the port's error.
TEST_F(Protocol, HangUpAfterACompleteReply)
{
    sim.serialNumber = "LAST";
    sim.setFault(ShadeSim::Fault::HangUp, -1, 100);
    QByteArray data;
    EXPECT_TRUE(readExchange(station, frame::cmd::ReadSerial, "OptionSetup Serial",
                             frame::SerialSize, data));
    EXPECT_EQ(frame::serialText(data), "LAST");
    EXPECT_FALSE(sim.isOpen());
    const qint64 start = elapsed();
    EXPECT_FALSE(readExchange(station, frame::cmd::ReadOrigin, "OptionSetup origin",
                              frame::OriginSize, data));
    EXPECT_LT(elapsed() - start, 100);
    EXPECT_FALSE(portIsOpen(station));
    const QStringList lines = log();
    ASSERT_EQ(lines.size(), 2);
    EXPECT_TRUE(lines[0].startsWith("get1charERROR: "));
    EXPECT_EQ(lines[1], "OptionSetup origin:Receive ERROR");
}
