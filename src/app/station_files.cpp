#include "app/station_files.h"

#include "station/program_folder.h"

#include <QCoreApplication>
#include <QDir>

#include <cstdio>

std::optional<StationFiles> openStationFiles(const CommandLine &options, const char *program)
{
    StationFiles files;
    files.settings = options.configFile.isEmpty()
                         ? std::make_unique<SettingsStore>()
                         : std::make_unique<SettingsStore>(options.configFile);
    storeCameraAddress(options, *files.settings);
    files.programFolder = defaultProgramFolder(stationName(options));
    files.fallbackFolder = fallbackProgramFolder(stationName(options));
    // Two stations on one folder would overwrite each other's live picture
    // between its fetch and its filing (a login entry and the service both
    // enabled, say); both programs share the lock. A lock left by a crashed
    // station is taken over.
    files.lock = std::make_unique<QLockFile>(
        QDir(files.programFolder).filePath(QStringLiteral("tarvel.lock")));
    files.lock->setStaleLockTime(0);
    if (!files.lock->tryLock(0)) {
        std::fprintf(stderr, "%s: another station already runs with %s\n", program,
                     qPrintable(files.programFolder));
        return std::nullopt;
    }
    return files;
}

QString journalBanner(const char *program)
{
    return QString::fromLatin1(program) + QLatin1Char(' ') + QCoreApplication::applicationVersion();
}
