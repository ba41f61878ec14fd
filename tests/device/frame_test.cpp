/*
 * Pins the device's frame format byte by byte, with no port involved. A frame is 02, the number of
 * data bytes, the command, the data, a one-byte sum and 03. The building tests turn values into
 * data bytes, wrap them and compare the result as spaced upper-case hex with fixed strings. The
 * receiving tests go the other way, feeding a Receiver one byte at a time until it reports
 * something other than More.
 */
#include "device/frame.h"

#include <QDateTime>
#include <gtest/gtest.h>

namespace {

QByteArray hexBytes(const char *hex)
{
    return QByteArray::fromHex(QByteArray(hex));
}
QString spacedHex(const QByteArray &b)
{
    return QString::fromLatin1(b.toHex(' ').toUpper());
}

// Data starts at index 1, so the buffer needs at least one element more than the data has bytes.
frame::SendBuffer bufferWith(const QByteArray &data)
{
    frame::SendBuffer buf{};
    buf.fill(0xEE); // index 0 and everything past n must not leak into the frame
    for (int i = 0; i < data.size(); ++i)
        buf[std::size_t(i) + 1] = quint8(data[i]);
    return buf;
}

// Starts from an empty array, so doubleToBytes has to grow it to the eight bytes itself.
QByteArray doubleBytes(double v)
{
    QByteArray b;
    frame::doubleToBytes(v, b, 0);
    return b;
}

struct FrameCase {
    const char *name;
    quint8 command;
    QByteArray data;
    const char *golden;
};

} // namespace

TEST(Frame, GoldenFrames)
{
    // The sum covers command and data but not the length, and keeps only the low eight bits. For
    // the origin write, 84 + 40 + 61 + 80 is 1A5 in hex, so the frame carries A5.
    const FrameCase cases[] = {
        {"serial read", frame::cmd::ReadSerial, {}, "02 00 47 47 03"},
        {"origin read", frame::cmd::ReadOrigin, {}, "02 00 85 85 03"},
        {"origin write 140.0", frame::cmd::WriteOrigin, doubleBytes(140.0),
         "02 08 84 40 61 80 00 00 00 00 00 A5 03"},
        {"tracking on", frame::cmd::SunRunning, hexBytes("01"), "02 01 A8 01 A9 03"},
        {"clock 2012-03-01 07:49:07", frame::cmd::ClockSet,
         frame::clockDigits(QDateTime(QDate(2012, 3, 1), QTime(7, 49, 7))),
         "02 0C 48 01 02 00 03 00 01 00 07 04 09 00 07 6A 03"},
    };
    for (const FrameCase &c : cases) {
        SCOPED_TRACE(c.name);
        const QByteArray built =
            frame::buildFrame(c.command, bufferWith(c.data), int(c.data.size()));
        EXPECT_EQ(spacedHex(built), QString::fromLatin1(c.golden));
        // Both ways of building a frame, from a send buffer and from a plain array, must agree.
        EXPECT_EQ(frame::encode(c.command, c.data), built);
    }
}

TEST(Frame, ValueEncodings)
{
    // Two's complement, high byte first: -540 is 65536 - 540 = 64996, or FDE4.
    EXPECT_EQ(frame::highByte(-540), 0xFD);
    EXPECT_EQ(frame::lowByte(-540), 0xE4);
    EXPECT_EQ(frame::bytesToInt16(0xFD, 0xE4), -540);
    EXPECT_EQ(frame::highByte(540), 0x02);
    EXPECT_EQ(frame::lowByte(540), 0x1C);
    EXPECT_EQ(frame::bytesToInt16(0x02, 0x1C), 540);
    EXPECT_EQ(frame::bytesToInt16(0xFF, 0xFF), -1);
    EXPECT_EQ(frame::bytesToInt16(0x80, 0x00), -32768);

    EXPECT_EQ(spacedHex(doubleBytes(139.0)), "40 61 60 00 00 00 00 00");
    EXPECT_EQ(spacedHex(doubleBytes(35.0)), "40 41 80 00 00 00 00 00");
    EXPECT_EQ(frame::bytesToDouble(hexBytes("4061600000000000"), 0), 139.0);
    // At an offset inside a longer array, as in the site reply.
    const QByteArray site = hexBytes("FDE4") + doubleBytes(139.315) + doubleBytes(-35.738);
    // Two bytes of integer come first, so the doubles start at offsets 2 and 10.
    EXPECT_EQ(frame::bytesToDouble(site, 2), 139.315);
    EXPECT_EQ(frame::bytesToDouble(site, 10), -35.738);
    // Reading past the end never leaves the array.
    EXPECT_EQ(frame::bytesToDouble(QByteArray(), 0), 0.0);
}

TEST(Frame, ClockDigits)
{
    // Each decimal digit takes a byte of its own, in the order year, month, day, hour, minute,
    // second. The year counts from 2000, so 2012 becomes 01 02.
    EXPECT_EQ(spacedHex(frame::clockDigits(QDateTime(QDate(2012, 3, 1), QTime(7, 49, 7)))),
              "01 02 00 03 00 01 00 07 04 09 00 07");
    EXPECT_EQ(spacedHex(frame::clockDigits(QDateTime(QDate(2009, 12, 31), QTime(0, 0, 0)))),
              "00 09 01 02 03 01 00 00 00 00 00 00");
    const QDateTime t(QDate(2031, 11, 22), QTime(23, 58, 59));
    EXPECT_EQ(frame::clockFromDigits(frame::clockDigits(t)), t);
    // Three bytes cannot hold the twelve digits, so the result is an invalid date.
    EXPECT_FALSE(frame::clockFromDigits(hexBytes("010213")).isValid());
}

TEST(Frame, SerialNumberText)
{
    // The field is 16 bytes: shorter text is filled with zeros, longer text is cut.
    EXPECT_EQ(spacedHex(frame::serialBytes("ABC")),
              "41 42 43 00 00 00 00 00 00 00 00 00 00 00 00 00");
    EXPECT_EQ(frame::serialBytes("ABCDEFGHIJKLMNOPQRST"), QByteArray("ABCDEFGHIJKLMNOP"));
    // Text ends at the first zero, so the 44 behind it is dropped.
    EXPECT_EQ(frame::serialText(hexBytes("4142430044")), "ABC");
    EXPECT_EQ(frame::serialText(QByteArray("ABCDEFGHIJKLMNOP")), "ABCDEFGHIJKLMNOP");
    EXPECT_EQ(frame::serialText(QByteArray("SIM-0001-EXTRA-LONG!")), "SIM-0001-EXTRA-L");
    EXPECT_EQ(frame::serialText(hexBytes("41424344454647484142434445464748004142")),
              "ABCDEFGHABCDEFGH");
}

TEST(Frame, ReceiverTakesAFrameWithoutData)
{
    frame::Receiver rx;
    const QByteArray bytes = hexBytes("0200A8A803");
    frame::Receiver::Result r = frame::Receiver::Result::More;
    for (char b : bytes)
        r = rx.feed(quint8(b));
    EXPECT_EQ(r, frame::Receiver::Result::Complete);
    EXPECT_EQ(rx.command(), 0xA8);
    // With no data the index of the last data byte comes out as -1.
    EXPECT_EQ(rx.length() - 1, -1);
    EXPECT_TRUE(rx.data().isEmpty());
}

TEST(Frame, ReceiverChecksEtxBeforeSum)
{
    struct Case {
        const char *bytes;
        frame::Receiver::Result result;
    };
    using R = frame::Receiver::Result;
    const Case cases[] = {
        {"020147418803", R::Complete}, {"020147418800", R::BadEnd}, // sum right, last byte wrong
        {"020147418900", R::BadEnd}, // both wrong: the end is checked first
        {"020147418903", R::BadSum},   {"06", R::BadStart},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.bytes);
        frame::Receiver rx;
        R r = R::More;
        for (char b : hexBytes(c.bytes)) {
            r = rx.feed(quint8(b));
            // Stop at the first verdict, so that a later byte cannot replace it; 06 is already
            // refused as the first byte.
            if (r != R::More)
                break;
        }
        EXPECT_EQ(r, c.result);
    }
}
