#pragma once
// A whole station for a test: temporary profile (settings, program folder,
// data folder), virtual clock, scripted prompts, the real settings store.

#include "app/station.h"
#include "scripted_prompter.h"
#include "settings/settings_store.h"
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
    }

    // Opens the store afresh, as the next run of the program would.
    void reopenSettings()
    {
        station.reset();
        settings = std::make_unique<SettingsStore>();
        station = std::make_unique<Station>(clock, prompter, *settings, profile.programDir(),
                                            profile.fallbackDir());
    }

    TempProfile profile; // first: points the store at the temporary folder
    VirtualClock clock;
    ScriptedPrompter prompter;
    std::unique_ptr<SettingsStore> settings;
    std::unique_ptr<Station> station;
};
