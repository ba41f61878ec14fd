/*
 * Turns what the recording passes report into ledger rows and gets those rows to disk in order.
 * startUp fills the gaps before this run, then each catchUp settles the minutes that have gone by,
 * while attemptFailed, minuteOver and filed report on the minute being shot. day_ and
 * settledThrough_ mark how far settling has come, and pending_ holds the one minute whose outcome
 * is still open. Rows of all kinds pass through write into the unwritten_ queue, which flush
 * empties from the front through ensureOpen. startUp has to come before the first catchUp, and
 * finish after the last.
 */
#include "recording/minute_ledger.h"

#include "recording/ledger_recovery.h"
#include "recording/pass_decision.h"
#include "station/clock.h"
#include "station/error_log.h"

#include <QDir>
#include <QFileInfo>

#include <algorithm>
#include <set>

namespace {

constexpr int kMinutesPerDay = 24 * 60;
// A pass's clock ran ahead of the time that really passed by more than
// this: the clock was stepped, and the minutes it skipped say so.
constexpr qint64 kStepMs = 2000;
// While rows wait, the ledger is tried again this often between rows.
constexpr qint64 kFlushRetryMs = 5000;

// Seconds are dropped: 10:07:59 gives 607.
int minuteOf(const QDateTime &t)
{
    return t.time().hour() * 60 + t.time().minute();
}

bool byMinute(const ledger::Row &a, const ledger::Row &b)
{
    return a.minute < b.minute;
}

// No file, size -1 and no attempts: nothing was tried in a missed minute.
ledger::Row missedRow(int minute, const QString &why)
{
    return {minute, QStringLiteral("missed"), {}, -1, 0, why};
}

} // namespace

// dataFolder is asked again at each use, so a changed folder counts from the next ledger access
// on.
MinuteLedger::MinuteLedger(ErrorLog &log, Clock &clock, std::function<QString()> dataFolder)
    : log_(log), clock_(clock), dataFolder_(std::move(dataFolder))
{
}

void MinuteLedger::startUp(const RecordingState &rec)
{
    const QDateTime now = clock_.now();
    const QDate today = now.date();
    const int nowMinute = minuteOf(now);
    const QString folder = dataFolder_();
    const bool haveFolder = !folder.isEmpty() && QFileInfo(folder).isDir();
    // Looked up before today's ledger is opened: a file for today would be the latest one, and the
    // days before it would not be closed.
    const std::optional<QDate> last =
        haveFolder ? ledger_recovery::lastLedgerDay(folder, today) : std::nullopt;

    sweepTemporaryFiles(today, last);

    closeDaysBefore(today, last, rec);
    // Without the folder `last` is empty and nothing was closed above; catchUp does it later with
    // this copy of the schedule.
    if (!haveFolder)
        closeWhenBack_ = rec;

    const std::vector<ledger::Row> rows = switchDay(today);
    // Stays at the day of the start while day_ moves on; settledBeforeStart and the late closing
    // in catchUp depend on it.
    startDay_ = today;
    rowBeforeStart_.assign(kMinutesPerDay, false);
    for (const ledger::Row &row : rows)
        rowBeforeStart_[size_t(row.minute)] = true;

    // Today up to the current minute: captures the last run filed without
    // their rows, and the due minutes it never reached.
    std::vector<ledger::Row> out = haveFolder
                                       ? ledger_recovery::unlistedCaptures(folder, today, rows)
                                       : std::vector<ledger::Row>{};
    // A recovered capture counts as a row too: its minute gets no missed row below and is not shot
    // again.
    for (const ledger::Row &row : out)
        rowBeforeStart_[size_t(row.minute)] = true;
    // The current minute is left out, as it can still be shot. With the last row at 10:00, a start
    // at 10:30 and a 10 minute interval, 10:10 and 10:20 become missed and 10:30 stays open.
    for (int m = settledThrough_ + 1; m < nowMinute; ++m)
        if (!rowBeforeStart_[size_t(m)] && isDueMinute(m, rec))
            out.push_back(missedRow(m, QStringLiteral("not running")));
    std::stable_sort(out.begin(), out.end(), byMinute);
    for (const ledger::Row &row : out)
        write(today, row);
    settledThrough_ = std::max(settledThrough_, nowMinute - 1);
    // A current minute that already has its row must not get a missed one when the next catchUp
    // passes it.
    if (rowBeforeStart_[size_t(nowMinute)])
        settledThrough_ = std::max(settledThrough_, nowMinute);
    // Gives the first catchUp something to measure a clock step against, and the schedule to judge
    // the current minute by.
    seen_ = Seen{today, nowMinute, rec, now, clock_.elapsedMs()};
}

void MinuteLedger::sweepTemporaryFiles(const QDate &today, const std::optional<QDate> &last)
{
    // The days the last run can have written in.
    std::vector<QDate> days;
    // One day before the last ledger day, or yesterday without one, but no more than 32 days back.
    // With the last ledger on the 8th and today the 10th, the 7th to the 10th are swept.
    const QDate from =
        std::max(last ? last->addDays(-1) : today.addDays(-1), today.addDays(-kMaxClosedDays - 1));
    for (QDate d = from; d <= today; d = d.addDays(1))
        days.push_back(d);
    const int removed = ledger_recovery::removeTemporaryFiles(
        ledger_recovery::temporaryFileFolders(dataFolder_(), log_.folder(), days));
    if (removed > 0)
        log_.writeErrorLog(QStringLiteral("Removed ") + QString::number(removed) +
                           (removed == 1 ? QStringLiteral(" temporary file")
                                         : QStringLiteral(" temporary files")) +
                           QStringLiteral(" of writes cut off by the last run"));
}

// Starts with the last ledger day itself, since the run may have ended in the middle of it, and
// stops short of `day`. Without a last day there is nothing to close.
void MinuteLedger::closeDaysBefore(const QDate &day, const std::optional<QDate> &last,
                                   const RecordingState &rec)
{
    // The days since the last row, each to its end.
    if (last && *last < day)
        for (QDate d = std::max(*last, day.addDays(-kMaxClosedDays)); d < day; d = d.addDays(1))
            closeDay(d, rec);
}

// Completes a past day without making it day_. If its ledger cannot be opened the day is only
// reported: no rows are queued for it.
void MinuteLedger::closeDay(const QDate &day, const RecordingState &rec)
{
    std::vector<ledger::Row> rows;
    const QString error = ensureOpen(day, &rows);
    if (!error.isEmpty()) {
        report(day, error);
        return;
    }
    // Missed rows start after the last row of the file; gaps before it are left as they are,
    // though a recovered capture may still fall there.
    int from = 0;
    for (const ledger::Row &row : rows)
        from = std::max(from, row.minute + 1);
    std::vector<ledger::Row> out = ledger_recovery::unlistedCaptures(dataFolder_(), day, rows);
    std::vector<bool> recovered(kMinutesPerDay, false);
    for (const ledger::Row &row : out)
        recovered[size_t(row.minute)] = true;
    for (int m = from; m < kMinutesPerDay; ++m)
        if (!recovered[size_t(m)] && isDueMinute(m, rec))
            out.push_back(missedRow(m, QStringLiteral("not running")));
    std::stable_sort(out.begin(), out.end(), byMinute);
    // Not today's: neither the products nor the running totals hear of them.
    for (const ledger::Row &row : out)
        write(day, row, false);
}

// Makes `day` the one being settled and returns the rows its ledger holds, none if it cannot be
// opened. settledThrough_ then stays at -1, so settling begins at midnight.
std::vector<ledger::Row> MinuteLedger::switchDay(const QDate &day)
{
    // Set before ensureOpen, which compares with day_ and dayAnnounced_ to decide whether to call
    // onOpened.
    day_ = day;
    settledThrough_ = -1;
    dayAnnounced_ = false;
    std::vector<ledger::Row> rows;
    if (!ensureOpen(day, &rows).isEmpty()) {
        // Told again with the file's rows once it can be read.
        if (onOpened)
            onOpened(day, {});
        return rows;
    }
    for (const ledger::Row &row : rows)
        settledThrough_ = std::max(settledThrough_, row.minute);
    return rows;
}

// Points file_ at the ledger of `day` and returns an empty string, or the reason it could not. A
// caller that wants the rows always has the file read again; one that does not gets by with a
// check that the open file still exists.
QString MinuteLedger::ensureOpen(const QDate &day, std::vector<ledger::Row> *rows)
{
    if (!rows && file_.day == day && !file_.path.isEmpty() && QFileInfo::exists(file_.path))
        return {};
    // A file gone with its folder is made again, header first.
    file_ = {};
    // file_ stays empty if anything below fails, so the next call tries the whole opening again.
    const QString folder = dataFolder_();
    if (folder.isEmpty() || !QFileInfo(folder).isDir())
        return QStringLiteral("data folder missing");
    const QString path = ledger::ledgerPath(folder, day);
    ledger::Opened found = ledger::open(path);
    if (!found.error.isEmpty())
        return found.error;
    if (found.repaired)
        log_.writeErrorLog(QStringLiteral("Ledger repaired [") + path + QLatin1Char(']'));
    file_ = {day, path, found.cloudColumn};

    // A minute missed while the file could not be read may have its row
    // there from an earlier run.
    if (!unwritten_.empty() && !found.rows.empty()) {
        std::set<int> there;
        for (const ledger::Row &row : found.rows)
            there.insert(row.minute);
        // Only missed rows give way to what the file has; a waiting filed or failed row is still
        // written. This can remove the front of the queue, which is why flush looks at it again
        // after opening.
        std::erase_if(unwritten_, [&](const Unwritten &u) {
            return u.day == day && u.row.outcome == QLatin1String("missed") &&
                   there.count(u.row.minute);
        });
    }
    // Opening a closed day's ledger is not announced, nor is a second opening of the current one.
    if (day == day_ && !dayAnnounced_) {
        dayAnnounced_ = true;
        if (onOpened)
            onOpened(day, found.rows);
    }
    // Moved out last, as the steps above still read the rows.
    if (rows)
        *rows = std::move(found.rows);
    return {};
}

void MinuteLedger::catchUp(const RecordingState &rec)
{
    catchUp(rec, clock_.now());
}

// Works in a fixed order: days owed from the start, days that ended since, minutes of today, then
// a leftover attempt. seen_ is replaced only after that, because settling judges by what the
// previous pass saw.
void MinuteLedger::catchUp(const RecordingState &rec, const QDateTime &now)
{
    const qint64 steady = clock_.elapsedMs();
    const QDate today = now.date();
    const int nowMinute = minuteOf(now);
    // Wall time gained against steady time: 65 s on the wall in 5 s of steady time is a step of 60
    // s. A step back gives a negative difference and does not count here.
    const bool stepped = seen_ && seen_->wall.msecsTo(now) - (steady - seen_->steady) > kStepMs;

    if (!day_.isValid())
        switchDay(today);
    if (closeWhenBack_) {
        const QString folder = dataFolder_();
        if (!folder.isEmpty() && QFileInfo(folder).isDir()) {
            // Copied before the reset, which would destroy the state closeDaysBefore is to use;
            // the reset makes this happen once.
            const RecordingState stored = *closeWhenBack_;
            closeWhenBack_.reset();
            // Searches from the day before the start, as startDay_ may have a ledger of this run
            // by now. The days from startDay_ on belong to the loop below.
            closeDaysBefore(startDay_,
                            ledger_recovery::lastLedgerDay(folder, startDay_.addDays(-1)), stored);
        }
    }
    // The rest of each day that ended while the program ran.
    while (day_ < today) {
        // After a longer gap the days in between are skipped: 40 days behind, settling resumes 31
        // days back. A pending attempt is settled first, since settleRange only picks up one that
        // belongs to day_.
        if (day_.daysTo(today) > kMaxClosedDays) {
            if (pending_)
                settlePending();
            switchDay(today.addDays(-kMaxClosedDays));
        }
        settleRange(settledThrough_ + 1, kMinutesPerDay - 1, rec, stepped);
        switchDay(day_.addDays(1));
    }
    if (day_ > today)
        switchDay(today); // stepped back across midnight
    // Not entered when the clock went back within the day, so settled minutes are not settled
    // twice.
    if (settledThrough_ < nowMinute - 1) {
        settleRange(settledThrough_ + 1, nowMinute - 1, rec, stepped);
        settledThrough_ = nowMinute - 1;
    }
    // An attempted minute the clock has left some other way (stepped back).
    if (pending_ && (pending_->day != today || pending_->minute != nowMinute))
        settlePending();
    seen_ = Seen{today, nowMinute, rec, now, steady};
    // Only this retry is held to the interval; write tries at once with each new row.
    if (!unwritten_.empty() && steady - lastFlushTry_ >= kFlushRetryMs)
        flush();
}

std::optional<qint64> MinuteLedger::nextWriteTry() const
{
    if (unwritten_.empty())
        return std::nullopt;
    return lastFlushTry_ + kFlushRetryMs;
}

// Settles minutes `from` to `to` of day_, both included; an empty range does nothing.
void MinuteLedger::settleRange(int from, int to, const RecordingState &rec, bool stepped)
{
    for (int m = from; m <= to; ++m) {
        // An attempted minute becomes a failed row instead of a missed one, without asking the
        // schedule again.
        if (pending_ && pending_->day == day_ && pending_->minute == m) {
            settlePending();
            continue;
        }
        // The state a pass saw holds until a pass sees another; a minute no
        // pass saw had the last one seen before it.
        const bool observed = seen_ && seen_->day == day_ && seen_->minute == m;
        const RecordingState &in = seen_ ? seen_->rec : rec;
        if (!isDueMinute(m, in))
            continue;
        // Stopped outranks a clock step, and a step explains only minutes no pass saw. If the
        // clock jumps from 10:01 to 10:30 at a 10 minute interval, 10:10 and 10:20 get "clock
        // stepped".
        QString why = QStringLiteral("busy");
        if (!in.recording)
            why = QStringLiteral("stopped");
        else if (!observed && stepped)
            why = QStringLiteral("clock stepped");
        write(day_, missedRow(m, why));
    }
}

// Before startUp the table is empty and the size check makes the answer false.
bool MinuteLedger::settledBeforeStart(const QDateTime &t) const
{
    return t.date() == startDay_ && size_t(minuteOf(t)) < rowBeforeStart_.size() &&
           rowBeforeStart_[size_t(minuteOf(t))];
}

// Writes no row yet: a later try in the same minute may succeed. Three failures in one minute end
// as one row with 3 attempts and the last reason.
void MinuteLedger::attemptFailed(const QDateTime &due, const QString &reason)
{
    if (pending_ && (pending_->day != due.date() || pending_->minute != minuteOf(due)))
        settlePending();
    if (!pending_)
        pending_ = Pending{due.date(), minuteOf(due), 0, {}};
    ++pending_->attempts;
    pending_->reason = reason;
}

// Leaves the minute pending with 0 attempts, so it is settled as failed, not missed.
void MinuteLedger::minuteOver(const QDateTime &due)
{
    if (pending_ && (pending_->day != due.date() || pending_->minute != minuteOf(due)))
        settlePending();
    // Failed attempts keep their reason.
    if (!pending_)
        pending_ = Pending{due.date(), minuteOf(due), 0, QStringLiteral("minute over")};
}

void MinuteLedger::filed(const QDateTime &due, const QString &path, const QString &detail,
                         double cloud, const ledger::SkyFields &sky)
{
    // Failed tries of the same minute are added and their pending entry dropped without a row: two
    // failures and then a picture give 3 attempts. A pending entry of another minute is settled
    // first, which keeps the rows in order.
    int attempts = 1;
    if (pending_ && pending_->day == due.date() && pending_->minute == minuteOf(due)) {
        attempts += pending_->attempts;
        pending_.reset();
    } else if (pending_) {
        settlePending();
    }
    const QString folder = dataFolder_();
    QString relative = QDir(folder).relativeFilePath(path);
    relative.replace(QLatin1Char('\\'), QLatin1Char('/'));
    // Kept for the day's table: no room to spare.
    relative.squeeze();
    const QFileInfo info(path);
    write(due.date(), {minuteOf(due), QStringLiteral("filed"), relative,
                       info.exists() ? info.size() : -1, attempts, detail, cloud, sky});
    // Keeps the next catchUp from adding a missed row for this minute.
    if (due.date() == day_)
        settledThrough_ = std::max(settledThrough_, minuteOf(due));
}

void MinuteLedger::finish()
{
    if (pending_)
        settlePending();
    if (unwritten_.empty())
        return;
    // Last try; rows that still wait exist only in memory, so their number is logged.
    flush();
    if (!unwritten_.empty())
        log_.writeErrorLog(
            QStringLiteral("Ledger Error [") +
            ledger::ledgerPath(dataFolder_(), unwritten_.front().day) + QStringLiteral("] ") +
            QString::number(unwritten_.size()) +
            (unwritten_.size() == 1 ? QStringLiteral(" row") : QStringLiteral(" rows")) +
            QStringLiteral(" not written at the end"));
}

// pending_ must be set: callers check it first. It is cleared before write runs the callbacks, so
// the minute is settled once.
void MinuteLedger::settlePending()
{
    const Pending p = *pending_;
    pending_.reset();
    write(p.day, {p.minute, QStringLiteral("failed"), {}, -1, p.attempts, p.reason});
    // The journal has one line per failed minute, not one per attempt.
    log_.echo(QStringLiteral("Minute ") + QString::fromLatin1(ledger::minuteText(p.minute)) +
              QStringLiteral(" failed after ") + QString::number(p.attempts) +
              (p.attempts == 1 ? QStringLiteral(" attempt: ") : QStringLiteral(" attempts: ")) +
              p.reason);
}

// `settled` hears of the row before any try to write it. The row then joins the end of the queue
// even when the ledger is fine, so it cannot overtake older ones.
void MinuteLedger::write(const QDate &day, const ledger::Row &row, bool told)
{
    if (told && settled)
        settled(day, row);
    unwritten_.push_back({day, row, told});
    // The 5761st waiting row pushes out the oldest. dropping_ keeps this to one log line until a
    // row is written again.
    if (unwritten_.size() > kMaxUnwritten) {
        unwritten_.pop_front();
        if (!dropping_)
            log_.writeErrorLog(QStringLiteral("Ledger Error [") +
                               ledger::ledgerPath(dataFolder_(), unwritten_.front().day) +
                               QStringLiteral("] more than ") + QString::number(kMaxUnwritten) +
                               QStringLiteral(" rows waiting: the oldest are dropped"));
        dropping_ = true;
    }
    flush();
}

// Writes from the front until the queue is empty or a row fails. The failed row stays in front, so
// order holds and the next try begins with it.
void MinuteLedger::flush()
{
    // Set on each call, also from write, so the timed retry counts from the latest try.
    lastFlushTry_ = clock_.elapsedMs();
    while (!unwritten_.empty()) {
        const QDate day = unwritten_.front().day;
        QString error = ensureOpen(day);
        // Opening may have dropped rows the file already had.
        if (error.isEmpty() && (unwritten_.empty() || unwritten_.front().day != day))
            continue;
        if (error.isEmpty())
            error = ledger::append(file_.path, unwritten_.front().row, file_.cloud).error;
        if (!error.isEmpty()) {
            report(day, error);
            return;
        }
        // Taken off the queue before onWritten is called, so unwritten() no longer counts it.
        const Unwritten done = std::move(unwritten_.front());
        unwritten_.pop_front();
        // After a success the same error is news again and will be logged.
        lastError_.clear();
        dropping_ = false;
        if (done.told && onWritten)
            onWritten(done.day, done.row);
    }
}

// Logs an error only when its line differs from the last one, so retries every few seconds do not
// fill the log. The line holds path and reason; a change in either is logged.
void MinuteLedger::report(const QDate &day, const QString &error)
{
    const QString line = QStringLiteral("Ledger Error [") + ledger::ledgerPath(dataFolder_(), day) +
                         QStringLiteral("] ") + error;
    if (line != lastError_)
        log_.writeErrorLog(line);
    lastError_ = line;
}
