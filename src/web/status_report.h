#pragma once
// What the station page reports, made from a snapshot on the server's
// thread: the JSON of /api/status, which the page renders, and the
// Prometheus text of /metrics.

#include "archive/archiver.h"
#include "station/snapshot.h"

#include <QByteArray>
#include <QDateTime>
#include <QJsonArray>
#include <optional>
#include <vector>

namespace status_report {

// Why the station is not recording as it should; the status card turns red
// with each one's text. Every reason is one row of a table in
// status_report.cpp: a key (a metric label too), and a check of the
// snapshot that gives the text when the reason holds.
struct Trouble {
    QString key;
    QString text;
};
struct TroubleCheck {
    const char *key;
    std::optional<QString> (*check)(const StationSnapshot &s, const QDateTime &now);
};
const std::vector<TroubleCheck> &troubleChecks();
std::vector<Trouble> troubles(const StationSnapshot &s, const QDateTime &now);

// The archive is behind: its oldest queued file waited longer than this,
// or its last request failed and nothing has succeeded since.
constexpr double kArchiveBehindSeconds = 30 * 60;
std::optional<QString> archiveBehind(const ArchiveFigures &f);

// A time as the status gives it: ISO 8601 with the zone's offset.
QString isoTime(const QDateTime &at);

// The next due minute from `now` on: this minute while it is due and not
// yet settled in the ledger, else the next one of the window, tomorrow's
// first when today's are over. Invalid while recording is off.
QDateTime nextDue(const StationSnapshot &s, const QDateTime &now);

// The day's ledger strip of the status: a cell for every due minute of the
// window. It changes only with the snapshot and with now's minute, so a
// server answering many clients can make it once for both and keep it.
QJsonArray ledgerStrip(const StationSnapshot &s, const QDateTime &now);

// `uiMs`: milliseconds since the UI thread last handled events. `strip`:
// ledgerStrip(s, now), when it is already made. `page`: where the page is.
QByteArray statusJson(const StationSnapshot &s, const QDateTime &now, qint64 uiMs,
                      const QJsonArray *strip = nullptr, const QString &page = {});

// The families of /metrics, in the order they are written. Each is one
// entry of the list metricFamilies() builds: a name by Prometheus' rules
// (a unit suffix, _total for counters), its type and help, and samples.
struct MetricSample {
    QByteArray labels; // `outcome="filed"`, or empty
    double value = 0;
};
struct MetricFamily {
    QByteArray name, type, help;
    std::vector<MetricSample> samples;
};
std::vector<MetricFamily> metricFamilies(const StationSnapshot &s, const QDateTime &now,
                                         qint64 uiMs);
QByteArray metricsText(const StationSnapshot &s, const QDateTime &now, qint64 uiMs);

} // namespace status_report
