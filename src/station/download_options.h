#pragma once
// The time-outs of every picture transfer, held by the station.

struct DownloadOptions {
    int connectTimeoutMs = 5000; // a camera that is off the network
    int totalTimeoutMs = 30000;  // a camera that accepts and then stalls
};
