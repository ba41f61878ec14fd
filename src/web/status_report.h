#pragma once
// What the station page reports, made from a snapshot on the server's
// thread: the JSON of /api/status, which the page renders, and the
// Prometheus text of /metrics.

#include "station/snapshot.h"

#include <QByteArray>
#include <QDateTime>
#include <QJsonArray>

namespace status_report {

// The next due minute from `now` on: this minute while it is due and not
// yet settled in the ledger, else the next one of the window, tomorrow's
// first when today's are over. Invalid while recording is off.
QDateTime nextDue(const StationSnapshot &s, const QDateTime &now);

// The day's ledger strip of the status: a cell for every due minute of the
// window. It changes only with the snapshot and with now's minute, so a
// server answering many clients can make it once for both and keep it.
QJsonArray ledgerStrip(const StationSnapshot &s, const QDateTime &now);

// `uiMs`: milliseconds since the UI thread last handled events. `strip`:
// ledgerStrip(s, now), when it is already made.
QByteArray statusJson(const StationSnapshot &s, const QDateTime &now, qint64 uiMs,
                      const QJsonArray *strip = nullptr);
QByteArray metricsText(const StationSnapshot &s, const QDateTime &now, qint64 uiMs);

} // namespace status_report
