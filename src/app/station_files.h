#pragma once
// What both programs open before the station is built: the settings file
// (with a camera address from the command line stored in it), the program's
// own folder, and the lock that keeps a second station off that folder.

#include "app/command_line.h"
#include "settings/settings_store.h"

#include <QLockFile>
#include <QString>
#include <memory>

struct StationFiles {
    std::unique_ptr<SettingsStore> settings;
    QString programFolder;
    QString fallbackFolder;
    std::unique_ptr<QLockFile> lock;
};

// Empty, with the reason on standard error, when another station already
// runs with the same folder.
std::optional<StationFiles> openStationFiles(const CommandLine &options, const char *program);

// The journal's line at start and at the end: the program's name and version.
QString journalBanner(const char *program);
