#pragma once
// The disk reserve as the station runs it: its policy from the Storage
// settings, free space from the data folder's volume (or the station's own
// source, as it is when the reserve is made), its log lines and counts
// handed to the UI thread. The archive is off until someone calls
// setArchive() on the result.

#include <memory>

struct Station;
class DiskReserve;

std::unique_ptr<DiskReserve> stationDiskReserve(Station &station);
