/*
 * Builds a DiskReserve from the station's settings and connects it to the station's clock, log and
 * counters. Its callbacks hold a reference to the station, which must therefore outlive the
 * reserve. Reports start on the reserve's thread and are queued to the thread that owns
 * station.state.
 */
#include "archive/station_reserve.h"

#include "archive/disk_reserve.h"
#include "settings/settings_store.h"
#include "station/clock.h"
#include "station/station.h"
#include "store/disk_space.h"

#include <QMetaObject>

std::unique_ptr<DiskReserve> stationDiskReserve(Station &station)
{
    StoragePolicy policy = StoragePolicy::fromSettings(
        [&station](const keys::Key &key) { return station.settings.read(key); });
    // Copied now: the reserve's thread asks it while the UI thread runs on.
    DiskReserve::FreeBytes freeBytes = station.freeBytes;
    // Calling an empty std::function throws, so the volume's own figure stands in.
    if (!freeBytes)
        freeBytes = disk_space::volumeFreeBytes;
    DiskReserve::Seams seams{std::move(freeBytes), [&station] { return station.clock.now(); },
                             [&station](const ReserveEvent &event) {
                                 // The log and the state belong to the UI thread; this runs on the
                                 // reserve's.
                                 QMetaObject::invokeMethod(
                                     &station.state,
                                     [&station, event] {
                                         // `event` was captured by value, since the sweep has
                                         // moved on by the time this runs.
                                         station.writeErrorLog(event.line);
                                         // Warnings are logged but not counted. A partly deleted
                                         // day counts as an expiry, flagged by !event.whole, and
                                         // the time passed is that of the counting, not of the
                                         // deletion.
                                         if (event.kind == ReserveEvent::Kind::Expired)
                                             station.state.countExpiry(
                                                 event.day, event.reason == ExpiryReason::KeepDays,
                                                 !event.whole, event.files, event.bytes,
                                                 station.clock.now());
                                         else if (event.kind == ReserveEvent::Kind::Failed)
                                             station.state.countExpiryFailure();
                                     },
                                     Qt::QueuedConnection);
                             }};
    return std::make_unique<DiskReserve>(std::move(policy), std::move(seams));
}
