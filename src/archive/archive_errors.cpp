/*
 * Translates a failed S3 reply into a reason, a log line with advice, and a waiting time. classify
 * looks at the transport error first, then the server's error code, then the bare HTTP status, so
 * the most exact information wins. label gives the reason its short fixed name, and spanText words
 * the clock difference. The functions keep no state, so the caller counts the failures for
 * backoffMs.
 */
#include "archive/archive_errors.h"

#include <algorithm>
#include <cmath>

namespace archive_errors {

const char *label(Reason reason)
{
    // There is no default case, so a compiler can warn when a new Reason lacks its label. The
    // return after the switch is for a value outside the enumerators.
    switch (reason) {
    case Reason::Signature:
        return "signature";
    case Reason::AccessKey:
        return "access_key";
    case Reason::AccessDenied:
        return "access_denied";
    case Reason::NoBucket:
        return "no_bucket";
    case Reason::ClockSkew:
        return "clock_skew";
    case Reason::SlowDown:
        return "slow_down";
    case Reason::Server:
        return "server";
    case Reason::BadDigest:
        return "bad_digest";
    case Reason::Mismatch:
        return "etag_mismatch";
    case Reason::Refused:
        return "refused";
    case Reason::Unreachable:
        return "unreachable";
    case Reason::Tls:
        return "tls";
    }
    return "refused";
}

QString spanText(qint64 seconds)
{
    // The sign is dropped, so the caller has to say "ahead" or "behind" itself.
    seconds = std::llabs(seconds);
    if (seconds < 60)
        return QStringLiteral("%1 s").arg(seconds);
    if (seconds < 3600)
        return seconds % 60 ? QStringLiteral("%1 min %2 s").arg(seconds / 60).arg(seconds % 60)
                            : QStringLiteral("%1 min").arg(seconds / 60);
    // From an hour on the seconds are cut, not rounded: 7530 s is 125 whole minutes and reads "2 h
    // 5 min".
    const qint64 minutes = seconds / 60;
    return minutes % 60 ? QStringLiteral("%1 h %2 min").arg(minutes / 60).arg(minutes % 60)
                        : QStringLiteral("%1 h").arg(minutes / 60);
}

Failure classify(const s3::Reply &r, const QString &endpoint, const QDateTime &sentAt)
{
    const QString head = QStringLiteral("Archive Error: ");
    // With a transport error there is no server answer to judge, so this comes before any look at
    // code or status.
    if (!r.transportError.isEmpty()) {
        if (r.tls)
            return {Reason::Tls, head + QStringLiteral("TLS with ") + endpoint +
                                     QStringLiteral(": ") + r.transportError +
                                     QStringLiteral(": check the endpoint's certificate and "
                                                    "the system's CA store")};
        return {Reason::Unreachable, head + QStringLiteral("cannot reach ") + endpoint +
                                         QStringLiteral(": ") + r.transportError +
                                         QStringLiteral(": check Archive/Endpoint and the "
                                                        "network")};
    }
    const QString status = QString::number(r.status);
    const QString said = r.code.isEmpty() ? status : status + QLatin1Char(' ') + r.code;
    if (r.code == QLatin1String("SignatureDoesNotMatch"))
        return {Reason::Signature,
                head + said + QStringLiteral(": check Archive/AccessKey and SecretKey")};
    if (r.code == QLatin1String("InvalidAccessKeyId"))
        return {Reason::AccessKey,
                head + said + QStringLiteral(": check Archive/AccessKey and SecretKey")};
    if (r.code == QLatin1String("AccessDenied"))
        return {Reason::AccessDenied,
                head + said +
                    QStringLiteral(": check that the key may write to Archive/Bucket under "
                                   "Archive/Station")};
    if (r.code == QLatin1String("NoSuchBucket"))
        return {Reason::NoBucket, head + said + QStringLiteral(": check Archive/Bucket")};
    if (r.code == QLatin1String("RequestTimeTooSkewed")) {
        QString by;
        // The difference runs from the server's time to the signing time, so a positive value
        // means the station is ahead. The 2 added before the division rounds to the nearest 5:
        // 1203 s becomes 1205, "20 min 5 s", and -62 s becomes -60, "1 min" behind.
        if (r.serverAt.isValid() && sentAt.isValid()) {
            // The Date header has whole seconds: the server's time is half
            // a second later on average; over a minute, 5 s steps will do.
            qint64 s = std::llround(double(r.serverAt.addMSecs(500).msecsTo(sentAt)) / 1000.0);
            if (std::llabs(s) >= 60)
                s = (s >= 0 ? s + 2 : s - 2) / 5 * 5;
            by = QStringLiteral(": the station's clock is ") + spanText(s) +
                 (s > 0 ? QStringLiteral(" ahead of") : QStringLiteral(" behind")) +
                 QStringLiteral(" the archive's");
        } else {
            by = QStringLiteral(": the station's clock is off");
        }
        return {Reason::ClockSkew, head + said + by + QStringLiteral(": check the system clock")};
    }
    if (r.code == QLatin1String("SlowDown"))
        return {Reason::SlowDown, head + said + QStringLiteral(": the archive is busy, retrying")};
    // Has to follow the SlowDown test, because that code comes with status 503 and would end up
    // here as a server failure.
    if (r.status >= 500)
        return {Reason::Server, head + said + QStringLiteral(": the archive is failing, retrying")};
    if (r.code == QLatin1String("BadDigest") ||
        r.code == QLatin1String("XAmzContentSHA256Mismatch"))
        return {Reason::BadDigest,
                head + said + QStringLiteral(": the bytes were damaged on the way, retrying")};
    // With no error code in the answer, the status is all there is to go by from here on.
    if (r.status == 404 && r.code.isEmpty())
        return {Reason::NoBucket, head + said + QStringLiteral(": check Archive/Bucket")};
    // Catches a 403 without a code, or with one not named above, and gives it the same advice as
    // AccessDenied.
    if (r.status == 403)
        return {Reason::AccessDenied,
                head + said +
                    QStringLiteral(": check that the key may write to Archive/Bucket under "
                                   "Archive/Station")};
    return {Reason::Refused, head + said};
}

qint64 backoffMs(int failures, double unit)
{
    constexpr qint64 first = 5000;
    constexpr qint64 most = 600000;
    // The first failure gives no doubling, and 0 or less counts as the first. The limit of 20
    // keeps the shift well inside 64 bits during a long streak; the cap is reached much earlier,
    // as the eighth failure would give 640 s and gets 600 s.
    const int doublings = std::clamp(failures - 1, 0, 20);
    const qint64 base = std::min<qint64>(most, first << doublings);
    // Maps unit 0 to 0.8 and 1 to 1.2, so the fourth failure's 40 s becomes 32 to 48 s.
    const double spread = 0.8 + 0.4 * std::clamp(unit, 0.0, 1.0);
    // Limited again after the spread, so the ends are one-sided: the first wait lies between 5 and
    // 6 s, a capped one between 8 and 10 min.
    return std::clamp<qint64>(qint64(std::llround(double(base) * spread)), first, most);
}

} // namespace archive_errors
