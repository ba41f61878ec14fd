#pragma once
// A whole station for a test: temporary profile (settings, program folder,
// data folder), virtual clock, scripted prompts, the real settings store,
// the station's controller, and the shell, which builds the windows when
// the station starts.

#include "recording/station_controller.h"
#include "scripted_prompter.h"
#include "settings/settings_store.h"
#include "shell/station_shell.h"
#include "station/station.h"
#include "temp_profile.h"
#include "virtual_clock.h"

#include <memory>

struct TestStation {
    explicit TestStation(QDateTime start = QDateTime(QDate(2005, 6, 3), QTime(8, 0, 0)))
        : clock(std::move(start))
    {
        settings = std::make_unique<SettingsStore>();
        station = std::make_unique<Station>(clock, prompter, *settings, profile.programDir(),
                                            profile.fallbackDir());
        controller = std::make_unique<StationController>(*station);
        shell = std::make_unique<StationShell>(*station);
    }

    // Opens the store afresh, as the next run of the program would.
    void reopenSettings()
    {
        shell.reset();
        controller.reset();
        station.reset();
        settings = std::make_unique<SettingsStore>();
        station = std::make_unique<Station>(clock, prompter, *settings, profile.programDir(),
                                            profile.fallbackDir());
        controller = std::make_unique<StationController>(*station);
        shell = std::make_unique<StationShell>(*station);
    }

    TempProfile profile; // first: points the store at the temporary folder
    VirtualClock clock;
    ScriptedPrompter prompter;
    std::unique_ptr<SettingsStore> settings;
    std::unique_ptr<Station> station;
    std::unique_ptr<StationController> controller;
    std::unique_ptr<StationShell> shell;
};
