#pragma once
// The disk reserve as the station runs it: its policy from the Storage
// settings, free space from the data folder's volume (or the station's own
// source), its log lines and counts handed to the UI thread.

#include <memory>

struct Station;
class DiskReserve;

std::unique_ptr<DiskReserve> stationDiskReserve(Station &station);
