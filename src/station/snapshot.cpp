/*
 * Copies the station state into one value and shares the latest copy between threads. publish and
 * current only swap or copy a pointer under the mutex, so neither waits while a snapshot is being
 * built or read. A separate stamp tells how long ago events were last handled.
 */
#include "station/snapshot.h"

#include <chrono>

namespace {
qint64 steadyMs()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}
} // namespace

StationSnapshot snapshotOf(const StationState &state, const QDateTime &taken)
{
    StationSnapshot s;
    s.taken = taken;
    s.rec = state.rec();
    s.controls = state.controls();
    s.status = state.status();
    s.notRecordingReason = state.notRecordingReason();
    s.frameCountText = state.frameCountText();
    s.dataFolder = state.dataFolder();
    s.recent = state.recent();
    s.freeBytes = state.freeBytes();
    s.ledgerDay = state.ledgerDay();
    s.ledger = state.ledger();
    s.counters = state.counters();
    s.lastFiledAt = state.lastFiledAt();
    s.log = state.recentLog();
    return s;
}

// Starts with an empty snapshot, so current() has something to return before the first publish,
// and with a fresh stamp.
SnapshotBoard::SnapshotBoard()
    : current_(std::make_shared<const StationSnapshot>()), lastEventsMs_(steadyMs())
{
}

void SnapshotBoard::publish(std::shared_ptr<const StationSnapshot> snapshot)
{
    std::shared_ptr<const StationSnapshot> old;
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        old = std::exchange(current_, std::move(snapshot));
    }
    // The old one goes outside the lock; a reader may still hold it.
}

std::shared_ptr<const StationSnapshot> SnapshotBoard::current() const
{
    const std::lock_guard<std::mutex> lock(mutex_);
    // The returned pointer shares ownership, so a reader's snapshot stays alive after publish
    // replaces it.
    return current_;
}

void SnapshotBoard::stampEvents()
{
    // Relaxed order is enough because the stamp stands alone and guards no other data.
    lastEventsMs_.store(steadyMs(), std::memory_order_relaxed);
}

qint64 SnapshotBoard::msSinceEvents() const
{
    return steadyMs() - lastEventsMs_.load(std::memory_order_relaxed);
}
