#pragma once
// One Station per program run: the module-wide values of the station, its
// state (which the windows and the web page follow), the seams to the world,
// and the windows. Created in main(); a test builds a fresh one. Every other
// folder takes it by reference instead of globals; it includes nothing from
// them.

#include "settings/module_values.h"
#include "station/device_link.h"
#include "station/download_options.h"
#include "station/error_log.h"
#include "station/image_store_state.h"
#include "station/snapshot.h"
#include "station/station_state.h"
#include "station/thumbnail_list.h"

#include <QPointer>
#include <QString>
#include <functional>
#include <optional>

class Clock;
class Prompter;
class SettingsStore;
class StationController;
class StationWindows;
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
            QString fallbackFolder = {});
    Station(const Station &) = delete;
    Station &operator=(const Station &) = delete;

    Clock &clock;
    Prompter &prompter;
    SettingsStore &settings;
    StationState state;
    const RecordingState &rec; // state.rec(): read here, changed through state
    ErrorLog log; // also knows the program's folder, which holds ERROR.LOG and full.jpg
    // What the web page reads: a snapshot of state after each change.
    SnapshotBoard snapshots;

    ModuleValues values;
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
    // Where the free space of the data folder comes from; empty: its volume.
    std::function<std::optional<qint64>(const QString &path)> freeBytes;
    // How wide the thumbnail windows show their pictures; the main window
    // keeps it, small images are made at least that wide.
    int thumbnailWidth = 0;

    StationWindows *windows = nullptr; // the shell's, while it is there
    // Arms, disarms and loads the settings (recording/); registers itself.
    // Without one the engine runs on what a caller put into the state.
    StationController *controller = nullptr;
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
