#include "device/serial_link.h"

#include "settings/setting_keys.h"
#include "settings/settings_store.h"
#include "station/clock.h"
#include "station/station.h"

#include <QSerialPort>

namespace {
// Bound of one wait for events while a byte is awaited: short against the
// 2 to 3 s budget, long enough not to spin a core.
constexpr int WaitStepMs = 10;
// The time-out: the wait gives up once the counter has passed this.
constexpr int TimeOutTicks = 2;
} // namespace

QString storedPortText(const Station &station)
{
    return station.settings.read(QStringLiteral("Communication"), QStringLiteral("Port"),
                                 QStringLiteral("1"));
}

QString storedPortDevice(const Station &station)
{
    return station.settings.read(keys::PortDevice).trimmed();
}

bool openPort(Station &station, int portNumber)
{
    DeviceLink &link = station.device;
    return openPortNamed(station, link.portName ? link.portName(portNumber) : QString());
}

bool openPortNamed(Station &station, const QString &name)
{
    DeviceLink &link = station.device;
    QSerialPort &port = link.port();
    if (port.isOpen())
        port.close();
    if (name.isEmpty())
        return false;
    port.setPortName(name);
    port.clearError();
    link.failure = 0;
    if (!port.open(QIODevice::ReadWrite))
        return false;
    // The link carries raw bytes: no flow control, nothing translated.
    const bool set =
        port.setBaudRate(QSerialPort::Baud38400) && port.setDataBits(QSerialPort::Data8) &&
        port.setParity(QSerialPort::NoParity) && port.setStopBits(QSerialPort::OneStop) &&
        port.setFlowControl(QSerialPort::NoFlowControl);
    if (!set) {
        port.close();
        return false;
    }
    return true;
}

namespace {
bool closeAfterTest(Station &station)
{
    QSerialPort &port = station.device.port();
    port.clearError();
    port.close();
    return port.error() == QSerialPort::NoError;
}
} // namespace

bool testPort(Station &station, int portNumber)
{
    return openPort(station, portNumber) && closeAfterTest(station);
}

bool testPortNamed(Station &station, const QString &name)
{
    return openPortNamed(station, name) && closeAfterTest(station);
}

QString accessHint(const Station &station, const QString &name)
{
    if (name.isEmpty() || !station.device.accessDenied || !station.device.accessDenied(name))
        return {};
    return QStringLiteral("Permission denied on ") + name +
           QStringLiteral(": add the user to the dialout group "
                          "(sudo adduser $USER dialout) and log in again.");
}

bool initCommunication(Station &station)
{
    station.state.setSecondsCounter(0);
    bool numeric = false;
    const int n = storedPortText(station).trimmed().toInt(&numeric);
    if (numeric)
        station.device.portNumber = n;
    QString name = storedPortDevice(station);
    if (name.isEmpty() && numeric && station.device.portName)
        name = station.device.portName(n);
    if (openPortNamed(station, name))
        return true;
    station.writeErrorLog(QStringLiteral("initCommunication:COM Port EEROR"), true);
    const QString hint = accessHint(station, name);
    if (!hint.isEmpty())
        station.writeErrorLog(QStringLiteral("initCommunication:") + hint);
    return false;
}

void closeCommunication(Station &station)
{
    QSerialPort &port = station.device.port();
    if (!port.isOpen())
        return;
    port.clearError();
    port.close();
    if (port.error() != QSerialPort::NoError && port.error() != QSerialPort::NotOpenError)
        station.writeErrorLog(QStringLiteral("closeCommunication:COM Port ERROR"), true);
}

bool portIsOpen(Station &station)
{
    return station.device.port().isOpen();
}

namespace {
// One pass of a wait: handle events, then tell whether the port is usable.
bool pumpPort(Station &station)
{
    station.clock.processEvents();
    QSerialPort &port = station.device.port();
    if (!port.isOpen())
        return false;
    if (station.device.failure != 0 && port.bytesAvailable() == 0) {
        port.close();
        return false;
    }
    return true;
}
} // namespace

void writeBytes(Station &station, const QByteArray &bytes)
{
    QSerialPort &port = station.device.port();
    if (!port.isOpen() || station.device.failure != 0)
        return;
    port.write(bytes);
    // No time-out: a sound port empties at once; a line that fails on the
    // way ends the wait.
    while (pumpPort(station) && station.device.failure == 0 && port.bytesToWrite() > 0)
        station.clock.waitForEvents(1);
}

void sendByte(Station &station, quint8 byte)
{
    writeBytes(station, QByteArray(1, char(byte)));
}

void flushInput(Station &station)
{
    QSerialPort &port = station.device.port();
    if (!port.isOpen())
        return;
    // A failed line delivers nothing more: what it left is thrown away too.
    if (station.device.failure != 0) {
        port.close();
        return;
    }
    // Both what the port object has buffered and what the driver holds.
    port.clear(QSerialPort::Input);
}

bool waitForInput(Station &station, const QString &failureText)
{
    station.state.setSecondsCounter(0);
    QSerialPort &port = station.device.port();
    for (;;) {
        if (!pumpPort(station)) {
            const int code = station.device.failure != 0 ? station.device.failure
                                                         : int(QSerialPort::NotOpenError);
            station.writeErrorLog(failureText + QString::number(code));
            return false;
        }
        if (port.bytesAvailable() > 0)
            return true;
        if (station.rec.secondsCounter > TimeOutTicks)
            return false;
        station.clock.waitForEvents(WaitStepMs);
    }
}

bool get1char(Station &station, quint8 &byte)
{
    if (!waitForInput(station, QStringLiteral("get1charERROR: ")))
        return false;
    char c = 0;
    station.device.port().getChar(&c);
    byte = quint8(c);
    return true;
}
