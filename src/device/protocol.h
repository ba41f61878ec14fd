#pragma once
// Frame exchanges with the shading device over the serial link. The program
// always speaks first: a command frame, the device's ACK, a reply frame that
// repeats the command, and the program's ACK.
//
// Read exchange:  flush, send CMD, expect ACK, receive the reply frame,
//                 check its command, ACK, hand over the data.
// Write exchange: fill sendBuffer 1..n, flush, send CMD, expect ACK, read
//                 the reply's command code, check it, ACK.

#include <QByteArray>
#include <QString>
#include <QtGlobal>

struct Station;

// Builds the frame from sendBuffer 1..n, writes it and waits until it has left.
void sendFrame(Station &station, quint8 command, int n);

// Receives one reply frame; logs every fault ("recMessage:..."), answers a
// wrong checksum with NAK. lastIndex is LEN - 1.
bool recMessage(Station &station, quint8 &command, QByteArray &data, qint16 &lastIndex);

// Waits for reply bytes and takes all that are waiting; the third is the
// reply's command code. Fewer than three leave the byte as it came in.
bool readReplyCmd(Station &station, quint8 &byte);

// A read exchange; failures are logged under the label. A reply shorter
// than expectedSize counts as a failed receive and is not acknowledged.
bool readExchange(Station &station, quint8 command, const QString &label, int expectedSize,
                  QByteArray &data);

enum class WriteOutcome {
    Done,         // the device repeated the command; ACK sent
    NoByte,       // nothing came back
    NoAck,        // the first byte was not ACK
    NoReplyCmd,   // ACK, then no reply at all (never logged)
    WrongCommand, // the reply carried another command code
};

// A write exchange of the data already in sendBuffer 1..n; the caller logs.
WriteOutcome writeExchange(Station &station, quint8 command, int n);
