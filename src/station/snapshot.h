#pragma once
// What the web page serves: a copy of the station state that the UI thread
// makes after every change and publishes here, to be read from any thread.
// A snapshot is never changed once published; readers keep theirs as long
// as they need it. The UI thread also stamps the board each time it handles
// events, so a reader can tell how long the UI thread has been held.

#include "station/station_state.h"

#include <QDateTime>
#include <QStringList>
#include <atomic>
#include <memory>
#include <mutex>

struct StationSnapshot {
    QDateTime taken; // station time when it was made
    RecordingState rec;
    StationControls controls;
    QString status;
    QString notRecordingReason; // empty unless the station is held idle
    QString frameCountText;
    QString dataFolder;
    std::vector<RecentPicture> recent; // newest first
    std::optional<qint64> freeBytes;
    QDate ledgerDay;
    QList<LedgerCell> ledger;
    StationCounters counters;
    QDateTime lastFiledAt;
    QStringList log; // oldest first
};

StationSnapshot snapshotOf(const StationState &state, const QDateTime &taken);

class SnapshotBoard {
public:
    SnapshotBoard();

    void publish(std::shared_ptr<const StationSnapshot> snapshot);
    // Never null: an empty snapshot until the first publish.
    std::shared_ptr<const StationSnapshot> current() const;

    // UI thread: it is handling events now.
    void stampEvents();
    // Any thread: milliseconds since the last stamp (steady clock).
    qint64 msSinceEvents() const;

private:
    mutable std::mutex mutex_;
    std::shared_ptr<const StationSnapshot> current_;
    std::atomic<qint64> lastEventsMs_;
};
