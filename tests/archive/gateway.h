#pragma once
// The real S3 of the tests: the single-node Ceph gateway that the ctest
// fixture started (tests/support/s3-gateway.sh), its user's keys, and a
// fresh bucket per test. Skips only when Debian's Ceph packages are missing.

#include "archive/archive_config.h"
#include "archive/s3_client.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QSet>
#include <QString>
#include <QThread>
#include <functional>
#include <gtest/gtest.h>

namespace gateway {

// Waits, handling events (the log lines come through them), for at most
// `ms` of real time: uploads go to a real gateway.
inline bool waitFor(const std::function<bool()> &condition, int ms = 60000)
{
    QElapsedTimer t;
    t.start();
    while (!condition()) {
        if (t.elapsed() > ms)
            return false;
        QCoreApplication::processEvents();
        QThread::msleep(5);
    }
    QCoreApplication::processEvents();
    return true;
}

struct Access {
    QString endpoint;
    QString accessKey;
    QString secretKey;
    QString otherAccessKey; // a user without rights on the test's buckets
    QString otherSecretKey;
    QString folder;
};

inline QString folder()
{
    return QString::fromUtf8(TARVEL_S3_GATEWAY_DIR);
}

// Empty endpoint: not there; `why` says so.
inline Access access(QString *why)
{
    Access a;
    a.folder = folder();
    if (QFile::exists(a.folder + "/missing")) {
        *why = "Debian's Ceph packages (ceph-mon, ceph-osd, radosgw) are not installed: the "
               "archive's gateway tests need them";
        return a;
    }
    QFile env(a.folder + "/env");
    if (!env.open(QIODevice::ReadOnly)) {
        *why = "the gateway was not started: run these tests through ctest, whose fixture "
               "archive_gateway starts it";
        return a;
    }
    for (const QByteArray &line : env.readAll().split('\n')) {
        const qsizetype eq = line.indexOf('=');
        const QString k = QString::fromUtf8(line.left(eq)), v = QString::fromUtf8(line.mid(eq + 1));
        if (k == "endpoint")
            a.endpoint = v;
        else if (k == "access_key")
            a.accessKey = v;
        else if (k == "secret_key")
            a.secretKey = v;
        else if (k == "other_access_key")
            a.otherAccessKey = v;
        else if (k == "other_secret_key")
            a.otherSecretKey = v;
    }
    return a;
}

inline QString uniqueBucket()
{
    return QStringLiteral("t-%1").arg(QRandomGenerator::global()->generate64(), 16, 16,
                                      QLatin1Char('0'));
}

inline s3::Endpoint endpoint(const Access &a, const QString &bucket)
{
    s3::Endpoint e;
    e.url = a.endpoint;
    e.bucket = bucket;
    e.accessKey = a.accessKey;
    e.secretKey = a.secretKey;
    return e;
}

inline ArchiveConfig config(const QString &endpoint, const Access &a, const QString &bucket)
{
    ArchiveConfig c;
    c.endpoint = endpoint;
    c.region = "us-east-1";
    c.bucket = bucket;
    c.station = "st1";
    c.accessKey = a.accessKey;
    c.secretKey = a.secretKey;
    return c;
}

// Every key under `prefix`, through ListObjectsV2 with continuation.
inline QStringList listKeys(s3::Client &c, const QString &prefix)
{
    QStringList keys;
    QString token;
    for (;;) {
        const s3::Reply r = c.listObjects(prefix, token);
        EXPECT_TRUE(r.ok()) << r.status << " " << r.body.toStdString();
        if (!r.ok())
            return keys;
        keys << s3::xmlValues(r.body, "Key");
        token = s3::xmlValues(r.body, "NextContinuationToken").value(0);
        if (token.isEmpty())
            return keys;
    }
}

inline QStringList openUploads(s3::Client &c, const QString &prefix)
{
    const s3::Reply r = c.listMultipartUploads(prefix);
    EXPECT_TRUE(r.ok()) << r.status;
    return s3::xmlValues(r.body, "UploadId");
}

// A further radosgw of the test's own, on the same cluster, that it may
// stop and start; its port, 0 on failure.
inline int startOwnGateway(const QString &name, int port = 0)
{
    QProcess p;
    QStringList args{"rgw-start", folder(), name};
    if (port)
        args << QString::number(port);
    p.start(QString::fromUtf8(TARVEL_S3_GATEWAY_SCRIPT), args);
    if (!p.waitForFinished(30000) || p.exitCode() != 0)
        return 0;
    return p.readAllStandardOutput().trimmed().toInt();
}
inline bool stopOwnGateway(const QString &name)
{
    QProcess p;
    p.start(QString::fromUtf8(TARVEL_S3_GATEWAY_SCRIPT), {"rgw-stop", folder(), name});
    return p.waitForFinished(30000) && p.exitCode() == 0;
}

} // namespace gateway

// In a test body: the gateway and a new bucket, or a skip.
#define TARVEL_GATEWAY_OR_SKIP(access_, bucket_)                                                   \
    QString gatewayWhy_;                                                                           \
    const gateway::Access access_ = gateway::access(&gatewayWhy_);                                 \
    if (access_.endpoint.isEmpty()) {                                                              \
        if (QFile::exists(access_.folder + "/missing"))                                            \
            GTEST_SKIP() << gatewayWhy_.toStdString();                                             \
        FAIL() << gatewayWhy_.toStdString();                                                       \
    }                                                                                              \
    const QString bucket_ = gateway::uniqueBucket();                                               \
    {                                                                                              \
        s3::Client maker_(gateway::endpoint(access_, bucket_));                                    \
        const s3::Reply made_ = maker_.createBucket();                                             \
        ASSERT_TRUE(made_.ok()) << made_.status << " " << made_.body.toStdString();                \
    }
