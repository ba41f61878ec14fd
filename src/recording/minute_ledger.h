#pragma once
// Keeps the frame ledger for the recording loop: every due minute of the
// window gets exactly one row once it is settled. A minute is settled when a
// picture is filed in it, or when it is over: failed if it was attempted,
// otherwise missed (the station was stopped, busy, or not running).
// A ledger that cannot be written never stops a shot; it is logged once per
// failure streak.

#include "store/frame_ledger.h"

#include <QDate>
#include <QDateTime>
#include <QString>
#include <functional>
#include <optional>

class ErrorLog;
struct RecordingState;

class MinuteLedger {
public:
    MinuteLedger(ErrorLog &log, std::function<QString()> dataFolder);

    // Due minutes of today's window that passed before the program ran.
    void startUp(const QDateTime &now, const RecordingState &rec);
    // Settles every due minute before now's minute: an attempted one as
    // failed, the others as missed for `missedWhy`.
    void catchUp(const QDateTime &now, const RecordingState &rec, const QString &missedWhy);
    // An attempt in the due minute came to nothing.
    void attemptFailed(const QDateTime &due, const QString &reason);
    // The due minute's picture is filed at `path` (its raw or only copy);
    // `cloud` is its cloud cover in percent (< 0: none).
    void filed(const QDateTime &due, const QString &path, const QString &detail = {},
               double cloud = -1, const ledger::SkyFields &sky = {});
    // The program ends: a minute attempted so far counts as failed.
    void finish();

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
    void switchDay(const QDate &day);
    std::vector<ledger::Row> openRows(const QDate &day);
    void write(const QDate &day, const ledger::Row &row);
    void settlePending();

    ErrorLog &log_;
    std::function<QString()> dataFolder_;
    QDate day_;
    int settledThrough_ = -1; // the last minute of day_ with nothing left to settle
    std::optional<Pending> pending_;
    QString openedPath_;
    bool openedCloud_ = true; // the opened file has the cloud column
    bool failing_ = false;
};
