#pragma once
// The station's uploader: a queue of files for the archive and its own
// worker threads (Archive/Connections), so no shot ever waits for the
// network. The UI thread only hands in what it filed; the workers read the
// files, upload them, check the ETag against the local MD5 and record each
// confirmed object in the journal.
//
//   start:       reconcile, then the workers take the queue
//   reconcile:   at start and every 5 minutes: every archivable file on disk
//                that the journal does not confirm is queued, the newest
//                picture first, then the backlog oldest first; multipart
//                uploads left open by an earlier run are aborted
//   an upload:   PUT with Content-MD5 and the body's SHA-256 (multipart in
//                8 MB parts over 32 MB), ETag == MD5, a journal line;
//                latest.json follows the newest picture
//   a failure:   the file stays queued; the workers wait 5 s to 10 min
//                (with jitter) and try again; the reason is logged once
//                per streak
//   end of day:  the day's manifest, and a reconciliation once its ledger
//                and products have settled
//
// Log lines are handed to the UI thread through its event loop.

#include "archive/archive_config.h"
#include "archive/archive_journal.h"
#include "archive/archive_keys.h"

#include <QDateTime>
#include <QObject>
#include <QString>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

// The archive's figures for the page, /api/status and /metrics.
struct ArchiveFigures {
    bool on = false;
    QString endpoint;
    QString bucket;
    QString station;
    qint64 queuedFiles = 0;
    qint64 queuedBytes = 0;
    double oldestQueuedSeconds = 0; // age of the oldest queued file; 0 when none
    qint64 uploadedFiles = 0;
    qint64 uploadedBytes = 0;
    std::map<QString, qint64> failures; // by reason label
    QString lastError;                  // the last failure's log line; empty after a success
    QDateTime lastUploadAt;             // UTC
};

class Archiver {
public:
    struct Context {
        ArchiveConfig config;
        QString dataFolder;
        // Log lines, called on the thread that made the Archiver.
        std::function<void(const QString &)> log;
        // Milliseconds of a monotonic clock: back-off and reconciliation.
        std::function<qint64()> nowMs;
        // The time requests are signed with (the system's UTC time).
        std::function<QDateTime()> signingTime;
        int reconcileEveryMs = 5 * 60 * 1000;
        // A file that changed within this many ms is still being written
        // (the day's ledger, a product); pictures are filed whole.
        int settleMs = 60 * 1000;
    };

    explicit Archiver(Context context);
    ~Archiver(); // stops the transfers under way within a second

    void start();

    // A capture was filed; `path` is the copy the shot left (raw or edit).
    void pictureFiled(const QString &path, const QDateTime &due, double cloudPercent,
                      const QString &stationState);
    // The day's window is over: its ledger, products and manifest go up.
    void windowEnded(const QDate &day);
    // Reconcile on the next chance.
    void reconcileSoon();
    // Forget the back-off and try now (new settings, a test).
    void retryNow();
    // New settings: the next request uses them.
    void setConfig(const ArchiveConfig &config);

    ArchiveFigures figures() const;
    // Files queued and being uploaded.
    int pending() const;
    const ArchiveConfig &config() const { return ctx_.config; }

    static constexpr qint64 kMultipartOver = 32LL * 1024 * 1024;
    static constexpr qint64 kPartBytes = 8LL * 1024 * 1024;

private:
    struct Item {
        enum Kind { File, Manifest, Latest } kind = File;
        archive_keys::File file;
        qint64 bytes = 0;
        QDateTime modified;
        qint64 ticket = 0; // when it was taken
    };
    struct Result {
        bool ok = false;
        bool drop = false; // nothing to upload any more (the file is gone)
        s3::Reply reply;
        QDateTime sentAt;
        QString localError;
    };
    class Worker;

    void serve(int index);
    bool takeItem(Item &item, bool &reconcileNow, std::unique_lock<std::mutex> &lock);
    void reconcile(Worker &worker);
    Result upload(Worker &worker, const Item &item);
    Result uploadFile(Worker &worker, const Item &item);
    Result uploadMultipart(Worker &worker, const Item &item, const QString &path, qint64 size);
    Result uploadManifest(Worker &worker, const QDate &day);
    Result uploadLatest(Worker &worker);
    void succeeded(const Item &item);
    void failed(const Item &item, const Result &result);
    void queueLocked(Item item, bool front);
    bool queuedLocked(const QString &key) const;
    bool dayBusyLocked(const QDate &day) const;
    void log(const QString &line);
    void logUnreadable(const QString &path, const QString &line);
    qint64 now() const;
    bool insideDataFolder(const QString &path) const;

    Context ctx_;
    archive_journal::Journal journal_;
    QObject relay_; // on the creating thread: log lines go through its events
    std::atomic<bool> stop_{false};

    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<Item> queue_;
    std::set<QString> queuedKeys_;
    std::map<QString, std::pair<qint64, QDateTime>> inFlight_; // key -> bytes, modified
    std::set<QString> unreadable_;                             // said once each
    // Past days whose pictures were all confirmed, with their folders' times
    // then; only the reconciling worker uses it.
    std::map<QDate, std::pair<QDateTime, QDateTime>> completeDays_;
    std::multiset<QDate> inFlightDays_;
    int working_ = 0;           // items being uploaded
    std::set<QDate> endedDays_; // windows over, manifest owed after their uploads
    qint64 retryAtMs_ = 0;
    int failureStreak_ = 0;
    qint64 tickets_ = 0;    // items taken so far
    qint64 streakFrom_ = 0; // tickets_ when the streak began
    qint64 resetAt_ = 0;    // tickets_ when the settings changed or a retry was asked
    QString streakReason_;
    qint64 nextReconcileMs_ = 0;
    bool reconciling_ = false;
    bool reconcileAsked_ = true;
    bool staleSwept_ = false;
    std::vector<std::pair<QString, QString>> abortsOwed_; // key, upload id
    int configGeneration_ = 0;
    // latest.json
    QString newestKey_;
    QDateTime newestDue_;
    double newestCloud_ = -1;
    QString stationState_;
    bool latestOwed_ = false;
    qint64 latestAtMs_ = 0;
    ArchiveFigures figures_;
    std::vector<std::thread> threads_;
};
