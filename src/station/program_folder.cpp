/*
 * Picks the folder for the station's files by trying to write there. defaultProgramFolder builds
 * the preferred and the fallback path, each with the station's subfolder if one is named, and
 * resolveProgramFolder chooses between them.
 */
#include "station/program_folder.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QStandardPaths>

namespace {
bool canWriteIn(const QString &folder)
{
    // QDir takes an empty path as the current directory, so without this test the probe would land
    // there.
    if (folder.isEmpty() || !QDir(folder).exists())
        return false;
    // Ask the file system itself: permission bits do not tell about
    // read-only mounts or ACLs.
    QFile probe(QDir(folder).filePath(QStringLiteral(".tarvel-write-probe")));
    if (!probe.open(QIODevice::WriteOnly))
        return false;
    probe.close();
    probe.remove();
    return true;
}

QString withStation(const QString &folder, const QString &station)
{
    return station.isEmpty() ? folder : QDir(folder).filePath(station);
}
} // namespace

QString userStateFolder(const QString &xdgStateHome, const QString &home)
{
    // An unset variable is an empty string, which is not absolute, so with home /home/u the result
    // is /home/u/.local/state/Tarvel.
    const QString base = QDir::isAbsolutePath(xdgStateHome)
                             ? xdgStateHome
                             : QDir(home).filePath(QStringLiteral(".local/state"));
    return QDir::cleanPath(QDir(base).filePath(QStringLiteral("Tarvel")));
}

QString resolveProgramFolder(const QString &preferred, const QString &fallback)
{
    if (!preferred.isEmpty())
        QDir().mkpath(preferred);
    if (canWriteIn(preferred))
        return preferred;
    // The fallback is returned without a probe; a failure there shows up only when something is
    // written.
    QDir().mkpath(fallback);
    return fallback;
}

QString defaultProgramFolder(const QString &station)
{
#if defined(Q_OS_WIN) || defined(Q_OS_DARWIN)
    const QString preferred = QCoreApplication::applicationDirPath();
#else
    const QString preferred =
        userStateFolder(qEnvironmentVariable("XDG_STATE_HOME"), QDir::homePath());
#endif
    return resolveProgramFolder(withStation(preferred, station), fallbackProgramFolder(station));
}

QString fallbackProgramFolder(const QString &station)
{
    return withStation(QStandardPaths::writableLocation(QStandardPaths::AppDataLocation), station);
}
