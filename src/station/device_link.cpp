#include "station/device_link.h"

#include <QSerialPort>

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
                             if (failure == 0 &&
                                 (e == QSerialPort::ReadError || e == QSerialPort::WriteError ||
                                  e == QSerialPort::ResourceError))
                                 failure = int(e);
                         });
    }
    return *port_;
}
