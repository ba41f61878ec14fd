/*
 * Decides, from header text and a file's size and time alone, how an HTTP request is to be
 * answered: which bytes to send, whether the client's copy is still current, whether gzip is
 * welcome and whether the Host header names this machine. etagOf and httpDate produce the
 * validators that notModified and rangeApplies later compare with what the client sends back.
 * Nothing is kept between calls; gzip does the actual compression.
 */
#include "web/http_rules.h"

#include <QHostAddress>
#include <QLocale>
#include <QTimeZone>

#include <zlib.h>

namespace http_rules {
namespace {

std::optional<quint64> number(const QByteArray &text)
{
    // The largest 19-digit number still fits in 64 bits, so the conversion below cannot overflow;
    // longer texts are refused even if leading zeros make them long.
    if (text.isEmpty() || text.size() > 19)
        return std::nullopt;
    for (const char c : text)
        if (c < '0' || c > '9')
            return std::nullopt;
    return text.toULongLong();
}

QByteArray stripWeak(QByteArray tag)
{
    tag = tag.trimmed();
    return tag.startsWith("W/") ? tag.mid(2) : tag;
}

} // namespace

// A header that is malformed, uses another unit or asks for several ranges yields the default
// Range, as if none had been sent. Unsatisfiable is kept for well-formed requests that lie outside
// the file.
Range rangeOf(const QByteArray &header, quint64 size)
{
    Range whole;
    const QByteArray h = header.trimmed();
    if (!h.startsWith("bytes="))
        return whole;
    const QByteArray set = h.mid(6).trimmed();
    if (set.contains(','))
        return whole;
    const qsizetype dash = set.indexOf('-');
    if (dash < 0)
        return whole;
    const QByteArray a = set.left(dash).trimmed(), b = set.mid(dash + 1).trimmed();
    Range r;
    r.kind = Range::Part;
    if (a.isEmpty()) { // the last b bytes
        const std::optional<quint64> n = number(b);
        if (!n)
            return whole;
        if (*n == 0 || size == 0)
            return {Range::Unsatisfiable, 0, 0};
        // Of 1000 bytes, "-300" gives first 700 and length 300, while "-5000" is cut to the whole
        // 1000.
        r.length = std::min(*n, size);
        r.first = size - r.length;
        return r;
    }
    const std::optional<quint64> first = number(a);
    const std::optional<quint64> last =
        b.isEmpty() ? std::optional<quint64>(UINT64_MAX) : number(b);
    if (!first || !last || *last < *first)
        return whole;
    if (*first >= size)
        return {Range::Unsatisfiable, 0, 0};
    r.first = *first;
    // An open end counts as the largest number and is cut to the last byte: "500-" of 1000 bytes
    // gives 999 - 500 + 1 = 500. Size 0 has already left above, so size - 1 does not wrap.
    r.length = std::min(*last, size - 1) - *first + 1;
    return r;
}

QByteArray httpDate(const QDateTime &at)
{
    return QLocale::c()
        .toString(at.toUTC(), QStringLiteral("ddd, dd MMM yyyy HH:mm:ss 'GMT'"))
        .toLatin1();
}

QDateTime parseHttpDate(const QByteArray &text)
{
    QDateTime t = QLocale::c().toDateTime(QString::fromLatin1(text.trimmed()),
                                          QStringLiteral("ddd, dd MMM yyyy HH:mm:ss 'GMT'"));
    if (!t.isValid())
        return {};
    // GMT is matched only as literal text, so the parsed time carries the local zone. This
    // relabels it as UTC without shifting the clock reading.
    t.setTimeZone(QTimeZone::utc());
    return t;
}

QByteArray etagOf(quint64 size, const QDateTime &modified)
{
    return '"' + QByteArray::number(modified.toSecsSinceEpoch(), 16) + '-' +
           QByteArray::number(size, 16) + '"';
}

bool notModified(const QByteArray &ifNoneMatch, const QByteArray &ifModifiedSince,
                 const QByteArray &etag, const QDateTime &modified)
{
    // A tag list settles the matter alone: when no tag matches, the date is not consulted. Tags
    // are compared without their weak mark.
    if (!ifNoneMatch.trimmed().isEmpty()) {
        for (const QByteArray &tag : ifNoneMatch.split(','))
            if (tag.trimmed() == "*" || stripWeak(tag) == stripWeak(etag))
                return true;
        return false;
    }
    const QDateTime since = parseHttpDate(ifModifiedSince);
    // Compared in whole seconds because the header carries no fractions; otherwise a file changed
    // at 12:00:00.7 would look newer than its own date.
    return since.isValid() && modified.toSecsSinceEpoch() <= since.toSecsSinceEpoch();
}

bool rangeApplies(const QByteArray &ifRange, const QByteArray &etag, const QDateTime &modified)
{
    const QByteArray v = ifRange.trimmed();
    if (v.isEmpty())
        return true;
    // Only an exact, strong tag will do for joining byte ranges. A weak one starts with W, fails
    // as a date below and so makes the range not apply.
    if (v.startsWith('"'))
        return v == etag;
    const QDateTime at = parseHttpDate(v);
    return at.isValid() && at.toSecsSinceEpoch() == modified.toSecsSinceEpoch();
}

bool acceptsGzip(const QByteArray &acceptEncoding)
{
    for (const QByteArray &item : acceptEncoding.split(',')) {
        const QList<QByteArray> parts = item.split(';');
        if (parts.first().trimmed().toLower() != "gzip")
            continue;
        for (qsizetype i = 1; i < parts.size(); ++i) {
            const QByteArray p = parts[i].trimmed().toLower();
            // The first q value decides: "gzip;q=0" and an unreadable number both mean no, while
            // gzip without a q means yes.
            if (p.startsWith("q=")) {
                bool ok = false;
                const double q = p.mid(2).toDouble(&ok);
                return ok && q > 0;
            }
        }
        return true;
    }
    return false;
}

QByteArray gzip(const QByteArray &bytes)
{
    z_stream z{};
    // Level 6 costs a few milliseconds on a status of 100 KB; 31: gzip framing.
    if (deflateInit2(&z, 6, Z_DEFLATED, 31, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        return {};
    // deflateBound gives room for the worst case, so one call with Z_FINISH must reach the end of
    // the stream; any other result is a failure and returns empty.
    QByteArray out(qsizetype(deflateBound(&z, uLong(bytes.size()))), Qt::Uninitialized);
    z.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(bytes.constData()));
    z.avail_in = uInt(bytes.size());
    z.next_out = reinterpret_cast<Bytef *>(out.data());
    z.avail_out = uInt(out.size());
    const int rc = deflate(&z, Z_FINISH);
    const qsizetype written = qsizetype(z.total_out);
    deflateEnd(&z);
    if (rc != Z_STREAM_END)
        return {};
    out.truncate(written);
    return out;
}

// Strips port, brackets and a trailing dot, then tries the known names before reading the rest as
// a numeric address. A missing Host is accepted.
bool hostAllowed(const QByteArray &host, const QString &bind, const QString &machineName,
                 const QStringList &names)
{
    QString h = QString::fromLatin1(host.trimmed()).toLower();
    if (h.isEmpty())
        return true;
    if (h.startsWith(QLatin1Char('['))) {
        const qsizetype close = h.indexOf(QLatin1Char(']'));
        if (close < 0)
            return false;
        const QString rest = h.mid(close + 1);
        if (!rest.isEmpty() && !rest.startsWith(QLatin1Char(':')))
            return false;
        h = h.mid(1, close - 1);
    } else if (h.count(QLatin1Char(':')) == 1) {
        h = h.left(h.indexOf(QLatin1Char(':')));
    } else if (h.contains(QLatin1Char(':'))) {
        return false; // an IPv6 address without brackets
    }
    if (h.endsWith(QLatin1Char('.')))
        h.chop(1);
    if (h.isEmpty())
        return false;
    if (h == QLatin1String("localhost") || h == machineName.toLower())
        return true;
    for (const QString &n : names)
        if (!n.trimmed().isEmpty() && h == n.trimmed().toLower())
            return true;
    // QHostAddress does not resolve names, so an unknown name becomes null and is refused even
    // when the server listens on every address.
    const QHostAddress named(h), bound(bind);
    if (named.isNull())
        return false;
    if (bound == QHostAddress::AnyIPv4 || bound == QHostAddress::AnyIPv6)
        return true;
    // Tolerant conversion lets an IPv4 address match the same address written in IPv6-mapped form.
    return named.isEqual(bound, QHostAddress::TolerantConversion);
}

} // namespace http_rules
