#pragma once
// The archive's figures as the station page shows them: lines for /metrics
// and an object for /api/status. The running archive publishes its figures
// here; without one the archive reads as off.

#include "archive/archiver.h"

#include <QByteArray>
#include <QJsonObject>
#include <memory>

namespace archive_report {

// The archive whose figures are reported; null: off. Set by the program
// once its archive runs, cleared before it goes.
void publish(const Archiver *archiver);
ArchiveFigures current();

// Nothing while the archive is off.
QByteArray metricLines(const ArchiveFigures &f);
QJsonObject statusFields(const ArchiveFigures &f);

} // namespace archive_report
