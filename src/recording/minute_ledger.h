#pragma once
// Keeps the frame ledger for the recording loop: every due minute gets
// exactly one row once it is settled. A minute is settled when a picture is
// filed in it, or when it is over: failed if it was attempted, otherwise
// missed (the station was stopped, busy, not running, or the clock stepped
// over it). Whether it was due, and why it was missed, is judged by the
// schedule and state the passes saw during it.
//
// A row that cannot be written (disk full, data folder gone) is kept, in
// the order it was settled, and written as soon as the ledger takes writes
// again; the failure is logged once per file and reason. A ledger that
// cannot be written never stops a shot.
//
// At start-up it first puts right what the last run left: its temporary
// files, captures filed without their row, and the days since the last row
// (missed, not running), up to kMaxClosedDays back.

#include "station/recording_state.h"
#include "store/frame_ledger.h"

#include <QDate>
#include <QDateTime>
#include <QString>
#include <deque>
#include <functional>
#include <optional>
#include <vector>

class Clock;
class ErrorLog;

class MinuteLedger {
public:
    static constexpr int kMaxClosedDays = 31;
    // Rows kept while the ledger cannot be written: four days of minutes.
    static constexpr std::size_t kMaxUnwritten = 4 * 24 * 60;

    MinuteLedger(ErrorLog &log, Clock &clock, std::function<QString()> dataFolder);

    // Before the first pass, with the schedule that was stored.
    void startUp(const RecordingState &rec);
    // Every pass: settles every due minute before the current one; `now`
    // is the pass's own reading of the clock, when it has one.
    void catchUp(const RecordingState &rec);
    void catchUp(const RecordingState &rec, const QDateTime &now);
    // The minute of `t` had its row before the program started: it is not
    // shot again.
    bool settledBeforeStart(const QDateTime &t) const;
    // An attempt in the due minute came to nothing.
    void attemptFailed(const QDateTime &due, const QString &reason);
    // The due minute ended before its fetch could start.
    void minuteOver(const QDateTime &due);
    // The due minute's picture is filed at `path` (its raw or only copy);
    // `cloud` is its cloud cover in percent (< 0: none).
    void filed(const QDateTime &due, const QString &path, const QString &detail = {},
               double cloud = -1, const ledger::SkyFields &sky = {});
    // The program ends: a minute attempted so far counts as failed.
    void finish();

    // Rows settled but not yet on disk.
    std::size_t unwritten() const { return unwritten_.size(); }
    // When, on the clock's elapsedMs(), a pass next tries to write them;
    // none while nothing waits.
    std::optional<qint64> nextWriteTry() const;

    // Told the rows a day's ledger holds when it is opened, and each row
    // written after.
    std::function<void(const QDate &day, const std::vector<ledger::Row> &rows)> onOpened;
    std::function<void(const QDate &day, const ledger::Row &row)> onWritten;
    // Told of every row as it is settled, written or not: the sky products
    // mark a minute without a picture.
    std::function<void(const QDate &day, const ledger::Row &row)> settled;

private:
    struct Pending {
        QDate day;
        int minute = 0;
        int attempts = 0;
        QString reason;
    };
    // The last pass: when it ran and the state it saw.
    struct Seen {
        QDate day;
        int minute = 0;
        RecordingState rec;
        QDateTime wall;
        qint64 steady = 0;
    };
    struct Unwritten {
        QDate day;
        ledger::Row row;
        bool told = true; // onWritten hears of it (not the rows of closed days)
    };
    struct OpenFile {
        QDate day;
        QString path;
        bool cloud = true;
    };

    void sweepTemporaryFiles(const QDate &today, const std::optional<QDate> &last);
    void closeDay(const QDate &day, const RecordingState &rec);
    void closeDaysBefore(const QDate &day, const std::optional<QDate> &last,
                         const RecordingState &rec);
    std::vector<ledger::Row> switchDay(const QDate &day);
    void settleRange(int from, int to, const RecordingState &rec, bool stepped);
    void settlePending();
    void write(const QDate &day, const ledger::Row &row, bool told = true);
    void flush();
    QString ensureOpen(const QDate &day, std::vector<ledger::Row> *rows = nullptr);
    void report(const QDate &day, const QString &error);

    ErrorLog &log_;
    Clock &clock_;
    std::function<QString()> dataFolder_;
    QDate day_;
    int settledThrough_ = -1;   // the last minute of day_ with nothing left to settle
    bool dayAnnounced_ = false; // onOpened has had day_'s rows from its file
    std::optional<Pending> pending_;
    std::optional<Seen> seen_;
    QDate startDay_;
    // The data folder was missing at start-up: the days before it are closed
    // once it is back, under the schedule stored then.
    std::optional<RecordingState> closeWhenBack_;
    std::vector<bool> rowBeforeStart_; // minutes of startDay_
    std::deque<Unwritten> unwritten_;
    qint64 lastFlushTry_ = 0;
    OpenFile file_;
    QString lastError_; // said once until a write succeeds or the reason changes
    bool dropping_ = false;
};
