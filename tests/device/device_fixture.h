#pragma once
// A station wired to the simulated shading device on a pseudo-terminal, on
// the virtual clock. The controller's one-second clock ticks the seconds
// counter; the simulator answers from the clock's tick hook and
// is told of every byte the program writes, so the exchanges and their
// time-outs run the same way on every run.

#include "device/frame.h"
#include "device/serial_link.h"
#include "recording/station_controller.h"
#include "scripted_prompter.h"
#include "settings/settings_store.h"
#include "shade_sim.h"
#include "station/station.h"
#include "temp_profile.h"
#include "virtual_clock.h"

#include <QLabel>
#include <QSerialPort>
#include <gtest/gtest.h>

inline QByteArray hexBytes(const char *hex)
{
    return QByteArray::fromHex(QByteArray(hex));
}
inline QString spacedHex(const QByteArray &b)
{
    return QString::fromLatin1(b.toHex(' ').toUpper());
}

class DeviceFixture : public ::testing::Test {
protected:
    DeviceFixture()
    {
        controller.initStatus();
        // COM1 is the simulator; every other port does not exist.
        station.device.portName = [this](int n) {
            return n == 1 ? sim.slavePath()
                          : profile.root() + QStringLiteral("/no-such-tty%1").arg(n);
        };
        QSerialPort &port = station.device.port();
        QObject::connect(&port, &QSerialPort::bytesWritten, &port,
                         [this](qint64 n) { sim.expect(n); });
        clock.onTick = [this] {
            if (simAttached)
                sim.pump();
        };
    }
    ~DeviceFixture() override
    {
        clock.onTick = nullptr;
        closeCommunication(station);
    }

    QStringList log() const { return profile.logMessages(); }
    qint64 elapsed() const { return clock.elapsedMs(); }

    TempProfile profile;
    VirtualClock clock{QDateTime(QDate(2012, 3, 1), QTime(7, 49, 7))};
    ScriptedPrompter prompter;
    SettingsStore settings;
    Station station{clock, prompter, settings, profile.programDir()};
    StationController controller{station};
    ShadeSim sim;
    bool simAttached = true; // false: the line is there, nobody answers
};
