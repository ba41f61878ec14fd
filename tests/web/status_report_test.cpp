// The next shot the page announces, from the schedule, the clock and the
// ledger's today; when the archive counts as behind.

#include "web/status_report.h"

#include <gtest/gtest.h>

namespace {

// Shots fall on a grid of 10 minutes counted from startTime, and endTime itself is left out: from
// 16:55 the next grid minute would be 17:00, so the expected answer moves to 9:00 the next day.
TEST(StatusReport, NextDueMinute)
{
    const QDate day(2005, 6, 3);
    StationSnapshot s;
    s.rec.startTime = QTime(9, 0);
    s.rec.endTime = QTime(17, 0);
    s.rec.interval = QTime(0, 10);
    // The same day as the clock passed below, so the ledger entry belongs to the day being asked
    // about.
    s.ledgerDay = day;
    const struct {
        QTime now;
        bool recording;
        bool filed0910;
        // A default QDateTime stands for no shot due, as when recording is off.
        QDateTime due;
    } cases[] = {
        {QTime(8, 30), false, false, {}},
        {QTime(8, 30), true, false, QDateTime(day, QTime(9, 0))},
        {QTime(9, 5), true, false, QDateTime(day, QTime(9, 10))},
        {QTime(9, 10, 20), true, false, QDateTime(day, QTime(9, 10))}, // still being tried
        {QTime(9, 10, 20), true, true, QDateTime(day, QTime(9, 20))},
        {QTime(16, 55), true, false, QDateTime(day.addDays(1), QTime(9, 0))}, // 17:00 is not shot
        {QTime(23, 59), true, false, QDateTime(day.addDays(1), QTime(9, 0))},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.now.toString().toStdString());
        s.rec.recording = c.recording;
        // The cases share one snapshot, so an entry filed for one must not carry over into the
        // next.
        s.ledger.clear();
        if (c.filed0910)
            s.ledger.append({9 * 60 + 10, "filed", "x.jpg", {}});
        EXPECT_EQ(status_report::nextDue(s, QDateTime(day, c.now)), c.due);
    }
}

// An age past half an hour or a last error is enough to report a queue: two files of 20 seconds
// count because of the refusal. Ages are worded in hours and minutes, 7500 s as 2 h 5 min.
TEST(StatusReport, ArchiveBehind)
{
    const QString refused =
        "Archive Error: 403 SignatureDoesNotMatch: check Archive/AccessKey and SecretKey";
    // The page drops the "Archive Error: " prefix and keeps the rest.
    const QString shown = "403 SignatureDoesNotMatch: check Archive/AccessKey and SecretKey";
    const struct {
        bool on;
        qint64 queued;
        double oldest;
        QString lastError;
        std::optional<QString> text;
    } cases[] = {
        {false, 143, 7500, refused, std::nullopt}, // no archive, nothing to be behind
        {true, 0, 0, {}, std::nullopt},
        {true, 5, 1800, {}, std::nullopt}, // half an hour is still in time
        {true, 143, 7500, {}, "The archive is behind: 143 files queued, the oldest for 2 h 5 min"},
        {true, 40, 1860, {}, "The archive is behind: 40 files queued, the oldest for 31 min"},
        {true, 2, 20, refused,
         "The archive is behind: 2 files queued, the oldest for under a minute: " + shown},
        {true, 143, 7500, refused,
         "The archive is behind: 143 files queued, the oldest for 2 h 5 min: " + shown},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.queued);
        ArchiveFigures f;
        f.on = c.on;
        f.queuedFiles = c.queued;
        f.oldestQueuedSeconds = c.oldest;
        f.lastError = c.lastError;
        EXPECT_EQ(status_report::archiveBehind(f), c.text);
    }
}

} // namespace
