/*
 * Builds the HTML for the index of past days and for a single day, and lists the files for a day's
 * ZIP, all from what lies in the data folder. Days are found by folder and ledger names; summaryOf
 * condenses each into counts, which it keeps in a mutex-guarded map shared by all callers until
 * the ledger file changes. The day page adds the ledger rows and picture names to that summary,
 * while the ZIP list uses the same picture lookup, so both show the same files.
 */
#include "web/day_pages.h"

#include "store/frame_ledger.h"
#include "web/web_paths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <algorithm>
#include <map>
#include <mutex>

namespace day_pages {
namespace {

QString dayName(const QDate &day)
{
    return day.toString(QStringLiteral("yyyyMMdd"));
}

// The pattern turns away other folders such as Edit and ledger, and the date parse then turns away
// eight digits that are no day, such as 20240230.
std::optional<QDate> dayOfName(const QString &name)
{
    static const QRegularExpression re(QStringLiteral("^\\d{8}$"));
    if (!re.match(name).hasMatch())
        return std::nullopt;
    const QDate d = QDate::fromString(name, QStringLiteral("yyyyMMdd"));
    return d.isValid() ? std::optional<QDate>(d) : std::nullopt;
}

QString hhmm(int minute)
{
    return QString::fromLatin1(ledger::minuteText(minute));
}

// `found` tells a ledger that could be opened but has no rows from one that is absent, unreadable
// or refused by insideFolder; the rows are empty in all these cases. The first line is skipped as
// the heading, lines parseRow does not accept are dropped, and reading stops after 8 MiB.
std::vector<ledger::Row> ledgerRows(const QString &dataFolder, const QDate &day, bool *found)
{
    std::vector<ledger::Row> rows;
    const std::optional<QString> path =
        web_paths::insideFolder(dataFolder, ledger::ledgerPath(dataFolder, day));
    *found = false;
    if (!path)
        return rows;
    QFile f(*path);
    if (!f.open(QIODevice::ReadOnly))
        return rows;
    *found = true;
    // A day's ledger has at most a few thousand short lines.
    const QList<QByteArray> lines = f.read(8 << 20).split('\n');
    for (qsizetype i = 1; i < lines.size(); ++i)
        if (const std::optional<ledger::Row> row = ledger::parseRow(lines[i].trimmed()))
            rows.push_back(*row);
    return rows;
}

// The day's pictures by name: the raw copy, else the edit copy.
std::map<QString, QString> pictures(const QString &dataFolder, const QDate &day)
{
    std::map<QString, QString> out;
    const QString name = dayName(day);
    // The order matters: the edit folder is listed first, so a raw copy of the same name
    // overwrites its entry in the map. An edit copy therefore remains only where no raw copy was
    // accepted.
    for (const QString &folder : {QDir(dataFolder).filePath(QStringLiteral("Edit/") + name),
                                  QDir(dataFolder).filePath(name)}) {
        const QStringList files =
            QDir(folder).entryList({name + QStringLiteral("_*.jpg")}, QDir::Files, QDir::Name);
        for (const QString &f : files)
            if (web_paths::isCaptureName(f))
                if (const std::optional<QString> p =
                        web_paths::insideFolder(dataFolder, QDir(folder).filePath(f)))
                    out[f] = *p;
    }
    return out;
}

// Only the title is escaped here. The body goes in as it is, so whoever builds it must already
// have escaped any free text.
QByteArray page(const QString &title, const QString &body)
{
    return (QStringLiteral(
                "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
                "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
                "<title>") +
            escaped(title) +
            QStringLiteral(
                "</title>\n<link rel=\"stylesheet\" href=\"/page.css\">\n"
                "<script src=\"/days.js\" defer></script>\n</head>\n<body class=\"days\">\n"
                "<header><h1>Tarvel station</h1><nav><a href=\"/\">Today</a> "
                "<a href=\"/days\" aria-current=\"page\">Past "
                "days</a></nav></header>\n<main class=\"days\">\n") +
            body + QStringLiteral("</main>\n</body>\n</html>\n"))
        .toUtf8();
}

QString counts(const DaySummary &d)
{
    return QStringLiteral("<span class=\"n filed\">%1 filed</span> "
                          "<span class=\"n failed\">%2 failed</span> "
                          "<span class=\"n missed\">%3 missed</span>")
        .arg(d.filed)
        .arg(d.failed)
        .arg(d.missed);
}

} // namespace

QString escaped(const QString &text)
{
    // The apostrophe is replaced after the other characters; done before, the ampersand of its
    // entity would itself be escaped.
    QString out = text.toHtmlEscaped();
    return out.replace(QLatin1Char('\''), QStringLiteral("&#39;"));
}

namespace {

// The counts of each day's ledger as last read, with the file's size and
// time: the index of a station that has run for years reads only the
// ledgers that changed since.
struct KeptCounts {
    // No file has size -1, so an entry that was never filled cannot match one.
    qint64 size = -1;
    QDateTime modified;
    DaySummary summary;
};
// Guards `kept`, whose key is the ledger's path including the data folder, so different data
// folders do not mix.
std::mutex keptMutex;
std::map<QString, KeptCounts> kept;

} // namespace

// Returns the kept counts when the ledger's size and modification time are unchanged, otherwise
// reads the ledger anew. The lock covers only the map, not the file reading, so two threads may
// read the same ledger at once; the later result is the one kept.
DaySummary summaryOf(const QString &dataFolder, const QDate &day)
{
    const QString ledgerFile = ledger::ledgerPath(dataFolder, day);
    const QFileInfo ledgerInfo(ledgerFile);
    DaySummary d;
    {
        const std::lock_guard<std::mutex> lock(keptMutex);
        const auto found = kept.find(ledgerFile);
        if (found != kept.end() && ledgerInfo.isFile() && found->second.size == ledgerInfo.size() &&
            found->second.modified == ledgerInfo.lastModified())
            d = found->second.summary;
    }
    // A default QDate is invalid, so a valid day here means that the counts came from the map. The
    // keogram is looked up even then, because it can appear or vanish without the ledger changing.
    if (d.day.isValid()) {
        d.hasKeogram =
            web_paths::productPath(dataFolder, dayName(day) + QStringLiteral("_keogram.jpg"))
                .has_value();
        return d;
    }
    d.day = day;
    const std::vector<ledger::Row> rows = ledgerRows(dataFolder, day, &d.hasLedger);
    for (const ledger::Row &r : rows) {
        // Each comparison adds 0 or 1. A row with another outcome enters none of the three counts
        // but still widens the minute range below.
        d.filed += r.outcome == QLatin1String("filed");
        d.failed += r.outcome == QLatin1String("failed");
        d.missed += r.outcome == QLatin1String("missed");
        // -1 stands for no row yet, so the first row must set the value outright; a plain minimum
        // would stay at -1. Rows at 610 and 605 give first 605 and last 610, in whatever order
        // they come.
        d.firstMinute = d.firstMinute < 0 ? r.minute : std::min(d.firstMinute, r.minute);
        d.lastMinute = std::max(d.lastMinute, r.minute);
    }
    // Without a ledger the pictures on disk are the only evidence: they count as filed, while
    // failed and missed stay 0 and both minutes stay -1.
    if (!d.hasLedger)
        d.filed = int(pictures(dataFolder, day).size());
    // Only counts read from a ledger are kept, as its size and time are what shows them to be out
    // of date. Days without one have their pictures counted on every call.
    if (d.hasLedger) {
        const std::lock_guard<std::mutex> lock(keptMutex);
        kept[ledgerFile] = {ledgerInfo.size(), ledgerInfo.lastModified(), d};
    }
    d.hasKeogram = web_paths::productPath(dataFolder, dayName(day) + QStringLiteral("_keogram.jpg"))
                       .has_value();
    return d;
}

std::vector<DaySummary> days(const QString &dataFolder)
{
    std::vector<QDate> found;
    const QDir data(dataFolder);
    for (const QString &name : data.entryList(QDir::Dirs | QDir::NoDotAndDotDot))
        if (const std::optional<QDate> d = dayOfName(name))
            found.push_back(*d);
    // Finds days whose picture folder is gone but whose ledger remains; chopped(4) takes off
    // ".csv" to leave the day name.
    for (const QString &name : QDir(data.filePath(QStringLiteral("ledger")))
                                   .entryList({QStringLiteral("*.csv")}, QDir::Files))
        if (const std::optional<QDate> d = dayOfName(name.chopped(4)))
            found.push_back(*d);
    // A day with both a folder and a ledger was added twice. Sorting puts the two side by side,
    // which std::unique needs to remove one.
    std::sort(found.begin(), found.end(), std::greater<>());
    found.erase(std::unique(found.begin(), found.end()), found.end());
    std::vector<DaySummary> out;
    out.reserve(found.size());
    for (const QDate &d : found)
        out.push_back(summaryOf(dataFolder, d));
    return out;
}

QByteArray indexHtml(const QString &dataFolder)
{
    QString body = QStringLiteral("<section><h2>Past days</h2>\n");
    const std::vector<DaySummary> all = days(dataFolder);
    if (all.empty())
        body += QStringLiteral("<p class=\"none\">No day has pictures yet.</p>\n");
    body += QStringLiteral("<ul class=\"dayList\">\n");
    for (const DaySummary &d : all) {
        const QString name = dayName(d.day);
        body += QStringLiteral("<li><a class=\"day\" href=\"/days/%1\">").arg(name);
        body += QStringLiteral("<span class=\"date\">%1</span>")
                    .arg(d.day.toString(QStringLiteral("ddd yyyy-MM-dd")));
        if (d.hasKeogram)
            body += QStringLiteral("<img class=\"keo\" src=\"/products/%1_keogram.jpg\" "
                                   "alt=\"keogram of %2\" loading=\"lazy\">")
                        .arg(name, d.day.toString(Qt::ISODate));
        else
            body += QStringLiteral("<span class=\"keo none\">no keogram</span>");
        body +=
            QStringLiteral("<span class=\"counts\">") + counts(d) + QStringLiteral("</span></a>");
        // The ZIP link comes after the day's link has been closed, since HTML does not allow one
        // anchor inside another.
        body += QStringLiteral(" <a class=\"zip\" href=\"/days/%1.zip\" download>ZIP</a></li>\n")
                    .arg(name);
    }
    body += QStringLiteral("</ul></section>\n");
    return page(QStringLiteral("Past days - Tarvel station"), body);
}

QByteArray dayHtml(const QString &dataFolder, const QDate &day,
                   std::optional<std::pair<int, int>> window)
{
    const DaySummary d = summaryOf(dataFolder, day);
    const std::map<QString, QString> shots = pictures(dataFolder, day);
    // The empty result is the signal that there is nothing to show for this day; a day with only a
    // ledger or only pictures still gets a page.
    if (!d.hasLedger && shots.empty())
        return {};
    const QString name = dayName(day);
    const QString iso = day.toString(Qt::ISODate);
    // The two minutes only label the ends of the keogram's time axis. With no window and no ledger
    // rows they are -1, and the labels are left empty.
    const int first = window ? window->first : d.firstMinute;
    const int last = window ? window->second : d.lastMinute;
    const QString from = first >= 0 ? hhmm(first) : QString();
    const QString to = last >= 0 ? hhmm(last) : QString();
    QString body;
    body += QStringLiteral(
                "<section><h2>%1</h2>\n<p class=\"summary\">%2 "
                "<a class=\"zip\" href=\"/days/%3.zip\" download>Download the day (ZIP)</a></p>\n")
                .arg(day.toString(QStringLiteral("dddd yyyy-MM-dd")), counts(d), name);
    body += QStringLiteral("</section>\n<section class=\"products\"><h2>Products</h2>\n");
    // Set by each product that is found, so that the "No products" line appears only when all
    // three are missing.
    bool any = false;
    if (d.hasKeogram) {
        any = true;
        body +=
            QStringLiteral(
                "<figure class=\"product\"><div class=\"plot\"><span "
                "class=\"yaxis\"><b>N</b><b>S</b></span>"
                "<img id=\"keogram\" src=\"/products/%1_keogram.jpg\" alt=\"keogram of %2\"></div>"
                "<div class=\"xaxis\"><span>%3</span><span>time of day</span><span>%4</span></div>"
                "<figcaption>Keogram: the sky's north-south line from every picture, "
                "side by side through the day; hatched magenta where a minute has no "
                "picture.</figcaption></figure>\n")
                .arg(name, iso, from, to);
    }
    if (web_paths::productPath(dataFolder, name + QStringLiteral("_cloud.png"))) {
        any = true;
        body +=
            QStringLiteral(
                "<figure class=\"product\"><img id=\"cloud\" src=\"/products/%1_cloud.png\" "
                "alt=\"cloud cover of %2\"><figcaption>Cloud cover: the cloudy share of "
                "the sky in percent (0 to 100) against the time of day.</figcaption></figure>\n")
                .arg(name, iso);
    }
    if (web_paths::productPath(dataFolder, name + QStringLiteral("_timelapse.mp4"))) {
        any = true;
        body += QStringLiteral(
                    "<figure class=\"product\"><video id=\"timelapse\" controls muted "
                    "playsinline preload=\"metadata\" src=\"/products/%1_timelapse.mp4\"></video>"
                    "<figcaption>Time-lapse of the day's pictures.</figcaption></figure>\n")
                    .arg(name);
    }
    if (!any)
        body += QStringLiteral("<p class=\"none\">No products for this day.</p>\n");
    body += QStringLiteral("</section>\n");

    bool found = false;
    // The rows are read again because the summary holds only totals, and may have come from the
    // map without the ledger being opened. `found` is this reading's own answer, so the section
    // depends on the file as it is now.
    const std::vector<ledger::Row> rows = ledgerRows(dataFolder, day, &found);
    if (found) {
        body += QStringLiteral("<section><h2>Ledger</h2>\n<div class=\"strip\">\n");
        int hour = -1;
        for (const ledger::Row &r : rows) {
            // A new hour block opens whenever the hour differs from the previous row's: minute 119
            // belongs to 01:00 and minute 120 opens 02:00. This groups neatly only while rows come
            // in time order; an hour that comes back later gets a second block.
            if (r.minute / 60 != hour) {
                if (hour >= 0)
                    body += QStringLiteral("</span></div>\n");
                hour = r.minute / 60;
                body += QStringLiteral("<div class=\"hour\"><span class=\"label\">%1:00</span>"
                                       "<span class=\"cells\">")
                            .arg(hour, 2, 10, QLatin1Char('0'));
            }
            // The text for one cell, such as "07:05 failed: detail file", with the detail and file
            // parts left out when empty. It keeps the ledger's own outcome word even where the
            // cell's class becomes "open".
            QString why = hhmm(r.minute) + QLatin1Char(' ') + r.outcome;
            if (!r.detail.isEmpty())
                why += QStringLiteral(": ") + r.detail;
            if (!r.file.isEmpty())
                why += QLatin1Char(' ') + r.file;
            // The outcome becomes a CSS class, so only the three known words pass through;
            // anything else is drawn as "open" and cannot put arbitrary text into the attribute.
            const QString outcome = r.outcome == QLatin1String("filed") ||
                                            r.outcome == QLatin1String("failed") ||
                                            r.outcome == QLatin1String("missed")
                                        ? r.outcome
                                        : QStringLiteral("open");
            // Both values go into a single arg call, which fills the places in one pass. Chained
            // calls would treat a "%1" or "%2" inside the ledger's text as another place to fill.
            body +=
                QStringLiteral(
                    "<span class=\"cell %1\" tabindex=\"0\" title=\"%2\" data-why=\"%2\"></span>")
                    .arg(outcome, escaped(why));
        }
        // The loop closes a block only when the next one opens, so the last is closed here; with
        // no rows none was opened.
        if (hour >= 0)
            body += QStringLiteral("</span></div>\n");
        body += QStringLiteral(
            "</div>\n<p id=\"why\" class=\"why\">Tap a minute to see what became of it.</p>\n"
            "</section>\n");
    }

    body +=
        QStringLiteral("<section id=\"pictures\"><h2>Pictures (%1)</h2>\n<div class=\"grid\">\n")
            .arg(shots.size());
    for (const auto &[file, path] : shots) {
        static_cast<void>(path);
        // The names start with the day and an underscore, so the hour is at position 9 and the
        // minute at 11: 20240305_1407 gives 14:07.
        const QString time = file.mid(9, 2) + QLatin1Char(':') + file.mid(11, 2);
        body += QStringLiteral(
                    "<a href=\"/pictures/%1/%2\"><img data-src=\"/thumbs/%1/%2\" loading=\"lazy\" "
                    "width=\"160\" height=\"160\" alt=\"%3\"><span>%3</span></a>\n")
                    .arg(name, file, time);
    }
    body += QStringLiteral("</div></section>\n");
    return page(iso + QStringLiteral(" - Tarvel station"), body);
}

// Lists the pictures in name order and then the ledger. Sizes and times are those at the moment of
// listing, so a file that changes afterwards no longer agrees with its entry.
std::vector<ZipStream::Entry> zipEntries(const QString &dataFolder, const QDate &day)
{
    std::vector<ZipStream::Entry> out;
    const QString name = dayName(day);
    // The length of this prefix is cut from each picture path to give the name inside the ZIP:
    // /data/20240305/x.jpg under /data becomes 20240305/x.jpg. This relies on insideFolder
    // returning canonical paths too; a path spelled differently would be cut in the wrong place.
    const QString root = QFileInfo(dataFolder).canonicalFilePath() + QLatin1Char('/');
    for (const auto &[file, path] : pictures(dataFolder, day)) {
        const QFileInfo info(path);
        out.push_back(
            {path, path.mid(root.size()).toUtf8(), quint64(info.size()), info.lastModified()});
    }
    if (const std::optional<QString> ledgerFile =
            web_paths::insideFolder(dataFolder, ledger::ledgerPath(dataFolder, day))) {
        const QFileInfo info(*ledgerFile);
        // The ledger's name in the ZIP is put together from the day rather than cut from its path.
        out.push_back({*ledgerFile, QByteArray("ledger/") + name.toLatin1() + ".csv",
                       quint64(info.size()), info.lastModified()});
    }
    return out;
}

} // namespace day_pages
