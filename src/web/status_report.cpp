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

QString hhmm(int minute)
{
    return QTime(minute / 60, minute % 60).toString(QStringLiteral("HH:mm"));
}

bool settled(const StationSnapshot &s, const QDate &day, int minute)
{
    if (s.ledgerDay != day)
        return false;
    for (const LedgerCell &c : s.ledger)
        if (c.minute == minute)
            return true;
    return false;
}

QJsonObject picture(const QString &path)
{
    const QString name = image_store::fileName(path);
    const QString day = name.left(8);
    QJsonObject o;
    o[QStringLiteral("name")] = name;
    o[QStringLiteral("time")] =
        image_store::stampDate(name) + QLatin1Char(' ') + image_store::stampTime(name);
    o[QStringLiteral("url")] = QStringLiteral("/pictures/") + day + QLatin1Char('/') + name;
    o[QStringLiteral("thumb")] = QStringLiteral("/thumbs/") + day + QLatin1Char('/') + name;
    return o;
}

// Every due minute of the day's window, with what became of it, and the
// rows of minutes the window no longer has.
QJsonArray strip(const StationSnapshot &s, const QDate &day, const QDateTime &now)
{
    std::map<int, const LedgerCell *> rows;
    if (s.ledgerDay == day)
        for (const LedgerCell &c : s.ledger)
            rows[c.minute] = &c;
    QJsonArray cells;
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
            cell[QStringLiteral("outcome")] =
                m < nowMinute ? QStringLiteral("open") : QStringLiteral("due");
        }
        cells.append(cell);
    }
    return cells;
}

QString number(double v)
{
    if (std::isnan(v))
        return QStringLiteral("NaN");
    return QString::number(v, 'g', 15);
}

} // namespace

QDateTime nextDue(const StationSnapshot &s, const QDateTime &now)
{
    if (!s.rec.recording)
        return {};
    const QDate today = now.date();
    const int nowMinute = minuteOf(now.time());
    if (isDueMinute(nowMinute, s.rec) && !settled(s, today, nowMinute))
        return QDateTime(today, QTime(nowMinute / 60, nowMinute % 60));
    for (int m = nowMinute + 1; m < 24 * 60; ++m)
        if (isDueMinute(m, s.rec))
            return QDateTime(today, QTime(m / 60, m % 60));
    for (int m = 0; m < 24 * 60; ++m)
        if (isDueMinute(m, s.rec))
            return QDateTime(today.addDays(1), QTime(m / 60, m % 60));
    return {};
}

QJsonArray ledgerStrip(const StationSnapshot &s, const QDateTime &now)
{
    return strip(s, s.ledgerDay.isValid() ? s.ledgerDay : now.date(), now);
}

QByteArray statusJson(const StationSnapshot &s, const QDateTime &now, qint64 uiMs,
                      const QJsonArray *cells)
{
    QJsonObject o;
    o[QStringLiteral("time")] = now.toString(QStringLiteral("yyyy/MM/dd HH:mm:ss"));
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
    o[QStringLiteral("nextDue")] =
        due.isValid() ? QJsonValue(due.date() == now.date()
                                       ? due.toString(QStringLiteral("HH:mm"))
                                       : due.toString(QStringLiteral("yyyy/MM/dd HH:mm")))
                      : QJsonValue();

    o[QStringLiteral("freeBytes")] = s.freeBytes ? QJsonValue(double(*s.freeBytes)) : QJsonValue();

    QJsonArray recent;
    for (const RecentPicture &p : s.recent)
        if (web_paths::isCaptureName(image_store::fileName(p.path)))
            recent.append(picture(p.path));
    o[QStringLiteral("latest")] = recent.isEmpty() ? QJsonValue() : recent.first();
    o[QStringLiteral("recent")] = recent;

    const QDate day = s.ledgerDay.isValid() ? s.ledgerDay : now.date();
    QJsonObject ledger;
    ledger[QStringLiteral("day")] = day.toString(QStringLiteral("yyyy/MM/dd"));
    ledger[QStringLiteral("cells")] = cells ? *cells : strip(s, day, now);
    o[QStringLiteral("ledger")] = ledger;

    o[QStringLiteral("log")] = QJsonArray::fromStringList(s.log);

    QJsonObject products;
    int kinds = 0;
    const web_paths::Product *all = web_paths::productKinds(&kinds);
    for (int i = 0; i < kinds; ++i) {
        const QString name = web_paths::productName(day, all[i]);
        products[QLatin1String(all[i].kind)] = web_paths::productPath(s.dataFolder, name)
                                                   ? QJsonValue(QStringLiteral("/products/") + name)
                                                   : QJsonValue();
    }
    o[QStringLiteral("products")] = products;
    o[QStringLiteral("uiSeconds")] = double(uiMs) / 1000.0;
    o[QStringLiteral("archive")] = archive_report::statusFields(archive_report::current());
    return QJsonDocument(o).toJson(QJsonDocument::Compact);
}

QByteArray metricsText(const StationSnapshot &s, const QDateTime &now, qint64 uiMs)
{
    struct Metric {
        const char *name;
        const char *type;
        const char *help;
        double value;
    };
    const double sinceFiled =
        s.lastFiledAt.isValid() ? double(s.lastFiledAt.msecsTo(now)) / 1000.0 : std::nan("");
    const Metric metrics[] = {
        {"tarvel_pictures_filed_total", "counter", "Pictures filed since the program started.",
         double(s.counters.filed)},
        {"tarvel_minutes_failed_total", "counter",
         "Due minutes whose every attempt failed, since the program started.",
         double(s.counters.failedMinutes)},
        {"tarvel_minutes_missed_total", "counter",
         "Due minutes without an attempt (stopped, busy or not running), since the program "
         "started.",
         double(s.counters.missedMinutes)},
        {"tarvel_download_errors_total", "counter",
         "Picture fetches that failed, since the program started.",
         double(s.counters.downloadErrors)},
        {"tarvel_free_bytes", "gauge", "Free bytes on the data folder's volume.",
         s.freeBytes ? double(*s.freeBytes) : std::nan("")},
        {"tarvel_seconds_since_last_picture", "gauge", "Seconds since the last picture was filed.",
         sinceFiled},
        {"tarvel_recording", "gauge", "1 while recording is switched on.",
         s.rec.recording ? 1.0 : 0.0},
        {"tarvel_ui_seconds_since_events", "gauge",
         "Seconds since the station's UI thread last handled events.", double(uiMs) / 1000.0},
    };
    QByteArray out;
    for (const Metric &m : metrics) {
        out += QByteArray("# HELP ") + m.name + ' ' + m.help + '\n';
        out += QByteArray("# TYPE ") + m.name + ' ' + m.type + '\n';
        out += QByteArray(m.name) + ' ' + number(m.value).toLatin1() + '\n';
    }
    out += archive_report::metricLines(archive_report::current());
    return out;
}

} // namespace status_report
