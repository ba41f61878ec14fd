/*
 * Names the serial ports, lists them for a picker and holds the link's single QSerialPort.
 * systemSerialPorts gathers what Qt finds and hands it to serialPortChoices, which puts the
 * folder's links in front. DeviceLink makes its port on the first call of port() and notes a lost
 * line in failure.
 */
#include "station/device_link.h"

#include <QDir>
#include <QFileInfo>
#include <QSerialPort>
#include <QSerialPortInfo>

QString defaultPortName(int portNumber)
{
    if (portNumber < 1)
        return {};
#ifdef Q_OS_WIN
    return QStringLiteral("COM%1").arg(portNumber);
#else
    return QStringLiteral("/dev/ttyS%1").arg(portNumber - 1);
#endif
}

std::vector<SerialPortChoice> serialPortChoices(const std::vector<SerialPortChoice> &ports,
                                                const QString &byIdFolder)
{
    std::vector<SerialPortChoice> out;
    // QDir::System is needed because a serial device is neither a regular file nor a folder. A
    // missing folder gives an empty list, so only the ports themselves come back.
    const QFileInfoList links =
        QDir(byIdFolder)
            .entryInfoList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
    for (const QFileInfo &link : links) {
        const QString target = link.canonicalFilePath();
        if (target.isEmpty())
            continue;
        // A link to /dev/ttyUSB0 whose port is described as "USB Serial" reads "USB Serial,
        // /dev/ttyUSB0"; with no matching port the bare target stays.
        QString description = target;
        for (const SerialPortChoice &p : ports)
            if (p.location == target && !p.description.isEmpty())
                description = p.description + QStringLiteral(", ") + target;
        out.push_back({link.absoluteFilePath(), description});
    }
    out.insert(out.end(), ports.begin(), ports.end());
    return out;
}

std::vector<SerialPortChoice> systemSerialPorts()
{
    std::vector<SerialPortChoice> ports;
    for (const QSerialPortInfo &info : QSerialPortInfo::availablePorts()) {
        QStringList words;
        for (const QString &w : {info.description(), info.manufacturer(), info.serialNumber()})
            if (!w.isEmpty() && !words.contains(w))
                words << w;
        ports.push_back({info.systemLocation(), words.join(QLatin1Char(' '))});
    }
    return serialPortChoices(ports, QStringLiteral("/dev/serial/by-id"));
}

bool lacksDeviceAccess(const QString &path)
{
    // A path that does not exist gives false, so a missing device is not mistaken for a refused
    // one.
    const QFileInfo info(path);
    return info.exists() && !(info.isReadable() && info.isWritable());
}

// Defined here, where QSerialPort is a complete type; the header only declares it, and unique_ptr
// needs the full type to delete it.
DeviceLink::DeviceLink() = default;
DeviceLink::~DeviceLink() = default;

QSerialPort &DeviceLink::port()
{
    if (!port_) {
        port_ = std::make_unique<QSerialPort>();
        // When the peer goes away QSerialPort repeats these errors on every
        // pass of the event loop; the link's waits see the flag and close.
        QObject::connect(port_.get(), &QSerialPort::errorOccurred, port_.get(),
                         [this](QSerialPort::SerialPortError e) {
                             // Only the first of these errors is kept; others, such as a time-out,
                             // leave failure alone.
                             if (failure == 0 &&
                                 (e == QSerialPort::ReadError || e == QSerialPort::WriteError ||
                                  e == QSerialPort::ResourceError))
                                 failure = int(e);
                         });
    }
    return *port_;
}
