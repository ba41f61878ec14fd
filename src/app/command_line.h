#pragma once
// The station's command line: --help, --version, --unattended, --config FILE
// and --data DIR. Help and version are answered before any window exists,
// so a headless station answers them too.

#include <QString>

class QCommandLineParser;

struct CommandLine {
    bool unattended = false;
    QString configFile; // absolute; empty: the per-user settings store
    QString dataFolder; // absolute; empty: the stored data folder
};

// Adds --help, --version and the station's options, with a description that
// says where every file goes.
void addStationOptions(QCommandLineParser &parser);
CommandLine readStationOptions(const QCommandLineParser &parser);

// The arguments ask for help or the version only.
bool asksForHelpOrVersion(int argc, char **argv);
// The arguments ask for --archive-check: no window, no recording.
bool asksForArchiveCheck(int argc, char **argv);

// The name of a second station's own folder for ERROR.LOG and full.jpg: the
// base name of its settings file; empty for the usual settings.
QString stationName(const CommandLine &options);
