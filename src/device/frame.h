#pragma once
// The shading device's wire format: frames STX LEN CMD DATA SUM ETX, the
// single control bytes, the value encodings carried in DATA and a receive
// state machine fed one byte at a time. Pure code over bytes: it never
// touches a port and never logs.

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QtGlobal>

#include <array>

namespace frame {

inline constexpr quint8 STX = 0x02;
inline constexpr quint8 ETX = 0x03;
inline constexpr quint8 ACK = 0x06;
inline constexpr quint8 NAK = 0x15;

// Command codes; each read code is its write code plus one.
namespace cmd {
inline constexpr quint8 WriteSerial = 0x46;
inline constexpr quint8 ReadSerial = 0x47;
inline constexpr quint8 ClockSet = 0x48;
inline constexpr quint8 WriteSite = 0x80;
inline constexpr quint8 ReadSite = 0x81;
inline constexpr quint8 WriteOrigin = 0x84;
inline constexpr quint8 ReadOrigin = 0x85;
inline constexpr quint8 SunRunning = 0xA8;
} // namespace cmd

// Data sizes of the replies to the reads and of the writes.
inline constexpr int SerialSize = 16;
inline constexpr int SiteSize = 18; // time zone, longitude, latitude
inline constexpr int OriginSize = 8;
inline constexpr int ClockSize = 12;

// The caller writes the data of its next command at indices 1..n; index 0
// is unused.
using SendBuffer = std::array<quint8, 25>;

// (CMD + every DATA byte) modulo 256.
quint8 checksum(quint8 command, const QByteArray &data);
// A whole frame around the given data (at most 255 bytes).
QByteArray encode(quint8 command, const QByteArray &data);
// The frame of a command whose data sit at sendBuffer[1..n].
QByteArray buildFrame(quint8 command, const SendBuffer &sendBuffer, int n);

// Signed 16-bit values: two's complement, high byte first.
quint8 highByte(qint16 value);
quint8 lowByte(qint16 value);
qint16 bytesToInt16(quint8 high, quint8 low);

// IEEE 754 binary64, most significant byte first. The array must hold
// start..start+7; bytesToDouble reads missing bytes as 0.
void doubleToBytes(double value, quint8 *bytes, int start);
void doubleToBytes(double value, QByteArray &bytes, int start);
double bytesToDouble(const QByteArray &bytes, int start);

// Twelve clock digits, one value 0..9 per byte: yy MM dd hh mm ss.
QByteArray clockDigits(const QDateTime &when);
// Back from the digits (years 2000..2099); invalid when they are no clock.
QDateTime clockFromDigits(const QByteArray &digits);

// The serial number text: the first 16 bytes, up to the first zero byte.
QString serialText(const QByteArray &data);
// Up to 16 character codes, padded with zero bytes to 16.
QByteArray serialBytes(const QString &text);

// Receives one reply frame, one byte at a time.
class Receiver {
public:
    enum class Field { Stx, Len, Cmd, Data, Sum, Etx, Done };
    enum class Result {
        More,     // waiting for the next byte (see field())
        Complete, // a whole frame with its ETX and a correct checksum
        BadStart, // the first byte was not STX
        BadEnd,   // the last byte was not ETX (checked before the sum)
        BadSum,   // ETX fine, checksum wrong
    };

    Result feed(quint8 byte);

    // The field the next byte belongs to; after a result other than More,
    // the field that ended the frame.
    Field field() const { return field_; }
    quint8 command() const { return command_; }
    const QByteArray &data() const { return data_; }
    int length() const { return length_; }
    int dataReceived() const { return int(data_.size()); }
    // The offending byte of BadStart or BadEnd.
    quint8 lastByte() const { return last_; }

private:
    Field field_ = Field::Stx;
    int length_ = 0;
    quint8 command_ = 0;
    quint8 sum_ = 0;
    quint8 frameSum_ = 0;
    quint8 last_ = 0;
    QByteArray data_;
};

} // namespace frame
