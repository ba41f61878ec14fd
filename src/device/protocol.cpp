/*
 * Runs the command exchanges with the device on top of the byte functions of the serial link.
 * readExchange has recMessage check the whole reply frame before it hands over data, while
 * writeExchange needs just the command code and takes it from readReplyCmd. Waiting for bytes also
 * processes events, so other handlers can run in the middle of an exchange on the same port.
 */
#include "device/protocol.h"

#include "device/frame.h"
#include "device/serial_link.h"
#include "station/station.h"

#include <QSerialPort>

namespace {

// No leading zero: 0x05 gives "5" and 0x1F gives "1F".
QString hex(quint8 b)
{
    return QString::number(b, 16).toUpper();
}

// What recMessage logs when the byte of a field does not come.
QString missingByteText(frame::Receiver::Field field, int dataReceived)
{
    using F = frame::Receiver::Field;
    switch (field) {
    case F::Stx:
        return QStringLiteral("recMessage:STX/Receive ERROR");
    case F::Len:
        return QStringLiteral("recMessage:LEN/Receive ERROR");
    case F::Cmd:
        return QStringLiteral("recMessage:CMD/Receive ERROR");
    case F::Data:
        return QStringLiteral("recMessage:DATA/Receive ERROR ") + QLatin1Char(' ') +
               QString::number(dataReceived);
    case F::Sum:
        return QStringLiteral("recMessage:SUM/Receive ERROR");
    case F::Etx:
    case F::Done:
        break;
    }
    return QStringLiteral("recMessage:ETX/Receive ERROR");
}

} // namespace

void sendFrame(Station &station, quint8 command, int n)
{
    writeBytes(station, frame::buildFrame(command, station.device.sendBuffer, n));
}

bool recMessage(Station &station, quint8 &command, QByteArray &data, qint16 &lastIndex)
{
    using R = frame::Receiver::Result;
    frame::Receiver rx;
    for (;;) {
        // Kept from before feed, which moves on to the next field; both the missing-byte text and
        // the Cmd test below need the field this byte belongs to.
        const frame::Receiver::Field field = rx.field();
        quint8 b = 0;
        // Each byte gets a time-out of its own, since the wait restarts the seconds counter; a
        // slow frame can take far longer than one time-out.
        if (!get1char(station, b)) {
            station.writeErrorLog(missingByteText(field, rx.dataReceived()));
            return false;
        }
        switch (rx.feed(b)) {
        case R::More:
            // The command is handed out as soon as it arrives, so it may have changed even when
            // the call fails later. data and lastIndex are set on success alone.
            if (field == frame::Receiver::Field::Cmd)
                command = b;
            break;
        case R::BadStart:
            command = b;
            station.writeErrorLog(QStringLiteral("recMessage:Except[STX] ") + hex(b));
            return false;
        case R::BadEnd:
            station.writeErrorLog(QStringLiteral("recMessage:Except[ETX] ") + hex(b));
            return false;
        case R::BadSum:
            sendByte(station, frame::NAK);
            station.writeErrorLog(QStringLiteral("recMessage:SUM ERROR"));
            return false;
        case R::Complete:
            data = rx.data();
            // A reply without data gives -1.
            lastIndex = qint16(rx.length() - 1);
            return true;
        }
    }
}

bool readReplyCmd(Station &station, quint8 &byte)
{
    if (!waitForInput(station, QStringLiteral("Get CMD ERROR: ")))
        return false;
    QSerialPort &port = station.device.port();
    // The count is taken once; bytes that arrive during the loop stay in the port until the next
    // flush.
    const qint64 waiting = port.bytesAvailable();
    for (qint64 i = 0; i < waiting; ++i) {
        char c = 0;
        port.getChar(&c);
        // The frame starts STX, LEN, CMD, so the command has index 2.
        if (i == 2)
            byte = quint8(c);
    }
    return true;
}

bool readExchange(Station &station, quint8 command, const QString &label, int expectedSize,
                  QByteArray &data)
{
    // Drops what an earlier exchange left behind; otherwise an old byte could be taken for the ACK
    // to this command.
    flushInput(station);
    sendFrame(station, command, 0);
    quint8 b = 0;
    if (!get1char(station, b)) {
        station.writeErrorLog(label + QStringLiteral(":Receive ERROR"));
        return false;
    }
    if (b != frame::ACK) {
        station.writeErrorLog(label + QStringLiteral(":Except[ACK]"));
        return false;
    }
    quint8 replyCommand = 0;
    qint16 lastIndex = 0;
    QByteArray reply;
    // recMessage has already logged the exact fault; the line added here tells which exchange it
    // hit.
    if (!recMessage(station, replyCommand, reply, lastIndex)) {
        station.writeErrorLog(label + QStringLiteral(":Receive ERROR"));
        return false;
    }
    if (replyCommand != command) {
        station.writeErrorLog(label + QStringLiteral(":Except[ACK]"));
        return false;
    }
    // A reply too short for its layout would decode into made-up values.
    if (reply.size() < expectedSize) {
        station.writeErrorLog(label + QStringLiteral(":Receive ERROR"));
        return false;
    }
    // The ACK goes out after the last check, and data is assigned only now, so a failed read
    // leaves the caller's data as it was.
    sendByte(station, frame::ACK);
    data = reply;
    return true;
}

WriteOutcome writeExchange(Station &station, quint8 command, int n)
{
    flushInput(station);
    sendFrame(station, command, n);
    quint8 b = 0;
    if (!get1char(station, b))
        return WriteOutcome::NoByte;
    if (b != frame::ACK)
        return WriteOutcome::NoAck;
    if (!readReplyCmd(station, b))
        return WriteOutcome::NoReplyCmd;
    // When fewer than three bytes were waiting, b still holds the ACK, 0x06, which is none of the
    // codes in frame::cmd, so a short reply ends as WrongCommand.
    if (b != command)
        return WriteOutcome::WrongCommand;
    sendByte(station, frame::ACK);
    return WriteOutcome::Done;
}
