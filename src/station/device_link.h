#pragma once
// The shading-device link's module-wide state, held once by the Station: the
// one serial port object, the resolver from port number to system name, the
// port number last opened, the send buffer of the frame protocol and the
// origin offset angle the device settings dialog keeps. Tests hand in their
// own port names, port list and access check. The port is opened
// and closed within one handler; between uses it stays closed.

#include <QString>
#include <QtGlobal>
#include <array>
#include <functional>
#include <memory>
#include <vector>

class QSerialPort;

namespace frame {
// The frame protocol's send buffer (device/frame.h declares the same).
using SendBuffer = std::array<quint8, 25>;
} // namespace frame

// COMn: "COMn" on Windows, "/dev/ttyS(n-1)" elsewhere; empty for n < 1.
QString defaultPortName(int portNumber);

// A serial port of the machine as the COM port dialog offers it.
struct SerialPortChoice {
    QString location;    // what is opened: /dev/ttyUSB0, a /dev/serial/by-id link
    QString description; // what the system says it is; may be empty
};

// The links in byIdFolder first (their names stay the same when the adapter
// moves to another USB socket), each described by the port it points to,
// then the ports themselves. Dangling links are left out.
std::vector<SerialPortChoice> serialPortChoices(const std::vector<SerialPortChoice> &ports,
                                                const QString &byIdFolder);
// The ports QSerialPortInfo finds, with the /dev/serial/by-id links.
std::vector<SerialPortChoice> systemSerialPorts();
// The device exists but this user may not read and write it (on Debian:
// not in the dialout group).
bool lacksDeviceAccess(const QString &path);

struct DeviceLink {
    DeviceLink();
    ~DeviceLink();
    DeviceLink(const DeviceLink &) = delete;
    DeviceLink &operator=(const DeviceLink &) = delete;

    // Created on first use.
    QSerialPort &port();

    std::function<QString(int)> portName = defaultPortName;
    std::function<std::vector<SerialPortChoice>()> availablePorts = systemSerialPorts;
    std::function<bool(const QString &)> accessDenied = lacksDeviceAccess;
    int portNumber = 0;             // copy of the port setting last opened
    frame::SendBuffer sendBuffer{}; // data of the next command at 1..n
    double originAngle = 0.0;       // degrees; 0 until read from or written to the device

    // The port's read, write or resource error since it was opened (the
    // line is gone); 0 while the port is sound.
    int failure = 0;

private:
    std::unique_ptr<QSerialPort> port_;
};
