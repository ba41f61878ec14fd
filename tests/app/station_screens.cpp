// station_screens: the station's windows as an operator sees them, saved as
// pictures for the operator guide (run under xvfb-run). A throw-away
// profile, the virtual clock and the camera simulator on 127.0.0.1: seven
// shots, one every ten minutes over the last hour (the simulator stamps its
// pictures with the real time, so the virtual clock ends at it), fill the
// latest picture and the six thumbnails; then each window and dialog is
// drawn once.
//   station_screens OUTPUT_FOLDER

#include "camera_sim.h"
#include "panel/about_box.h"
#include "panel/com_port_dialog.h"
#include "panel/operation_panel.h"
#include "panel/save_dialog.h"
#include "panel/warning_window.h"
#include "recording/recording_loop.h"
#include "recording/station_controller.h"
#include "scripted_prompter.h"
#include "settings/setting_keys.h"
#include "settings/settings_store.h"
#include "shell/auto_start_window.h"
#include "shell/main_window.h"
#include "shell/station_shell.h"
#include "station/station.h"
#include "temp_profile.h"
#include "virtual_clock.h"
#include <QLabel> // the log header needs the full type

#include "captioned_grab.h"

#include <QApplication>
#include <QDir>
#include <QMenu>
#include <QPainter>
#include <cstdio>

namespace {

bool write(const QImage &image, const QString &dir, const char *name)
{
    const QString path = QDir(dir).filePath(QString::fromLatin1(name));
    const bool ok = image.save(path);
    std::printf("%s %s\n", ok ? "wrote" : "FAILED", qPrintable(path));
    return ok;
}

// Dialogs at their natural size.
bool save(QWidget &w, const QString &dir, const char *name)
{
    w.adjustSize();
    return write(withCaption(w), dir, name);
}

} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: station_screens OUTPUT_FOLDER\n");
        return 2;
    }
    const QString out = QString::fromLocal8Bit(argv[1]);
    QDir().mkpath(out);

    camsim::CameraSim camera;
    if (!camera.start()) {
        std::fprintf(stderr, "station_screens: camera simulator did not start\n");
        return 1;
    }
    TempProfile profile;
    const QDateTime now = QDateTime::currentDateTime();
    const QDateTime lastShot(now.date(), QTime(now.time().hour(), now.time().minute() / 10 * 10));
    VirtualClock clock(lastShot.addSecs(-61 * 60));
    ScriptedPrompter prompter;
    SettingsStore settings;
    Station station(clock, prompter, settings, profile.programDir());
    StationController controller(station);
    for (const auto &[key, value] :
         std::vector<std::pair<QString, QString>>{{"StartHour", "0"},
                                                  {"StartMinute", "0"},
                                                  {"EndHour", "23"},
                                                  {"EndMinute", "59"},
                                                  {"IntervalMinute", "10"}})
        profile.store(keys::Operation, key, value);
    profile.store(keys::Settings, "IP", "127.0.0.1");
    profile.store(keys::Settings, "IP-Port", QString::number(camera.port()));
    profile.store(keys::Settings, "RawFlg", "1");
    profile.store(keys::DataPath, "PathDataFile", profile.dataDir());

    bool ok = true;
    {
        Frm_AutoStart countdown(station, [](Frm_AutoStart::Outcome) {});
        countdown.show();
        clock.advance(3200); // a third of the way down
        QApplication::processEvents();
        ok = save(countdown, out, "auto-start.png") && ok;
        countdown.hide();
    }

    StationShell shell(station);
    station.state.setRecording(true); // as the countdown leaves it
    RecordingLoop loop(station);
    const QDateTime until = lastShot.addSecs(40);
    loop.stopWhen = [&] { return clock.now() >= until; };
    loop.run();
    frmMain *main = shell.mainWindow();
    frmOperation *panel = station.panel;
    QApplication::processEvents();
    // The main window keeps its fixed size.
    ok = write(withCaption(*main), out, "main-window.png") && ok;
    ok = write(panel->grab().toImage(), out, "panel.png") && ok;

    // Idle, so the menus are all there to see.
    panel->Command2_Click();
    QApplication::processEvents();
    const char *menuFiles[] = {"menu-file.png", "menu-settings.png", "menu-maintenance.png",
                               "menu-help.png"};
    const QMenu *menus[] = {main->mnuFile, main->mnuConfig, main->mnuMaintenance, main->mnuHelp};
    for (int i = 0; i < 4; ++i) {
        QMenu *m = const_cast<QMenu *>(menus[i]);
        m->ensurePolished();
        m->adjustSize();
        ok = write(m->grab().toImage(), out, menuFiles[i]) && ok;
    }
    {
        FrmSave dlg(station.values, main);
        dlg.show();
        ok = save(dlg, out, "save-settings.png") && ok;
    }
    {
        // As on a station with a USB serial adapter.
        station.device.availablePorts = [] {
            return std::vector<SerialPortChoice>{
                {"/dev/serial/by-id/usb-Prolific_Technology_Inc._USB-Serial_Controller-if00-port0",
                 "USB-Serial Controller Prolific, /dev/ttyUSB0"},
                {"/dev/ttyS0", ""},
                {"/dev/ttyUSB0", "USB-Serial Controller Prolific"}};
        };
        profile.store(keys::Communication, "PortDevice",
                      "/dev/serial/by-id/"
                      "usb-Prolific_Technology_Inc._USB-Serial_Controller-if00-port0");
        FrmComPort dlg(station, main);
        dlg.show();
        ok = save(dlg, out, "com-port.png") && ok;
    }
    {
        frmAbout dlg(prompter, main);
        dlg.show();
        ok = save(dlg, out, "about.png") && ok;
    }
    {
        Frm_massege warning;
        warning.show();
        ok = save(warning, out, "warning.png") && ok;
    }
    return ok ? 0 : 1;
}
