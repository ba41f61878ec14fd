/*
 * Chooses the folder the program writes to by creating a trial file in the executable's folder,
 * with the per-user data folder as the fallback.
 */
#include "shell/program_folder.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QStandardPaths>

namespace {
bool canWriteIn(const QString &folder)
{
    // The empty name is tested by itself because QDir would take it for the current directory.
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
} // namespace

QString resolveProgramFolder(const QString &executableFolder, const QString &fallbackFolder)
{
    if (canWriteIn(executableFolder))
        return executableFolder;
    // The fallback is created if needed but not probed; its path is returned either way.
    QDir().mkpath(fallbackFolder);
    return fallbackFolder;
}

QString defaultProgramFolder()
{
    return resolveProgramFolder(QCoreApplication::applicationDirPath(), fallbackProgramFolder());
}

QString fallbackProgramFolder()
{
    return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
}
