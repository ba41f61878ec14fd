#pragma once

#include <QString>

// The folder for ERROR.LOG and full.jpg. On Linux and other freedesktop
// systems it is the per-user state folder, so a rebuild or a reinstall never
// takes the station's log with it; on Windows and macOS the executable's
// folder. When the preferred folder cannot be written, the per-user
// application data folder.

// $XDG_STATE_HOME/Tarvel, or ~/.local/state/Tarvel when the variable is
// unset or not an absolute path (which the XDG rules say to ignore).
QString userStateFolder(const QString &xdgStateHome, const QString &home);

// Creates `preferred` if needed and returns it when it can be written,
// otherwise creates and returns `fallback`.
QString resolveProgramFolder(const QString &preferred, const QString &fallback);

// `station` names a second station (its settings file's base name): its
// files go into a folder of that name inside the usual one.
QString defaultProgramFolder(const QString &station = QString());

// Where the log and the live picture go when the program's folder fails
// while the station runs: the per-user application data folder.
QString fallbackProgramFolder(const QString &station = QString());
