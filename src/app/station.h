#pragma once
// One Station per program run: the module-wide values of the station, the
// seams to the world, and the windows. Created in main(); a test builds a
// fresh one. Windows and routines take it by reference instead of globals.

#include "camera/camera_http.h"
#include "device/device_link.h"
#include "panel/recording_state.h"
#include "settings/module_values.h"
#include "shell/error_log.h"
#include "store/image_store_state.h"
#include "store/thumbnail_list.h"

#include <QPointer>
#include <QString>
#include <functional>

class Clock;
class Prompter;
class SettingsStore;
class frmMain;
class frmOperation;

struct SunWindow {
    QString sunriseWindow; // sunrise - 60 min, e.g. "3:30:00"; empty when none
    QString sunsetWindow;  // sunset + 60 min
};

struct Station {
    // `fallbackFolder` takes the log and the live picture when the program's
    // folder fails while the station runs.
    Station(Clock &clock, Prompter &prompter, SettingsStore &settings, QString programFolder,
            QString fallbackFolder = {})
        : clock(clock), prompter(prompter), settings(settings),
          log(clock, std::move(programFolder), std::move(fallbackFolder))
    {
    }

    Clock &clock;
    Prompter &prompter;
    SettingsStore &settings;
    ErrorLog log; // also knows the program's folder, which holds ERROR.LOG and full.jpg

    ModuleValues values;
    RecordingState rec;
    ImageStoreState store;
    ThumbnailList thumbs;
    DownloadOptions download; // time-outs of every picture transfer
    SunWindow sun;
    DeviceLink device;     // serial port, send buffer, origin angle of the shading device
    bool autoFlag = false; // the hidden "Auto" box's flag
    // Nobody at the station (offscreen, --unattended): prompts answer
    // themselves, and a missing data folder is not asked for.
    bool unattended = false;
    QString dataFolderForRun; // --data: used instead of the stored folder, not stored
    bool ending = false;      // the main window has closed: the loop ends

    QPointer<frmMain> main;
    QPointer<frmOperation> panel;
    // Called after the device settings dialog wrote a new time zone and
    // position into values: the panel shows them as if typed.
    std::function<void()> siteChanged;

    const QString &programFolder() const { return log.folder(); }

    void writeErrorLog(const QString &message, bool showOnStatusLine = false)
    {
        log.writeErrorLog(message, showOnStatusLine);
    }
};
