#include "recording/minute_ledger.h"

#include "recording/pass_decision.h"
#include "station/error_log.h"
#include "station/recording_state.h"

#include <QDir>
#include <QFileInfo>

namespace {

int minuteOf(const QDateTime &t)
{
    return t.time().hour() * 60 + t.time().minute();
}

} // namespace

MinuteLedger::MinuteLedger(ErrorLog &log, std::function<QString()> dataFolder)
    : log_(log), dataFolder_(std::move(dataFolder))
{
}

void MinuteLedger::startUp(const QDateTime &now, const RecordingState &rec)
{
    catchUp(now, rec, QStringLiteral("not running"));
}

void MinuteLedger::switchDay(const QDate &day)
{
    day_ = day;
    settledThrough_ = -1;
    openedPath_.clear();
    // Handed on, not kept: the station state holds the day's cells.
    const std::vector<ledger::Row> rows = openRows(day);
    if (onOpened)
        onOpened(day, rows);
}

std::vector<ledger::Row> MinuteLedger::openRows(const QDate &day)
{
    const QString folder = dataFolder_();
    if (folder.isEmpty() || !QFileInfo(folder).isDir())
        return {};
    const QString path = ledger::ledgerPath(folder, day);
    ledger::Opened found = ledger::open(path);
    if (!found.error.isEmpty())
        return {};
    openedPath_ = path;
    openedCloud_ = found.cloudColumn;
    if (found.repaired)
        log_.writeErrorLog(QStringLiteral("Ledger repaired [") + path + QLatin1Char(']'));
    for (const ledger::Row &row : found.rows)
        settledThrough_ = std::max(settledThrough_, row.minute);
    return std::move(found.rows);
}

void MinuteLedger::catchUp(const QDateTime &now, const RecordingState &rec,
                           const QString &missedWhy)
{
    const QDate today = now.date();
    const int nowMinute = minuteOf(now);
    auto settleRange = [&](int from, int to) {
        for (int m = from; m <= to; ++m) {
            if (pending_ && pending_->day == day_ && pending_->minute == m) {
                settlePending();
                continue;
            }
            if (isDueMinute(m, rec))
                write(day_, {m, QStringLiteral("missed"), {}, -1, 0, missedWhy});
        }
    };
    if (day_ != today) {
        // The rest of a day that ended while the program ran.
        if (day_.isValid() && day_ < today)
            settleRange(settledThrough_ + 1, 24 * 60 - 1);
        switchDay(today);
    }
    if (settledThrough_ < nowMinute - 1) {
        settleRange(settledThrough_ + 1, nowMinute - 1);
        settledThrough_ = nowMinute - 1;
    }
    // An attempted minute the clock has left some other way (stepped back).
    if (pending_ && (pending_->day != today || pending_->minute != nowMinute))
        settlePending();
}

void MinuteLedger::attemptFailed(const QDateTime &due, const QString &reason)
{
    if (pending_ && (pending_->day != due.date() || pending_->minute != minuteOf(due)))
        settlePending();
    if (!pending_)
        pending_ = Pending{due.date(), minuteOf(due), 0, {}};
    ++pending_->attempts;
    pending_->reason = reason;
}

void MinuteLedger::filed(const QDateTime &due, const QString &path, const QString &detail,
                         double cloud, const ledger::SkyFields &sky)
{
    int attempts = 1;
    if (pending_ && pending_->day == due.date() && pending_->minute == minuteOf(due)) {
        attempts += pending_->attempts;
        pending_.reset();
    }
    const QString folder = dataFolder_();
    QString relative = QDir(folder).relativeFilePath(path);
    relative.replace(QLatin1Char('\\'), QLatin1Char('/'));
    const QFileInfo info(path);
    write(due.date(), {minuteOf(due), QStringLiteral("filed"), relative,
                       info.exists() ? info.size() : -1, attempts, detail, cloud, sky});
    if (due.date() == day_)
        settledThrough_ = std::max(settledThrough_, minuteOf(due));
}

void MinuteLedger::finish()
{
    if (pending_)
        settlePending();
}

void MinuteLedger::settlePending()
{
    const Pending p = *pending_;
    pending_.reset();
    write(p.day, {p.minute, QStringLiteral("failed"), {}, -1, p.attempts, p.reason});
}

void MinuteLedger::write(const QDate &day, const ledger::Row &row)
{
    if (settled)
        settled(day, row);
    if (day != day_)
        switchDay(day);
    if (openedPath_.isEmpty())
        switchDay(day); // the data folder may be back
    trusted_write::Outcome written;
    if (openedPath_.isEmpty())
        written.error = QStringLiteral("no data folder");
    else
        written = ledger::append(openedPath_, row, openedCloud_);
    if (written) {
        failing_ = false;
        if (onWritten)
            onWritten(day, row);
        return;
    }
    if (!failing_)
        log_.writeErrorLog(QStringLiteral("Ledger Error [") +
                           ledger::ledgerPath(dataFolder_(), day) + QStringLiteral("] ") +
                           written.error);
    failing_ = true;
    // Reopened next time: the file may have gone with its folder.
    openedPath_.clear();
}
