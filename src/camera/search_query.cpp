/*
 * Turns a moment into the recorder's search query, joins URLs onto a camera base and breaks the
 * reply text into records. Each record's file name passes through stampFromName, which fills its
 * fields in the same order as stampOf, so comparing two stamps compares their times. The functions
 * share no state and need no order of calls.
 */
#include "camera/search_query.h"

#include <QStringList>

namespace recorder_search {

QString searchQuery(const QDateTime &from)
{
    const QDate d = from.date();
    const QTime t = from.time();
    return QStringLiteral("srch_type=0&s_mode=0&dl=1&ar0=on&from_year=%1&from_mon=%2&from_day=%3"
                          "&from_hour=%4&from_min=%5&from_sec=%6&from_frame=0&maxnum=2")
        .arg(d.year() - 2000)
        .arg(d.month() - 1)
        .arg(d.day() - 1)
        .arg(t.hour())
        .arg(t.minute())
        .arg(t.second());
}

QString searchUrl(const QString &base, const QString &query)
{
    return base + QStringLiteral("/cgi/srch.cgi?") + query;
}

QString pictureUrl(const QString &base, const QString &path)
{
    return base + QLatin1Char('/') + path;
}

PictureStamp stampOf(const QDateTime &t)
{
    const QDate d = t.date();
    const QTime tm = t.time();
    return {d.year(), d.month(), d.day(), tm.hour(), tm.minute(), tm.second(), 0};
}

std::optional<PictureStamp> stampFromName(const QString &name)
{
    // With the length fixed at 22, each slice in the table below lies inside the name.
    if (name.size() != 22)
        return std::nullopt;
    // Start (from 0) and length of each field in yyyymmdd_hhmmss_ff.jpg.
    static constexpr int pos[7][2] = {{0, 4}, {4, 2}, {6, 2}, {9, 2}, {11, 2}, {13, 2}, {16, 2}};
    PictureStamp stamp{};
    for (int i = 0; i < 7; ++i) {
        const QStringView field = QStringView(name).mid(pos[i][0], pos[i][1]);
        int value = 0;
        for (QChar c : field) {
            if (c < QLatin1Char('0') || c > QLatin1Char('9'))
                return std::nullopt;
            value = value * 10 + (c.unicode() - '0');
        }
        stamp[i] = value;
    }
    return stamp;
}

SearchReply parseSearchReply(const QString &text)
{
    SearchReply reply;
    if (text.isEmpty())
        return reply;
    // Tested before the split, so a text that holds both NO_DATA and commas yields no records.
    if (text.contains(QLatin1String("NO_DATA"))) {
        reply.kind = SearchReply::Kind::NoData;
        return reply;
    }
    reply.kind = SearchReply::Kind::Records;
    // "a,b,c," splits into four fields, the last one empty; dropping it leaves one record. split
    // returns at least one field even without a comma, so removeLast has something to remove.
    QStringList fields = text.split(QLatin1Char(','));
    fields.removeLast(); // after the last ",": not a terminated field
    for (qsizetype i = 0; i + 2 < fields.size(); i += 3) {
        SearchRecord r;
        r.path = fields.at(i + 2).trimmed();
        const qsizetype slash = r.path.lastIndexOf(QLatin1Char('/'));
        // Without a slash the name stays empty, stampFromName rejects its length, and the record
        // is kept without a stamp.
        if (slash >= 0)
            r.fileName = r.path.mid(slash + 1);
        r.stamp = stampFromName(r.fileName);
        reply.records.push_back(std::move(r));
    }
    return reply;
}

} // namespace recorder_search
