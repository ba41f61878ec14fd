#pragma once
// The read-only station page, served by the program on its own threads:
// "/" (the page, its style and scripts), /api/status, /metrics,
// /pictures/yyyymmdd/<name>.jpg, /thumbs/yyyymmdd/<name>.jpg,
// /products/<name>, and the past days: /days, /days/yyyymmdd and
// /days/yyyymmdd.zip. It reads only the snapshot the UI thread publishes
// after every change and the files on disk, so it answers while the UI
// thread is held by a pause or a transfer, and nothing it does waits for
// the UI thread: a slow or hostile client never delays a shot.

#include "web/http_server.h"
#include "web/web_access.h"

#include <QDateTime>
#include <QString>
#include <functional>
#include <memory>

class QTimer;
struct Station;

class StationPage {
public:
    explicit StationPage(Station &station);
    ~StationPage();
    StationPage(const StationPage &) = delete;
    StationPage &operator=(const StationPage &) = delete;

    // Starts the page as the Web settings say, logging its address; false
    // when it is switched off or cannot listen (logged), and the station
    // runs on without it. A port that is taken is tried again every
    // `retryMs` until it is free. UI thread.
    bool start();
    // Listens on `options` (port 0: a free one). UI thread.
    bool start(const WebOptions &options);
    void stop();

    bool isRunning() const;
    int port() const;
    // "http://127.0.0.1:8180/" while it listens.
    QString url() const;

    // The wall-clock time the page reports ages against; the system's by default.
    std::function<QDateTime()> now = [] { return QDateTime::currentDateTime(); };
    HttpLimits limits;
    int retryMs = 60 * 1000;

private:
    struct Server;
    void retryLater(const WebOptions &options);

    Station &station_;
    std::unique_ptr<Server> server_;
    std::unique_ptr<QTimer> retry_;
    QString lastError_;
};
