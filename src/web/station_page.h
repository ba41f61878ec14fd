#pragma once
// The read-only station page, served by the program on its own threads:
// "/" (the page), /api/status, /metrics, /pictures/yyyymmdd/<name>.jpg,
// /thumbs/yyyymmdd/<name>.jpg and /products/<name>. It reads only the
// snapshot the UI thread publishes after every change, so it answers while
// the UI thread is held by a pause or a transfer, and nothing it does waits
// for the UI thread: a slow or hostile client never delays a shot. Bounded:
// a few worker threads, small requests, read and write time-outs.

#include "web/web_access.h"

#include <QDateTime>
#include <QString>
#include <functional>
#include <memory>

struct Station;

class StationPage {
public:
    static constexpr int kWorkers = 16;
    static constexpr int kTimeoutSeconds = 5;

    explicit StationPage(Station &station);
    ~StationPage();
    StationPage(const StationPage &) = delete;
    StationPage &operator=(const StationPage &) = delete;

    // Starts the page as the Web settings say, logging its address; false
    // when it is switched off or cannot listen (logged), and the station
    // runs on without it. UI thread.
    bool start();
    // Listens on `options` (port 0: a free one). UI thread.
    bool start(const WebOptions &options);
    void stop();

    bool isRunning() const;
    int port() const;

    // The wall-clock time the page reports ages against; the system's by default.
    std::function<QDateTime()> now = [] { return QDateTime::currentDateTime(); };

private:
    struct Server;
    Station &station_;
    std::unique_ptr<Server> server_;
};
