// device_screens: shows the device dialogs as a user sees them and saves a
// picture of each into the folder given (run under xvfb-run). frmOption is
// filled from the simulated device, FrmComPort shows a stored COM2, and
// FrmDPRTimeAuto is caught after a run. Everything stays on a throw-away
// profile and the pseudo-terminal; the camera address is loopback and no
// page is really loaded.

#include "device/serial_link.h"
#include "panel/clock_calibration.h"
#include "panel/com_port_dialog.h"
#include "panel/device_settings_dialog.h"
#include "scripted_prompter.h"
#include "settings/settings_store.h"
#include "shade_sim.h"
#include "station/station.h"
#include "temp_profile.h"
#include "virtual_clock.h"
#include <QLabel> // the log header needs the full type

#include "captioned_grab.h"

#include <QApplication>
#include <QDir>
#include <QLineEdit>
#include <QPainter>
#include <QSerialPort>
#include <cstdio>

namespace {

bool save(QWidget &w, const QString &dir, const char *name)
{
    w.adjustSize();
    const QString path = QDir(dir).filePath(QString::fromLatin1(name));
    const bool ok = withCaption(w).save(path);
    std::printf("%s %s\n", ok ? "wrote" : "FAILED", qPrintable(path));
    return ok;
}

} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: device_screens OUTPUT_FOLDER\n");
        return 2;
    }
    const QString out = QString::fromLocal8Bit(argv[1]);
    QDir().mkpath(out);

    TempProfile profile;
    VirtualClock clock(QDateTime(QDate(2012, 3, 1), QTime(7, 49, 7)));
    ScriptedPrompter prompter;
    SettingsStore settings;
    Station station(clock, prompter, settings, profile.programDir());
    ShadeSim sim;
    sim.serialNumber = "SIM-000001";
    sim.timeZone = -540;
    sim.longitude = 139.315;
    sim.latitude = 35.738;
    sim.origin = 12.5;

    auto panelClock = clock.createTimer();
    QObject::connect(panelClock.get(), &ClockTimer::timeout, panelClock.get(),
                     [&] { station.state.tickSecondsCounter(); });
    panelClock->start(1000);
    station.device.portName = [&](int n) { return n == 1 ? sim.slavePath() : QString(); };
    QObject::connect(&station.device.port(), &QSerialPort::bytesWritten, &station.device.port(),
                     [&](qint64 n) { sim.expect(n); });
    clock.onTick = [&] { sim.pump(); };

    bool ok = true;
    {
        frmOption dlg(station, nullptr);
        dlg.show();
        dlg.activate();
        ok = save(dlg, out, "device-option.png") && ok;
    }
    {
        profile.store("Communication", "Port", "2");
        FrmComPort dlg(station, nullptr);
        dlg.show();
        ok = save(dlg, out, "device-comport.png") && ok;
    }
    {
        clock.setNow(QDateTime(QDate(2006, 3, 1), QTime(7, 49, 7)));
        FrmDPRTimeAuto dlg(
            station, [] { return QStringLiteral("http://127.0.0.1:8080"); },
            [](const QString &url) { std::printf("load %s\n", qPrintable(url)); });
        dlg.show();
        dlg.run();
        ok = save(dlg, out, "device-timeauto.png") && ok;
    }
    clock.onTick = nullptr;
    return ok ? 0 : 1;
}
