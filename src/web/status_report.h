#pragma once
// What the station page reports, made from a snapshot on the server's
// thread: the JSON of /api/status, which the page renders, and the
// Prometheus text of /metrics.

#include "station/snapshot.h"

#include <QByteArray>
#include <QDateTime>

namespace status_report {

// The next due minute from `now` on: this minute while it is due and not
// yet settled in the ledger, else the next one of the window, tomorrow's
// first when today's are over. Invalid while recording is off.
QDateTime nextDue(const StationSnapshot &s, const QDateTime &now);

// `uiMs`: milliseconds since the UI thread last handled events.
QByteArray statusJson(const StationSnapshot &s, const QDateTime &now, qint64 uiMs);
QByteArray metricsText(const StationSnapshot &s, const QDateTime &now, qint64 uiMs);

} // namespace status_report
