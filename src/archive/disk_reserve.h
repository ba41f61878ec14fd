#pragma once
// The disk reserve keeps the data folder's volume from filling up. While
// free space is under the reserve it deletes whole days, a day being the
// raw folder yyyymmdd and its edit twin Edit/yyyymmdd, oldest first, until
// free space is back over the reserve; with KeepDays N it also deletes every
// day more than N days before today (today and the N days before it stay).
// It never deletes today or a later day (a clock set
// back), and never a file the archive has not confirmed, unless the archive
// is off and the operator allowed it (Storage/ExpireUnarchived). Ledgers,
// products and the archive's journal are never touched.
//
// Only what the station makes is deleted: regular files named *.jpg and the
// trusted write's leftovers (.*.part), inside folders named exactly
// yyyymmdd directly under the data folder or its Edit folder. No symbolic
// link is followed below the data folder; anything else in a day folder
// stays, and so does the folder.
//
// check() runs on the UI thread after every shot and only compares figures;
// a due sweep runs on the reserve's own thread, at most once a minute, so
// that deleting a day of pictures never holds a shot. A day folder that
// cannot be deleted is logged once and tried again an hour later. Deleting
// needs the POSIX *at() calls; without them the reserve deletes nothing.

#include <QDate>
#include <QDateTime>
#include <QString>
#include <QStringList>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <thread>

namespace keys {
struct Key;
}

// What the operator set in the Storage group.
struct StoragePolicy {
    static constexpr qint64 MB = 1024 * 1024;
    qint64 reserveBytes = 2048 * MB;
    int keepDays = 0; // 0: every day is kept
    bool expireUnarchived = false;
    QStringList problems; // a log line for each setting that could not be used

    // An unusable value gives its default and a line in `problems`.
    static StoragePolicy fromSettings(const std::function<QString(const keys::Key &)> &read);
};

enum class ExpiryReason { Reserve, KeepDays };

// What a sweep did, as it happened; `line` is the log line.
struct ReserveEvent {
    enum class Kind {
        Expired, // a day was deleted
        Failed,  // a day folder could not be deleted (said once per folder)
        Warning, // a setting, or free space that no expiry can restore
    };
    Kind kind = Kind::Warning;
    QString line;
    QDate day;
    qint64 files = 0;
    qint64 bytes = 0;
    ExpiryReason reason = ExpiryReason::Reserve;
    bool whole = true; // Expired: false when part of the day could not be deleted
};

class DiskReserve {
public:
    using FreeBytes = std::function<std::optional<qint64>(const QString &path)>;
    // How many of a day's files (absolute paths, raw and edit copies) the
    // archive has not confirmed. Asked once per day with all of them, so the
    // archive answers from one read of that day's journal.
    using Unconfirmed = std::function<qsizetype(const QDate &day, const QStringList &paths)>;
    // The same question asked of a predicate file by file.
    static Unconfirmed perFile(std::function<bool(const QString &path)> confirmed);

    struct Seams {
        FreeBytes freeBytes;                              // called on the reserve's thread
        std::function<QDateTime()> now;                   // called on the thread of check()
        std::function<void(const ReserveEvent &)> report; // called on the reserve's thread
    };

    DiskReserve(StoragePolicy policy, Seams seams);
    ~DiskReserve(); // a running sweep stops after the file it is deleting
    DiskReserve(const DiskReserve &) = delete;
    DiskReserve &operator=(const DiskReserve &) = delete;

    // The archive's answer; empty: the archive is off. The reserve's thread
    // calls it during a sweep.
    void setArchive(Unconfirmed unconfirmed);

    // After each shot, with the free space just measured (none: unknown).
    // Returns at once; starts a sweep on the reserve's thread when one is due.
    void check(const QString &dataFolder, std::optional<qint64> freeBytes);

    // One sweep on the caller's thread: what check() has the reserve's
    // thread do.
    void sweep(const QString &dataFolder, const QDate &today, const QDateTime &now,
               std::optional<qint64> freeBytes);

    // Until no sweep is running (tests).
    void waitIdle();

    const StoragePolicy &policy() const { return policy_; }

private:
    void report(ReserveEvent event) const;
    void serve();

    const StoragePolicy policy_;
    const Seams seams_;

    // Owned by the thread of check().
    QDateTime lastStart_;
    QDate keepDaysSweptOn_;
    bool policyTold_ = false;

    // Owned by the sweep (one at a time).
    struct FailedDay {
        QDateTime retryAt;
        QString line; // what was logged
    };
    std::map<QDate, FailedDay> failed_;
    bool warnedUnderReserve_ = false;

    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable idle_;
    Unconfirmed unconfirmed_;
    struct Job {
        QString dataFolder;
        QDate today;
        QDateTime now;
        std::optional<qint64> freeBytes;
    };
    std::optional<Job> job_;
    bool running_ = false;
    bool ending_ = false;
    std::atomic<bool> stopping_{false};
    std::thread thread_;
};
