/*
 * Turns a snapshot and a clock time into the status JSON and the metrics text. Both take their
 * warnings from one table of trouble checks, so a new entry there shows up in each of them. The
 * ledger strip merges the rows of settled minutes with the schedule, and nextDue reads the same
 * two sources to find the coming shot. Nothing is remembered between calls, but the result is not
 * made from the snapshot alone: the archive's figures are fetched as they stand, and the disk is
 * asked about the data folder and the products.
 */
#include "web/status_report.h"

#include "archive/archive_report.h"
#include "recording/pass_decision.h"
#include "store/image_store.h"
#include "web/web_paths.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <cmath>
#include <map>

namespace status_report {
namespace {

int minuteOf(const QTime &t)
{
    return t.hour() * 60 + t.minute();
}

// Takes 0 to 1439, so 845 gives "14:05"; 1440 is no valid time and would come out empty.
QString hhmm(int minute)
{
    return QTime(minute / 60, minute % 60).toString(QStringLiteral("HH:mm"));
}

// The ledger holds one day only, so for any other day every minute counts as unsettled.
bool settled(const StationSnapshot &s, const QDate &day, int minute)
{
    if (s.ledgerDay != day)
        return false;
    for (const LedgerCell &c : s.ledger)
        if (c.minute == minute)
            return true;
    return false;
}

// Day and time are read from the file name, not from the disk: eight digits of date, one character
// skipped, six digits of time. The name has to have that form, which statusJson checks beforehand.
QJsonObject picture(const QString &path)
{
    const QString name = image_store::fileName(path);
    const QString day = name.left(8);
    QJsonObject o;
    o[QStringLiteral("name")] = name;
    o[QStringLiteral("time")] =
        image_store::stampDate(name) + QLatin1Char(' ') + image_store::stampTime(name);
    const QDateTime taken(QDate::fromString(name.left(8), QStringLiteral("yyyyMMdd")),
                          QTime::fromString(name.mid(9, 6), QStringLiteral("HHmmss")));
    o[QStringLiteral("at")] = isoTime(taken);
    o[QStringLiteral("url")] = QStringLiteral("/pictures/") + day + QLatin1Char('/') + name;
    o[QStringLiteral("thumb")] = QStringLiteral("/thumbs/") + day + QLatin1Char('/') + name;
    return o;
}

// Every due minute of the day's window, with what became of it, and the
// rows of minutes the window no longer has.
QJsonArray strip(const StationSnapshot &s, const QDate &day, const QDateTime &now)
{
    // Points into the snapshot's own ledger, which outlives this call. If a minute has two rows,
    // the later one wins; a ledger of another day leaves the map empty.
    std::map<int, const LedgerCell *> rows;
    if (s.ledgerDay == day)
        for (const LedgerCell &c : s.ledger)
            rows[c.minute] = &c;
    QJsonArray cells;
    // At 14:05 of the strip's own day this is 845. For a past day 1440 lies above every minute, so
    // all cells without a row are open; for a coming day -1 makes them all due.
    const int nowMinute = now.date() == day ? minuteOf(now.time()) : (now.date() > day ? 1440 : -1);
    for (int m = 0; m < 24 * 60; ++m) {
        const auto row = rows.find(m);
        if (row == rows.end() && !isDueMinute(m, s.rec))
            continue;
        QJsonObject cell;
        cell[QStringLiteral("minute")] = hhmm(m);
        if (row != rows.end()) {
            cell[QStringLiteral("outcome")] = row->second->outcome;
            cell[QStringLiteral("detail")] = row->second->detail;
            cell[QStringLiteral("file")] = row->second->file;
        } else {
            // The current minute still counts as due: at 14:05 a missing row for 14:04 reads open,
            // one for 14:05 reads due.
            cell[QStringLiteral("outcome")] =
                m < nowMinute ? QStringLiteral("open") : QStringLiteral("due");
        }
        cells.append(cell);
    }
    return cells;
}

QString number(double v)
{
    // NaN is written out by hand to have the spelling the metrics format uses.
    if (std::isnan(v))
        return QStringLiteral("NaN");
    // Fifteen digits keep a timestamp in seconds exact to the millisecond, which takes 13; the
    // default of six would round it by thousands of seconds.
    return QString::number(v, 'g', 15);
}

std::optional<QString> dataFolderMissing(const StationSnapshot &s, const QDateTime &)
{
    if (s.dataFolder.isEmpty())
        return QStringLiteral("No data folder is set");
    if (!QFileInfo(s.dataFolder).isDir())
        return QStringLiteral("The data folder is missing: ") + s.dataFolder;
    return std::nullopt;
}

// A failed minute is settled only when it is over: the camera has failed
// for a minute at least, and nothing was filed since.
std::optional<QString> cameraFailing(const StationSnapshot &s, const QDateTime &now)
{
    // Rows of another day say nothing about now, so just after midnight this stays silent until
    // the ledger has turned to the new day.
    if (!s.rec.recording || s.ledger.isEmpty() || s.ledgerDay != now.date())
        return std::nullopt;
    // Looks for the highest minute instead of trusting the order of the rows; with >= the later of
    // two equal ones is taken.
    const LedgerCell *last = &s.ledger.first();
    for (const LedgerCell &c : s.ledger)
        if (c.minute >= last->minute)
            last = &c;
    if (last->outcome != QLatin1String("failed"))
        return std::nullopt;
    // A picture filed up to 60 s ago outweighs the failed row: one filed at 14:05:10 silences this
    // until 14:06:10, and a second later the trouble shows.
    if (s.lastFiledAt.isValid() && s.lastFiledAt.secsTo(now) <= 60)
        return std::nullopt;
    // Both texts go in with a single arg call, so a percent sign followed by a digit in the detail
    // is not mistaken for a place to fill.
    return QStringLiteral("The camera has been failing since %1: %2")
        .arg(hhmm(last->minute),
             last->detail.isEmpty() ? QStringLiteral("no picture") : last->detail);
}

// The panel's own warning mark: under 20 MB, rounded as it shows them.
std::optional<QString> diskLow(const StationSnapshot &s, const QDateTime &)
{
    // Unknown free space is not reported as trouble; the metrics show it as NaN.
    if (!s.freeBytes)
        return std::nullopt;
    // Rounded before it is compared, so the number in the text always agrees with the verdict:
    // 19.6 MB counts as 20 and passes, 19.4 MB is reported as 19.
    const double mb = std::nearbyint(double(*s.freeBytes) / (1024.0 * 1024.0));
    if (mb >= 20)
        return std::nullopt;
    return QStringLiteral("The disk is almost full: %1 MB free").arg(qint64(mb));
}

// A station left alone with no camera address set stays idle until it is.
std::optional<QString> heldIdle(const StationSnapshot &s, const QDateTime &)
{
    if (s.notRecordingReason.isEmpty())
        return std::nullopt;
    return s.notRecordingReason;
}

QString duration(double seconds)
{
    // Whole minutes, with the rest cut off: 3725 s is 62 minutes and reads "1 h 2 min".
    const qint64 minutes = qint64(seconds) / 60;
    if (minutes < 1)
        return QStringLiteral("under a minute");
    if (minutes < 60)
        return QStringLiteral("%1 min").arg(minutes);
    return QStringLiteral("%1 h %2 min").arg(minutes / 60).arg(minutes % 60);
}

std::optional<QString> archiveLate(const StationSnapshot &, const QDateTime &)
{
    // Uses the archive's figures of this moment, not the snapshot's, so two calls with the same
    // snapshot can differ.
    return archiveBehind(archive_report::current());
}

// The order here is the order of the reported troubles and of the metric's samples. The keys go
// out in the JSON and as metric labels, so renaming one breaks whatever reads them.
const std::vector<TroubleCheck> kTroubleChecks = {
    {"not_recording", heldIdle}, {"data_folder", dataFolderMissing}, {"camera", cameraFailing},
    {"disk", diskLow},           {"archive", archiveLate},
};

} // namespace

const std::vector<TroubleCheck> &troubleChecks()
{
    return kTroubleChecks;
}

// The checks are independent of each other, so several troubles can hold at once; an empty list
// means none does.
std::vector<Trouble> troubles(const StationSnapshot &s, const QDateTime &now)
{
    std::vector<Trouble> out;
    for (const TroubleCheck &c : kTroubleChecks)
        if (const std::optional<QString> text = c.check(s, now))
            out.push_back({QLatin1String(c.key), *text});
    return out;
}

std::optional<QString> archiveBehind(const ArchiveFigures &f)
{
    // Needs both a queue and an age above the limit, so an old age left over with nothing queued
    // does not count.
    const bool late = f.queuedFiles > 0 && f.oldestQueuedSeconds > kArchiveBehindSeconds;
    // An archive that is switched off is never behind, even with an error on record. While it is
    // on, an error alone is enough, with or without a late queue.
    if (!f.on || (!late && f.lastError.isEmpty()))
        return std::nullopt;
    QString text = QStringLiteral("The archive is behind: %1 files queued").arg(f.queuedFiles);
    if (f.queuedFiles > 0)
        text += QStringLiteral(", the oldest for ") + duration(f.oldestQueuedSeconds);
    // The log line's own prefix says again what the card already says.
    if (!f.lastError.isEmpty())
        text += QStringLiteral(": ") + (f.lastError.startsWith(QLatin1String("Archive Error: "))
                                            ? f.lastError.mid(15)
                                            : f.lastError);
    return text;
}

QString isoTime(const QDateTime &at)
{
    // Qt's ISO format leaves the offset out for local time. Converting to a fixed offset keeps the
    // same clock reading and adds it, so 14:05 an hour ahead of UTC ends in 14:05:00+01:00.
    return at.toOffsetFromUtc(at.offsetFromUtc()).toString(Qt::ISODate);
}

// Looks in three steps: the current minute, the rest of today, then tomorrow from midnight. An
// invalid time means that recording is off or that the schedule has no due minute at all.
QDateTime nextDue(const StationSnapshot &s, const QDateTime &now)
{
    if (!s.rec.recording)
        return {};
    const QDate today = now.date();
    const int nowMinute = minuteOf(now.time());
    // A due minute that has begun but has no row yet is still the next one, so the result may lie
    // up to 59 seconds before now.
    if (isDueMinute(nowMinute, s.rec) && !settled(s, today, nowMinute))
        return QDateTime(today, QTime(nowMinute / 60, nowMinute % 60));
    for (int m = nowMinute + 1; m < 24 * 60; ++m)
        if (isDueMinute(m, s.rec))
            return QDateTime(today, QTime(m / 60, m % 60));
    // Starts again at midnight: if the last due minute is 20:00 and it is 20:03, the loop above
    // finds nothing and this one gives tomorrow's first.
    for (int m = 0; m < 24 * 60; ++m)
        if (isDueMinute(m, s.rec))
            return QDateTime(today.addDays(1), QTime(m / 60, m % 60));
    return {};
}

QJsonArray ledgerStrip(const StationSnapshot &s, const QDateTime &now)
{
    // Stays with the ledger's own day even when the clock is already past it; today is used only
    // when there is no ledger day.
    return strip(s, s.ledgerDay.isValid() ? s.ledgerDay : now.date(), now);
}

// Ready-made cells are used as they are and must come from the same snapshot and time; with a null
// pointer they are made here. An empty page address is sent as null.
QByteArray statusJson(const StationSnapshot &s, const QDateTime &now, qint64 uiMs,
                      const QJsonArray *cells, const QString &page)
{
    QJsonObject o;
    o[QStringLiteral("time")] = isoTime(now);
    o[QStringLiteral("page")] = page.isEmpty() ? QJsonValue() : QJsonValue(page);
    o[QStringLiteral("status")] = s.status;
    o[QStringLiteral("frameCount")] = s.frameCountText;
    o[QStringLiteral("frames")] = s.rec.capturedFrames;
    o[QStringLiteral("recording")] = s.rec.recording;
    o[QStringLiteral("shooting")] = s.rec.shooting;

    QJsonObject schedule;
    schedule[QStringLiteral("start")] = s.rec.startTime.toString(QStringLiteral("HH:mm"));
    schedule[QStringLiteral("end")] = s.rec.endTime.toString(QStringLiteral("HH:mm"));
    schedule[QStringLiteral("interval")] = s.rec.interval.minute();
    o[QStringLiteral("schedule")] = schedule;
    const QDateTime due = nextDue(s, now);
    o[QStringLiteral("nextDue")] = due.isValid() ? QJsonValue(isoTime(due)) : QJsonValue();
    QJsonArray reasons;
    for (const Trouble &t : troubles(s, now))
        reasons.append(
            QJsonObject{{QStringLiteral("key"), t.key}, {QStringLiteral("text"), t.text}});
    o[QStringLiteral("troubles")] = reasons;

    // JSON numbers are doubles, which hold whole bytes exactly up to 2^53. Unknown space is null,
    // so that it can't be read as a full disk.
    o[QStringLiteral("freeBytes")] = s.freeBytes ? QJsonValue(double(*s.freeBytes)) : QJsonValue();

    QJsonArray recent;
    for (const RecentPicture &p : s.recent)
        if (web_paths::isCaptureName(image_store::fileName(p.path)))
            recent.append(picture(p.path));
    // Simply the first entry that passed the name check, so this relies on s.recent having the
    // newest picture first.
    o[QStringLiteral("latest")] = recent.isEmpty() ? QJsonValue() : recent.first();
    o[QStringLiteral("recent")] = recent;

    // Must be chosen just as ledgerStrip does it, or the day named here would not belong to the
    // cells passed in.
    const QDate day = s.ledgerDay.isValid() ? s.ledgerDay : now.date();
    QJsonObject ledger;
    ledger[QStringLiteral("day")] = day.toString(Qt::ISODate);
    ledger[QStringLiteral("cells")] = cells ? *cells : strip(s, day, now);
    o[QStringLiteral("ledger")] = ledger;

    o[QStringLiteral("log")] = QJsonArray::fromStringList(s.log);

    QJsonObject products;
    int kinds = 0;
    const web_paths::Product *all = web_paths::productKinds(&kinds);
    for (int i = 0; i < kinds; ++i) {
        const QString name = web_paths::productName(day, all[i]);
        // Every kind has its key in the object; the value is a link when productPath finds the
        // product and null when it does not.
        products[QLatin1String(all[i].kind)] = web_paths::productPath(s.dataFolder, name)
                                                   ? QJsonValue(QStringLiteral("/products/") + name)
                                                   : QJsonValue();
    }
    o[QStringLiteral("products")] = products;
    o[QStringLiteral("uiSeconds")] = double(uiMs) / 1000.0;
    o[QStringLiteral("archive")] = archive_report::statusFields(archive_report::current());
    const ExpiryCounters &x = s.counters.expiry;
    QJsonObject expiry;
    expiry[QStringLiteral("daysForReserve")] = double(x.daysForReserve);
    expiry[QStringLiteral("daysForKeepDays")] = double(x.daysForKeepDays);
    expiry[QStringLiteral("files")] = double(x.files);
    expiry[QStringLiteral("bytes")] = double(x.bytes);
    expiry[QStringLiteral("failures")] = double(x.failures);
    expiry[QStringLiteral("lastDay")] =
        x.lastDay.isValid() ? QJsonValue(x.lastDay.toString(Qt::ISODate)) : QJsonValue();
    expiry[QStringLiteral("lastAt")] =
        x.lastAt.isValid() ? QJsonValue(isoTime(x.lastAt)) : QJsonValue();
    o[QStringLiteral("expiry")] = expiry;
    return QJsonDocument(o).toJson(QJsonDocument::Compact);
}

std::vector<MetricFamily> metricFamilies(const StationSnapshot &s, const QDateTime &now,
                                         qint64 uiMs)
{
    // Wraps a plain number as a family with one sample and no labels.
    const auto one = [](double v) { return std::vector<MetricSample>{{{}, v}}; };
    // Milliseconds divided by 1000.0 keep the fraction of a second; no picture yet gives 0 rather
    // than a missing sample.
    const double lastFiled =
        s.lastFiledAt.isValid() ? double(s.lastFiledAt.toMSecsSinceEpoch()) / 1000.0 : 0.0;
    const ExpiryCounters &x = s.counters.expiry;
    const double lastExpiry =
        x.lastAt.isValid() ? double(x.lastAt.toMSecsSinceEpoch()) / 1000.0 : 0.0;
    // Filed pictures appear twice, as a counter of their own and as one outcome of the due shots,
    // both from the same number. Unknown free space is NaN, so a rule for low space does not take
    // it for zero. The heartbeat is counted back from now: with uiMs at 2500 it lies 2.5 seconds
    // earlier.
    std::vector<MetricFamily> families = {
        {"tarvel_pictures_filed_total", "counter", "Pictures filed since the program started.",
         one(double(s.counters.filed))},
        {"tarvel_due_shots_total",
         "counter",
         "Due minutes (one shot each) settled since the program started, by outcome (failed: every "
         "attempt failed; missed: no attempt, as stopped, busy or not running).",
         {{"outcome=\"filed\"", double(s.counters.filed)},
          {"outcome=\"failed\"", double(s.counters.failedMinutes)},
          {"outcome=\"missed\"", double(s.counters.missedMinutes)}}},
        {"tarvel_download_errors_total", "counter",
         "Picture fetches that failed, since the program started.",
         one(double(s.counters.downloadErrors))},
        {"tarvel_free_bytes", "gauge", "Free bytes on the data folder's volume.",
         one(s.freeBytes ? double(*s.freeBytes) : std::nan(""))},
        {"tarvel_last_picture_timestamp_seconds", "gauge",
         "When the last picture was filed, in seconds since the epoch; 0 before the first.",
         one(lastFiled)},
        {"tarvel_recording", "gauge", "1 while recording is switched on.",
         one(s.rec.recording ? 1.0 : 0.0)},
        {"tarvel_storage_expired_day_folders_total",
         "counter",
         "Day folders deleted since the program started, by reason (reserve: free space was under "
         "Storage/ReserveMB; keepdays: older than Storage/KeepDays).",
         {{"reason=\"reserve\"", double(x.daysForReserve)},
          {"reason=\"keepdays\"", double(x.daysForKeepDays)}}},
        {"tarvel_storage_expired_files_total", "counter",
         "Files deleted with expired day folders since the program started.", one(double(x.files))},
        {"tarvel_storage_expired_bytes_total", "counter",
         "Bytes deleted with expired day folders since the program started.", one(double(x.bytes))},
        {"tarvel_storage_expire_failures_total", "counter",
         "Day folders that could not be deleted, since the program started.",
         one(double(x.failures))},
        {"tarvel_storage_last_expiry_timestamp_seconds", "gauge",
         "When a day folder was last deleted, in seconds since the epoch; 0 before the first.",
         one(lastExpiry)},
        {"tarvel_ui_heartbeat_timestamp_seconds", "gauge",
         "When the station's UI thread last handled events, in seconds since the epoch.",
         one(double(now.toMSecsSinceEpoch() - uiMs) / 1000.0)},
    };
    MetricFamily trouble{"tarvel_trouble",
                         "gauge",
                         "1 while the station is not recording as it should, by reason.",
                         {}};
    const std::vector<Trouble> now_troubles = troubles(s, now);
    // Goes through the table and not through the troubles found, so every reason has a sample at
    // all times, 0 while it does not hold, and no series disappears when its trouble ends.
    for (const TroubleCheck &c : troubleChecks()) {
        bool holds = false;
        for (const Trouble &t : now_troubles)
            holds = holds || t.key == QLatin1String(c.key);
        // The key is put between the quotes unescaped, so keys must hold no quote, backslash or
        // line break.
        trouble.samples.push_back({QByteArray("reason=\"") + c.key + '"', holds ? 1.0 : 0.0});
    }
    families.push_back(std::move(trouble));
    return families;
}

QByteArray metricsText(const StationSnapshot &s, const QDateTime &now, qint64 uiMs)
{
    QByteArray out;
    for (const MetricFamily &m : metricFamilies(s, now, uiMs)) {
        // HELP and TYPE have to come before the samples of their family. The help text is written
        // as it stands and must stay on one line.
        out += "# HELP " + m.name + ' ' + m.help + '\n';
        out += "# TYPE " + m.name + ' ' + m.type + '\n';
        for (const MetricSample &sample : m.samples) {
            out += m.name;
            // Braces are written only around labels: a plain sample reads as name, space, value.
            if (!sample.labels.isEmpty())
                out += '{' + sample.labels + '}';
            out += ' ' + number(sample.value).toLatin1() + '\n';
        }
    }
    // These lines are appended as they come, so they must already be complete metrics text with
    // names not used above.
    out += archive_report::metricLines(archive_report::current());
    return out;
}

} // namespace status_report
