#pragma once
// What a failed request means for the station keeper: a reason (the label
// of tarvel_archive_failures_total), the log line that says what to check,
// and the back-off before the next try. Every failure keeps the queue.

#include "archive/s3_client.h"

#include <QDateTime>
#include <QString>

namespace archive_errors {

enum class Reason {
    Signature,    // 403 SignatureDoesNotMatch
    AccessKey,    // 403 InvalidAccessKeyId
    AccessDenied, // 403 AccessDenied
    NoBucket,     // 404 NoSuchBucket
    ClockSkew,    // 403 RequestTimeTooSkewed
    SlowDown,     // 503 SlowDown
    Server,       // 5xx
    BadDigest,    // 400 BadDigest, XAmzContentSHA256Mismatch: damaged on the way
    Mismatch,     // the ETag is not the local MD5
    Refused,      // any other answer
    Unreachable,  // no answer: refused, time-out, name not found
    Tls,          // certificate or handshake
};

const char *label(Reason reason);

struct Failure {
    Reason reason = Reason::Refused;
    QString logLine;
};

// `endpoint` names the archive in the line; `sentAt`: the request's signing
// time, to say how far the clocks are apart.
Failure classify(const s3::Reply &reply, const QString &endpoint, const QDateTime &sentAt);

// "20 min 3 s", "45 s", "2 h 5 min".
QString spanText(qint64 seconds);

// The wait before try `failures` + 1 of a streak of `failures` (>= 1): 5 s,
// doubling, at most 10 min, each spread by up to a fifth either way
// (`unit` in [0, 1)) so that a fleet does not come back all at once.
qint64 backoffMs(int failures, double unit);

} // namespace archive_errors
