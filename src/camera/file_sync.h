#pragma once
// The file check of a download run: before a recorded picture is fetched,
// is a file of that name already in today's day folder? SchFile lists the
// files matching a path whose last segment is a name or a pattern ("*", "?");
// Sync_file asks it about one name in the current day folder.
//
// The sync timer is the panel's dormant periodic check: set up at start,
// left off, and nothing switches it on.

#include "station/clock.h"

#include <QString>
#include <memory>
#include <vector>

struct Station;

namespace file_sync {

constexpr int kMaxEntries = 1000;

struct FileSearch {
    std::vector<QString> paths; // folder part + file name, at most kMaxEntries
    int lastIndex = -1;         // -1: nothing matched
    bool complete = false;      // the listing ran to its end
};

// Lists the files (read-only, hidden and system included; no folders) that
// match `path`. A path ending in a separator lists every file of its folder;
// a path without a separator, or more than kMaxEntries matches, leaves the
// search incomplete (the overflow is shown on the status line). Pending
// events run once before the listing.
FileSearch SchFile(Station &station, const QString &path);

// True when the current day folder holds a file named `name`; False when it
// does not, and when the search was incomplete (then the status line says so,
// and the caller fetches the picture).
bool Sync_file(Station &station, const QString &name);

// Tim_sync with its tick count and sync-due flag.
struct SyncTimer {
    static constexpr int kIntervalMs = 10000;
    static constexpr qint16 kDueTicks = 180; // 30 minutes of 10 s ticks

    SyncTimer() = default;
    SyncTimer(const SyncTimer &) = delete; // the tick is bound to this object
    SyncTimer &operator=(const SyncTimer &) = delete;

    // Interval 10 000 ms, off, count 0, flag False.
    void setUp(Clock &clock, QObject *parent = nullptr);
    void Tim_sync_Timer();

    std::unique_ptr<ClockTimer> Tim_sync;
    qint16 tickCount = 0;
    bool syncDue = false;
};

} // namespace file_sync
