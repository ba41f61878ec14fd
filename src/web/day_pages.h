#pragma once
// Every past day on the station page: the day index (/days, newest first)
// and a day's page (/days/yyyymmdd), both plain HTML made from the data
// folder, and the list of files a day's ZIP holds. Only day folders and
// ledgers the station itself names are read.

#include "web/zip_stream.h"

#include <QByteArray>
#include <QDate>
#include <QString>
#include <optional>
#include <utility>
#include <vector>

namespace day_pages {

struct DaySummary {
    QDate day;
    int filed = 0, failed = 0, missed = 0;
    bool hasLedger = false;
    bool hasKeogram = false;
    int firstMinute = -1, lastMinute = -1; // of the ledger's rows
};

// Days with a picture folder or a ledger, newest first.
std::vector<DaySummary> days(const QString &dataFolder);
DaySummary summaryOf(const QString &dataFolder, const QDate &day);

QByteArray indexHtml(const QString &dataFolder);
// Empty when the day has neither pictures nor a ledger. `window`: the
// recording window's first and end minute, for the keogram's time axis,
// when it is known (today's); else the ledger's first and last rows give it.
QByteArray dayHtml(const QString &dataFolder, const QDate &day,
                   std::optional<std::pair<int, int>> window = std::nullopt);

// The day's filed pictures (raw copies, and edit copies whose raw copy is
// not kept) and its ledger, as yyyymmdd/<name>, Edit/yyyymmdd/<name> and
// ledger/yyyymmdd.csv. Links out of the data folder are left out.
std::vector<ZipStream::Entry> zipEntries(const QString &dataFolder, const QDate &day);

// HTML's five special characters as entities.
QString escaped(const QString &text);

} // namespace day_pages
