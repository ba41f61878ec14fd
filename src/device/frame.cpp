/*
 * Converts commands, numbers, clock times and serial text to the device's bytes and back. encode
 * wraps data in a frame, and buildFrame feeds it from the send buffer; Receiver takes a frame
 * apart, one step per byte, staying in Data until LEN bytes have come. Both directions sum the
 * command and the data, so a change to one must be matched in the other. A Receiver serves one
 * frame and has no reset.
 */
#include "device/frame.h"

#include <bit>
#include <cstring>

namespace frame {

quint8 checksum(quint8 command, const QByteArray &data)
{
    unsigned sum = command;
    for (char c : data)
        sum += quint8(c);
    return quint8(sum & 0xFF);
}

// Command 0x47 without data gives 02 00 47 47 03: LEN counts the data alone, and the sum of a bare
// command is the command itself.
QByteArray encode(quint8 command, const QByteArray &data)
{
    // LEN is a single byte, so longer data is cut here, before LEN and the sum are taken, and both
    // describe what is really sent.
    const QByteArray body = data.left(255);
    QByteArray out;
    out.reserve(body.size() + 5);
    out.append(char(STX));
    out.append(char(body.size()));
    out.append(char(command));
    out.append(body);
    out.append(char(checksum(command, body)));
    out.append(char(ETX));
    return out;
}

QByteArray buildFrame(quint8 command, const SendBuffer &sendBuffer, int n)
{
    // Index 0 is unused, so 25 slots hold at most 24 data bytes. A larger n is cut to 24, which
    // keeps the read below inside the array.
    n = qBound(0, n, int(sendBuffer.size()) - 1);
    QByteArray data(n, '\0');
    for (int i = 0; i < n; ++i)
        data[i] = char(sendBuffer[std::size_t(i) + 1]);
    return encode(command, data);
}

quint8 highByte(qint16 value)
{
    // For -2 the unsigned pattern is 0xFFFE: high byte 0xFF, low byte 0xFE. bytesToInt16 joins
    // them to 0xFFFE again and the cast brings back -2.
    return quint8((quint16(value) >> 8) & 0xFF);
}
quint8 lowByte(qint16 value)
{
    return quint8(quint16(value) & 0xFF);
}
qint16 bytesToInt16(quint8 high, quint8 low)
{
    return qint16(quint16((high << 8) | low));
}

void doubleToBytes(double value, quint8 *bytes, int start)
{
    const quint64 bits = std::bit_cast<quint64>(value);
    // The shift runs from 56 down to 0, so the order does not depend on the machine's own byte
    // order: 1.0 becomes 3F F0 followed by six zero bytes.
    for (int i = 0; i < 8; ++i)
        bytes[start + i] = quint8((bits >> (56 - 8 * i)) & 0xFF);
}

void doubleToBytes(double value, QByteArray &bytes, int start)
{
    // The array only grows; bytes already present outside the eight written ones are kept.
    if (bytes.size() < start + 8)
        bytes.resize(start + 8);
    quint8 tmp[8];
    doubleToBytes(value, tmp, 0);
    std::memcpy(bytes.data() + start, tmp, 8);
}

double bytesToDouble(const QByteArray &bytes, int start)
{
    quint64 bits = 0;
    for (int i = 0; i < 8; ++i) {
        const int at = start + i;
        const quint8 b = at >= 0 && at < bytes.size() ? quint8(bytes[at]) : 0;
        bits = (bits << 8) | b;
    }
    return std::bit_cast<double>(bits);
}

QByteArray clockDigits(const QDateTime &when)
{
    const QDate d = when.date();
    const QTime t = when.time();
    // The century is lost here: 2005 is sent as 0 and 5, and clockFromDigits adds 2000 to every
    // year, so 1999 would come back as 2099.
    const int parts[6] = {d.year() % 100, d.month(), d.day(), t.hour(), t.minute(), t.second()};
    QByteArray out;
    for (int p : parts) {
        out.append(char(p / 10));
        out.append(char(p % 10));
    }
    return out;
}

QDateTime clockFromDigits(const QByteArray &digits)
{
    if (digits.size() != ClockSize)
        return {};
    int parts[6];
    for (int i = 0; i < 6; ++i) {
        const int hi = quint8(digits[2 * i]);
        const int lo = quint8(digits[2 * i + 1]);
        // Digits are values, not characters: the byte for '5' (0x35) is refused. Pairs such as 7
        // and 5 for the minutes pass here and fail the validity check below.
        if (hi > 9 || lo > 9)
            return {};
        parts[i] = hi * 10 + lo;
    }
    const QDate d(2000 + parts[0], parts[1], parts[2]);
    const QTime t(parts[3], parts[4], parts[5]);
    if (!d.isValid() || !t.isValid())
        return {};
    return QDateTime(d, t);
}

QString serialText(const QByteArray &data)
{
    QString out;
    // A longer reply carries more than the field holds.
    for (char c : data.left(SerialSize)) {
        if (c == '\0')
            break;
        out.append(QChar(quint8(c)));
    }
    return out;
}

QByteArray serialBytes(const QString &text)
{
    QByteArray out(SerialSize, '\0');
    // A text of 16 or more characters fills the field with no closing zero byte, which is why
    // serialText also stops at SerialSize.
    const int n = qMin(int(text.size()), SerialSize);
    for (int i = 0; i < n; ++i) {
        // A character beyond one byte has no code on the wire.
        const char16_t u = text.at(i).unicode();
        out[i] = u <= 0xFF ? char(u) : '?';
    }
    return out;
}

Receiver::Result Receiver::feed(quint8 byte)
{
    last_ = byte;
    switch (field_) {
    case Field::Stx:
        // After a bad start the field stays Stx, so the next byte would again be tried as a start.
        if (byte != STX)
            return Result::BadStart;
        field_ = Field::Len;
        return Result::More;
    case Field::Len:
        length_ = byte;
        data_.clear();
        field_ = Field::Cmd;
        return Result::More;
    case Field::Cmd:
        command_ = byte;
        sum_ = byte;
        // A frame with LEN 0 must skip Data: that state appends before it compares sizes, so it
        // would swallow the sum byte and never match a length of 0.
        field_ = length_ > 0 ? Field::Data : Field::Sum;
        return Result::More;
    case Field::Data:
        data_.append(char(byte));
        sum_ = quint8(sum_ + byte);
        if (data_.size() == length_)
            field_ = Field::Sum;
        return Result::More;
    case Field::Sum:
        frameSum_ = byte;
        field_ = Field::Etx;
        return Result::More;
    case Field::Etx:
        if (byte != ETX)
            return Result::BadEnd;
        if (sum_ != frameSum_)
            return Result::BadSum;
        field_ = Field::Done;
        return Result::Complete;
    case Field::Done:
        break;
    }
    return Result::Complete;
}

} // namespace frame
