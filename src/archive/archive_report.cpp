/*
 * Renders the archive's figures as metrics text and as a JSON object, and holds the one pointer
 * through which the station page reaches the running archive. publish sets that pointer and
 * current takes a copy of the figures through it, both under the same lock. The two formatting
 * functions work on such a copy alone, so they need no lock.
 */
#include "archive/archive_report.h"

#include "archive/archive_errors.h"

#include <QJsonArray>
#include <atomic>
#include <mutex>

namespace archive_report {
namespace {

std::mutex board;
const Archiver *published = nullptr;

// The default of six significant digits would turn 1234567890 bytes into 1.23457e+09; with 15 it
// is written in full.
QByteArray number(double v)
{
    return QByteArray::number(v, 'g', 15);
}

void metric(QByteArray &out, const char *name, const char *type, const char *help)
{
    out += QByteArray("# HELP ") + name + ' ' + help + '\n';
    out += QByteArray("# TYPE ") + name + ' ' + type + '\n';
}

} // namespace

// Waits for a running current() to finish, so once publish(nullptr) has returned no reader is
// still inside the old archive and it can be destroyed.
void publish(const Archiver *archiver)
{
    const std::lock_guard lock(board);
    published = archiver;
}

// The lock is held while figures() runs, which takes the archive's own mutex. Code holding that
// mutex must therefore not call into here, or the two locks could wait for each other.
ArchiveFigures current()
{
    const std::lock_guard lock(board);
    return published ? published->figures() : ArchiveFigures{};
}

QByteArray metricLines(const ArchiveFigures &f)
{
    QByteArray out;
    // A station without an archive has no archive figures.
    if (!f.on)
        return out;
    metric(out, "tarvel_archive_queue_files", "gauge", "Files waiting for the archive.");
    out += "tarvel_archive_queue_files " + number(double(f.queuedFiles)) + '\n';
    metric(out, "tarvel_archive_queue_bytes", "gauge", "Bytes waiting for the archive.");
    out += "tarvel_archive_queue_bytes " + number(double(f.queuedBytes)) + '\n';
    metric(out, "tarvel_archive_oldest_queued_seconds", "gauge",
           "Age of the oldest file waiting for the archive, in seconds.");
    out += "tarvel_archive_oldest_queued_seconds " + number(f.oldestQueuedSeconds) + '\n';
    metric(out, "tarvel_archive_uploaded_files_total", "counter",
           "Files the archive confirmed since the program started.");
    out += "tarvel_archive_uploaded_files_total " + number(double(f.uploadedFiles)) + '\n';
    metric(out, "tarvel_archive_uploaded_bytes_total", "counter",
           "Bytes the archive confirmed since the program started.");
    out += "tarvel_archive_uploaded_bytes_total " + number(double(f.uploadedBytes)) + '\n';
    metric(out, "tarvel_archive_failures_total", "counter",
           "Failed archive requests since the program started, by reason.");
    // One sample per reason met so far; before the first failure only the HELP and TYPE lines
    // stand.
    for (const auto &[reason, count] : f.failures)
        out += "tarvel_archive_failures_total{reason=\"" + reason.toLatin1() + "\"} " +
               number(double(count)) + '\n';
    return out;
}

// With the archive off the object is just {"on": false}; readers must not count on the other
// fields.
QJsonObject statusFields(const ArchiveFigures &f)
{
    QJsonObject o;
    o[QStringLiteral("on")] = f.on;
    if (!f.on)
        return o;
    o[QStringLiteral("endpoint")] = f.endpoint;
    o[QStringLiteral("bucket")] = f.bucket;
    o[QStringLiteral("station")] = f.station;
    o[QStringLiteral("queuedFiles")] = double(f.queuedFiles);
    o[QStringLiteral("queuedBytes")] = double(f.queuedBytes);
    o[QStringLiteral("oldestQueuedSeconds")] = f.oldestQueuedSeconds;
    o[QStringLiteral("uploadedFiles")] = double(f.uploadedFiles);
    o[QStringLiteral("uploadedBytes")] = double(f.uploadedBytes);
    QJsonObject failures;
    for (const auto &[reason, count] : f.failures)
        failures[reason] = double(count);
    o[QStringLiteral("failures")] = failures;
    // An empty error and a missing upload time become JSON null, so "none yet" is not mistaken for
    // a text.
    o[QStringLiteral("lastError")] = f.lastError.isEmpty() ? QJsonValue() : QJsonValue(f.lastError);
    o[QStringLiteral("lastUpload")] =
        f.lastUploadAt.isValid() ? QJsonValue(f.lastUploadAt.toString(Qt::ISODate)) : QJsonValue();
    return o;
}

} // namespace archive_report
