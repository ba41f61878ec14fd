#pragma once
// The station's command line: --help, --version, --unattended, --config FILE,
// --data DIR and --camera ADDRESS. Help and version are answered before any window exists,
// so a headless station answers them too.

#include <QString>

class QCommandLineParser;
class SettingsStore;

struct CommandLine {
    bool unattended = false;
    QString configFile; // absolute; empty: the per-user settings store
    QString dataFolder; // absolute; empty: the stored data folder
    QString camera;     // ADDRESS or ADDRESS:PORT; empty: the stored address
};

// Adds --help, --version and the station's options, with a description that
// says where every file goes.
void addStationOptions(QCommandLineParser &parser);
CommandLine readStationOptions(const QCommandLineParser &parser);
// --camera into the settings file, so that it is the address from now on.
void storeCameraAddress(const CommandLine &options, SettingsStore &settings);

// The arguments ask for help or the version only.
bool asksForHelpOrVersion(int argc, char **argv);
// The arguments ask for --archive-check: no window, no recording.
bool asksForArchiveCheck(int argc, char **argv);

// The name of a second station's own folder for ERROR.LOG and full.jpg: the
// base name of its settings file; empty for the usual settings.
QString stationName(const CommandLine &options);
