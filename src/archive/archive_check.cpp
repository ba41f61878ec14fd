/*
 * Tries the configured archive with one probe object and reports each request on its own line. The
 * settings are checked first; then put, head, get and delete run in that order on the same key,
 * and each reply goes through a shared step that counts failures and asks diagnosis for the
 * advice. The result is 2 when the archive is off, 1 when the settings or a request fail, and 0
 * otherwise.
 */
#include "archive/archive_check.h"

#include "archive/archive_errors.h"
#include "archive/s3_client.h"

#include <QCryptographicHash>
#include <QRandomGenerator>
#include <QSysInfo>

namespace archive_check {
namespace {

// The keeper's next step for a failed request.
QString diagnosis(const s3::Reply &r, const ArchiveConfig &c, const QDateTime &sentAt)
{
    // The reason comes from the same classification as the log lines; the cases below only reword
    // it for someone at a terminal.
    const archive_errors::Failure f = archive_errors::classify(r, c.endpoint, sentAt);
    using archive_errors::Reason;
    switch (f.reason) {
    case Reason::Unreachable:
        return QStringLiteral("endpoint unreachable: ") + r.transportError +
               QStringLiteral(": check Archive/Endpoint (") + c.endpoint +
               QStringLiteral("), the network and the firewall");
    case Reason::Tls:
        return QStringLiteral("TLS failed: ") + r.transportError +
               QStringLiteral(": check the endpoint's certificate and the system's CA store");
    case Reason::NoBucket:
        return QStringLiteral("bucket missing: ") + c.bucket +
               QStringLiteral(" does not exist at ") + c.endpoint +
               QStringLiteral(": create it or check Archive/Bucket");
    case Reason::Signature:
    case Reason::AccessKey:
        return QStringLiteral("keys wrong: ") + r.code +
               QStringLiteral(": check Archive/AccessKey and SecretKey (or AWS_ACCESS_KEY_ID and "
                              "AWS_SECRET_ACCESS_KEY)");
    case Reason::ClockSkew:
        // Keeps the part of the log line from "the station's" on, such as "the station's clock is
        // 20 min behind the archive's: check the system clock". When the two times could not be
        // compared it reads "the station's clock is off".
        return QStringLiteral("clock skew: ") +
               f.logLine.mid(f.logLine.indexOf(QLatin1String("the station's"))) +
               QStringLiteral(" (NTP)");
    case Reason::AccessDenied:
        return QStringLiteral("write refused: ") + r.code +
               QStringLiteral(": the key may not write to ") + c.bucket + QLatin1Char('/') +
               c.station + QStringLiteral("/: check its policy");
    default:
        // The prefix is cut off because the step already prints FAILED in front of the text.
        return f.logLine.mid(int(qstrlen("Archive Error: ")));
    }
}

} // namespace

int run(const ArchiveConfig &c, const std::function<void(const QString &)> &out,
        std::function<QDateTime()> signingTime)
{
    if (!c.on()) {
        out(QStringLiteral("Archive off: set Archive/Endpoint and Archive/Bucket"));
        return 2;
    }
    out(QStringLiteral("Archive %1, bucket %2, station prefix %3/, region %4")
            .arg(c.endpoint, c.bucket, c.station, c.region));
    if (!c.problem.isEmpty()) {
        out(QStringLiteral("FAILED settings: ") + c.problem);
        return 1;
    }
    s3::Endpoint e = endpointOf(c);
    // Overwrites the share of the rate cap that endpointOf may have set, and gives this short
    // check its own time limits.
    e.maxBytesPerSecond = 0;
    e.connectTimeoutMs = 5000;
    e.stallSeconds = 15;
    e.signingTime = signingTime;
    s3::Client client(e);
    // The 64 random bits in hex keep two checks under the same prefix from using each other's
    // object.
    const QString key = c.station + QStringLiteral("/archive-check/") +
                        QString::number(QRandomGenerator::global()->generate64(), 16) +
                        QStringLiteral(".txt");
    const QByteArray body = "tarvel archive check from " + QSysInfo::machineHostName().toUtf8() +
                            " at " +
                            QDateTime::currentDateTimeUtc().toString(Qt::ISODate).toLatin1() + '\n';
    const QByteArray md5 = QCryptographicHash::hash(body, QCryptographicHash::Md5);
    // Called just before each request, so a clock skew is measured against that request's time and
    // not the start of the check. A given signingTime serves both here and in the client.
    auto sent = [&] { return signingTime ? signingTime() : QDateTime::currentDateTimeUtc(); };

    int failures = 0;
    // A step passes when the request succeeded and the caller's own comparison held. If only the
    // comparison failed, extraWhy is printed, since a successful reply has no error to diagnose.
    auto step = [&](const char *name, const s3::Reply &r, const QDateTime &at, bool extraOk,
                    const QString &extraWhy) {
        if (r.ok() && extraOk) {
            out(QStringLiteral("ok     %1 %2").arg(QLatin1String(name), key));
            return true;
        }
        ++failures;
        out(QStringLiteral("FAILED %1 %2: %3")
                .arg(QLatin1String(name), key, r.ok() ? extraWhy : diagnosis(r, c, at)));
        return false;
    };

    QDateTime at = sent();
    const s3::Reply put = client.put(key, body, md5);
    const bool stored = step("put", put, at, put.etag == md5.toHex(),
                             QStringLiteral("the ETag is not the MD5 of what was sent"));
    // These failures would hit the other three requests alike, so they are not sent. Others go on:
    // a key refused for writing may still read, and after a wrong ETag the object may exist and
    // has to be deleted.
    if (!stored && (!put.answered() || put.code == QLatin1String("NoSuchBucket") ||
                    put.code == QLatin1String("SignatureDoesNotMatch") ||
                    put.code == QLatin1String("InvalidAccessKeyId") ||
                    put.code == QLatin1String("RequestTimeTooSkewed"))) {
        out(QStringLiteral("FAILED head, get, delete: not tried"));
        return 1;
    }
    at = sent();
    const s3::Reply head = client.head(key);
    step("head", head, at, head.contentLength == body.size(),
         QStringLiteral("the size is not what was sent"));
    at = sent();
    const s3::Reply get = client.get(key);
    step("get", get, at, get.body == body, QStringLiteral("the bytes are not what was sent"));
    at = sent();
    // Tried even when head or get failed, so that a stored probe is not left behind just because
    // it could not be read.
    const s3::Reply del = client.remove(key);
    step("delete", del, at, true, {});
    if (failures == 0)
        out(QStringLiteral("Archive check passed: the station can put, head, get and delete"));
    return failures == 0 ? 0 : 1;
}

} // namespace archive_check
