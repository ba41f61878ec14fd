#pragma once
// A small S3 client over libcurl: path-style requests signed with AWS
// Signature V4 by CURLOPT_AWS_SIGV4. libcurl signs what it is given, so the
// request carries its own x-amz-date (from the signing clock),
// x-amz-content-sha256 (the body's SHA-256) and, for a body, Content-MD5, so
// the server refuses damaged bytes. Query strings are sorted and
// percent-encoded here because libcurl signs them as written. One Client
// holds one connection and is used from one thread at a time.

#include <QByteArray>
#include <QByteArrayView>
#include <QDateTime>
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>
#include <atomic>
#include <functional>
#include <vector>

namespace s3 {

struct Endpoint {
    QString url; // scheme, host and port, e.g. http://127.0.0.1:17480
    QString region = QStringLiteral("us-east-1");
    QString bucket;
    QString accessKey;
    QString secretKey;
    qint64 maxBytesPerSecond = 0; // 0: no cap
    int connectTimeoutMs = 10000;
    int stallSeconds = 60; // a transfer that moves nothing this long gives up
    // The time the requests are signed with; default: the system's UTC time.
    std::function<QDateTime()> signingTime;
    // Set: the transfer under way gives up within a second.
    const std::atomic<bool> *stop = nullptr;
};

struct Reply {
    long status = 0;        // 0: no HTTP answer
    QString transportError; // libcurl's text when there was no answer
    bool tls = false;       // the failure was in TLS (certificate, handshake)
    bool stopped = false;
    QByteArray body;
    QByteArray etag;    // without quotes
    QString code;       // the S3 error code (<Code>), or empty
    QDateTime serverAt; // the answer's Date header
    qint64 contentLength = -1;

    bool ok() const { return transportError.isEmpty() && status >= 200 && status < 300; }
    bool answered() const { return transportError.isEmpty() && status > 0; }
};

// Digests of a body (raw bytes, 16 and 32).
QByteArray md5(QByteArrayView data);
QByteArray sha256(QByteArrayView data);
class Md5 {
public:
    Md5();
    ~Md5();
    Md5(const Md5 &) = delete;
    Md5 &operator=(const Md5 &) = delete;
    void add(QByteArrayView data);
    QByteArray result();

private:
    void *ctx_;
};

// Key and query in the form the signature wants.
QByteArray encodeKey(const QString &key); // every byte but unreserved and '/'
QByteArray canonicalQuery(QList<QPair<QString, QString>> params);
// The text of every <tag> element in an XML body, in order.
QStringList xmlValues(const QByteArray &xml, const QString &tag);

class Client {
public:
    explicit Client(Endpoint endpoint);
    ~Client();
    Client(const Client &) = delete;
    Client &operator=(const Client &) = delete;

    const Endpoint &endpoint() const { return endpoint_; }

    // `md5`: the body's MD5 (16 bytes); computed when empty.
    Reply put(const QString &key, QByteArrayView body, QByteArray md5 = {});
    Reply head(const QString &key);
    Reply get(const QString &key);
    Reply remove(const QString &key);
    Reply createBucket();
    Reply headBucket();

    Reply createMultipart(const QString &key); // UploadId in the body
    Reply uploadPart(const QString &key, const QString &uploadId, int part, QByteArrayView body,
                     QByteArray md5 = {});
    Reply completeMultipart(const QString &key, const QString &uploadId,
                            const std::vector<QByteArray> &partEtags);
    Reply abortMultipart(const QString &key, const QString &uploadId);
    // Open multipart uploads under `prefix`: keys and upload ids.
    Reply listMultipartUploads(const QString &prefix);
    Reply listObjects(const QString &prefix, const QString &continuation = {});

private:
    struct Request;
    Reply perform(const Request &request);

    Endpoint endpoint_;
    void *curl_ = nullptr;
};

} // namespace s3
