#pragma once
// The serial port to the shading device: open and close it with the stored
// port setting, send single bytes, discard input and wait for one byte with
// the seconds-counter time-out. Every wait hands control to pending events,
// so the panel clock keeps ticking the counter meanwhile.

#include "station/recording_state.h"

#include <QString>
#include <QtGlobal>

struct Station;

// The stored port setting ("Communication"/"Port", "1" when missing).
QString storedPortText(const Station &station);

// The stored device path ("Communication"/"PortDevice"); empty when unset.
QString storedPortDevice(const Station &station);

// Sets the port object up for port number n at 38400,N,8,1 and opens it.
bool openPort(Station &station, int portNumber);
// The same for a device by its path (or a system port name).
bool openPortNamed(Station &station, const QString &name);

// The COM port dialog's test: open the port and close it again at once.
bool testPort(Station &station, int portNumber);
bool testPortNamed(Station &station, const QString &name);

// For a port that would not open: what to do when the user lacks the right
// to use the device; empty for any other reason.
QString accessHint(const Station &station, const QString &name);

bool initCommunication(Station &station);
void closeCommunication(Station &station);
bool portIsOpen(Station &station);

// Writes the bytes and waits, handling events, until they have left.
void writeBytes(Station &station, const QByteArray &bytes);
void sendByte(Station &station, quint8 byte);
void flushInput(Station &station);
// Waits up to 2 to 3 seconds for one byte.
bool get1char(Station &station, quint8 &byte);

// Resets the seconds counter and handles events until a byte is waiting
// (true), the counter passes 2, or the port fails. A failed port is closed,
// once the bytes it delivered before are read, and failureText followed by
// the serial facility's error code is logged.
bool waitForInput(Station &station, const QString &failureText);
