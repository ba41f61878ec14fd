#pragma once

#include <QString>

// The folder for ERROR.LOG and full.jpg: the executable's folder, or the
// per-user application data folder when that one is not writable (an
// installed copy), so an installed station still logs and captures.
QString resolveProgramFolder(const QString &executableFolder, const QString &fallbackFolder);
QString defaultProgramFolder();
// Where the log and the live picture go when the program's folder fails
// while the station runs: the per-user application data folder.
QString fallbackProgramFolder();
