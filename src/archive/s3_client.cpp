/*
 * Each operation fills a Request and hands it to Client::perform, which builds the URL and
 * headers, runs one libcurl transfer on the client's handle and returns a Reply. During the
 * transfer readHeader and writeBody fill that Reply, while readBody feeds large uploads and
 * progress watches the stop flag. The body is passed as a view, so the caller's bytes must stay in
 * place until the call returns. A multipart upload runs in order: createMultipart, uploadPart for
 * each part, then completeMultipart with the parts' ETags, or abortMultipart.
 */
#include "archive/s3_client.h"

#include <QLocale>
#include <QTimeZone>
#include <QXmlStreamReader>

#include <curl/curl.h>
#include <openssl/evp.h>
#include <openssl/md5.h>
#include <openssl/sha.h>

#include <algorithm>
#include <cstring>

namespace s3 {
namespace {

// Plain ASCII ranges, so no locale plays a part and the bytes of a multi-byte UTF-8 character fall
// outside.
bool unreserved(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '_' || c == '.' || c == '~';
}

// Works on UTF-8 bytes, with the upper-case hex the signature requires: "a b/ü" gives
// "a%20b/%C3%BC" with keepSlash, and "a%20b%2F%C3%BC" without.
QByteArray percentEncode(const QByteArray &utf8, bool keepSlash)
{
    static const char hex[] = "0123456789ABCDEF";
    QByteArray out;
    out.reserve(utf8.size() * 3);
    for (const char c : utf8) {
        if (unreserved(c) || (keepSlash && c == '/')) {
            out += c;
        } else {
            // char may be signed: without the cast byte 0xC3 would be negative and index before
            // the start of hex.
            const auto b = static_cast<unsigned char>(c);
            out += '%';
            out += hex[b >> 4];
            out += hex[b & 15];
        }
    }
    return out;
}

// Converts to UTC before formatting, since the Z is only literal text: 14:03:09 at UTC+2 ends in
// T120309Z.
QByteArray amzDate(const QDateTime &utc)
{
    return utc.toUTC().toString(QStringLiteral("yyyyMMdd'T'HHmmss'Z'")).toLatin1();
}

struct Upload {
    QByteArrayView body;
    qint64 sent = 0;
};

size_t readBody(char *buffer, size_t size, size_t count, void *user)
{
    auto *u = static_cast<Upload *>(user);
    // Never more than is left: with a 65536-byte buffer a body of 100000 goes as 65536, then
    // 34464; a further call returns 0, which libcurl takes as the end.
    const qint64 n = std::min<qint64>(qint64(size * count), u->body.size() - u->sent);
    std::memcpy(buffer, u->body.data() + u->sent, size_t(n));
    u->sent += n;
    return size_t(n);
}

// Takes error answers too, which is where perform finds the S3 error code. Any return value but
// the full count would make libcurl abort.
size_t writeBody(char *data, size_t size, size_t count, void *user)
{
    static_cast<QByteArray *>(user)->append(data, qsizetype(size * count));
    return size * count;
}

// libcurl calls this once per header line. The status line has no colon and is skipped; if a
// header comes twice, the later value stands.
size_t readHeader(char *data, size_t size, size_t count, void *user)
{
    auto *reply = static_cast<Reply *>(user);
    const QByteArray line = QByteArray(data, qsizetype(size * count)).trimmed();
    const qsizetype colon = line.indexOf(':');
    if (colon > 0) {
        const QByteArray name = line.left(colon).trimmed().toLower();
        const QByteArray value = line.mid(colon + 1).trimmed();
        if (name == "etag") {
            QByteArray e = value;
            // The size test keeps a lone quote, which both starts and ends the value, from being
            // cut.
            if (e.startsWith('"') && e.endsWith('"') && e.size() >= 2)
                e = e.mid(1, e.size() - 2);
            reply->etag = e;
        } else if (name == "date") {
            // The first 25 characters run from the weekday to the seconds and leave out " GMT".
            // The C locale is needed because the day and month names are English.
            reply->serverAt = QLocale::c().toDateTime(QString::fromLatin1(value).left(25),
                                                      QStringLiteral("ddd, dd MMM yyyy HH:mm:ss"));
            // Relabels the parsed clock time as UTC; a conversion would shift it by the local
            // offset.
            reply->serverAt.setTimeZone(QTimeZone::utc());
        } else if (name == "content-length") {
            reply->contentLength = value.toLongLong();
        }
    }
    return size * count;
}

// A non-zero return ends the transfer with CURLE_ABORTED_BY_CALLBACK, which perform reports as
// `stopped`.
int progress(void *user, curl_off_t, curl_off_t, curl_off_t, curl_off_t)
{
    const auto *stop = static_cast<const std::atomic<bool> *>(user);
    return stop && stop->load() ? 1 : 0;
}

// A PUT body of up to exactly this size is handed over as one block; one byte more and it goes
// through readBody.
constexpr qsizetype kWholeBodyBytes = 64LL * 1024 * 1024;

} // namespace

// OpenSSL's digests use the processor's SHA extensions: several times
// faster than Qt's own, and a picture is hashed twice on its way.
QByteArray md5(QByteArrayView data)
{
    QByteArray out(MD5_DIGEST_LENGTH, '\0');
    unsigned int n = 0;
    EVP_Digest(data.data(), size_t(data.size()), reinterpret_cast<unsigned char *>(out.data()), &n,
               EVP_md5(), nullptr);
    return out;
}

// An empty view is hashed as well: requests without a body still send the digest of zero bytes.
QByteArray sha256(QByteArrayView data)
{
    QByteArray out(SHA256_DIGEST_LENGTH, '\0');
    unsigned int n = 0;
    EVP_Digest(data.data(), size_t(data.size()), reinterpret_cast<unsigned char *>(out.data()), &n,
               EVP_sha256(), nullptr);
    return out;
}

Md5::Md5() : ctx_(EVP_MD_CTX_new())
{
    EVP_DigestInit_ex(static_cast<EVP_MD_CTX *>(ctx_), EVP_md5(), nullptr);
}

Md5::~Md5()
{
    EVP_MD_CTX_free(static_cast<EVP_MD_CTX *>(ctx_));
}

// Pieces added in order give the same digest as md5() over the joined bytes.
void Md5::add(QByteArrayView data)
{
    EVP_DigestUpdate(static_cast<EVP_MD_CTX *>(ctx_), data.data(), size_t(data.size()));
}

// Finishes the context, so call it once, after the last add().
QByteArray Md5::result()
{
    QByteArray out(MD5_DIGEST_LENGTH, '\0');
    unsigned int n = 0;
    EVP_DigestFinal_ex(static_cast<EVP_MD_CTX *>(ctx_),
                       reinterpret_cast<unsigned char *>(out.data()), &n);
    return out;
}

QByteArray encodeKey(const QString &key)
{
    return percentEncode(key.toUtf8(), true);
}

QByteArray canonicalQuery(QList<QPair<QString, QString>> params)
{
    QList<QPair<QByteArray, QByteArray>> encoded;
    for (const auto &p : params)
        encoded.push_back(
            {percentEncode(p.first.toUtf8(), false), percentEncode(p.second.toUtf8(), false)});
    // Sorted after encoding, because the signature orders the encoded bytes: "a/" becomes "a%2F"
    // and goes before "a-", though unencoded it would go after.
    std::sort(encoded.begin(), encoded.end());
    QByteArray out;
    for (const auto &p : encoded) {
        if (!out.isEmpty())
            out += '&';
        // The '=' stays for an empty value, so `uploads` becomes "uploads=".
        out += p.first + '=' + p.second;
    }
    return out;
}

// Matches the local name, so a namespace in the answer does not matter. Malformed XML ends the
// loop and keeps what was found before; callers take value(0), which is empty when nothing
// matched.
QStringList xmlValues(const QByteArray &xml, const QString &tag)
{
    QStringList out;
    QXmlStreamReader r(xml);
    while (!r.atEnd()) {
        if (r.readNext() == QXmlStreamReader::StartElement && r.name() == tag)
            out << r.readElementText(QXmlStreamReader::IncludeChildElements);
    }
    return out;
}

// The operations fill this by position, so the order of the fields must match their braces.
struct Client::Request {
    const char *method = "GET";
    QString key; // empty: the bucket itself
    QList<QPair<QString, QString>> query;
    QByteArrayView body;
    QByteArray md5; // of the body; empty: none sent
};

Client::Client(Endpoint endpoint) : endpoint_(std::move(endpoint))
{
    // A function-local static, so libcurl's global setup runs once per process even when clients
    // are made on several threads.
    static const bool initialised = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
    Q_UNUSED(initialised);
    curl_ = curl_easy_init();
    // perform adds its own '/', and a doubled one would change the path that is signed.
    while (endpoint_.url.endsWith(QLatin1Char('/')))
        endpoint_.url.chop(1);
}

Client::~Client()
{
    if (curl_)
        curl_easy_cleanup(static_cast<CURL *>(curl_));
}

Reply Client::perform(const Request &request)
{
    Reply reply;
    auto *curl = static_cast<CURL *>(curl_);
    if (!curl) {
        reply.transportError = QStringLiteral("libcurl did not start");
        return reply;
    }
    // Keeps the connection, forgets the last request's options.
    curl_easy_reset(curl);

    QByteArray url = endpoint_.url.toUtf8() + '/' + encodeKey(endpoint_.bucket);
    if (!request.key.isEmpty())
        url += '/' + encodeKey(request.key);
    const QByteArray query = canonicalQuery(request.query);
    if (!query.isEmpty())
        url += '?' + query;

    const QDateTime signedAt =
        endpoint_.signingTime ? endpoint_.signingTime() : QDateTime::currentDateTimeUtc();
    const QByteArray sigv4 = "aws:amz:" + endpoint_.region.toUtf8() + ":s3";
    const QByteArray user = endpoint_.accessKey.toUtf8();
    const QByteArray secret = endpoint_.secretKey.toUtf8();

    curl_slist *headers = nullptr;
    const QByteArray date = "x-amz-date: " + amzDate(signedAt);
    const QByteArray sha = "x-amz-content-sha256: " + sha256(request.body).toHex();
    const QByteArray md5 = "Content-MD5: " + request.md5.toBase64();
    headers = curl_slist_append(headers, date.constData());
    headers = curl_slist_append(headers, sha.constData());
    if (!request.md5.isEmpty())
        headers = curl_slist_append(headers, md5.constData());
    // Both kinds may send their body through POSTFIELDS, for which libcurl would otherwise
    // announce a form's content type.
    if (std::strcmp(request.method, "POST") == 0)
        headers = curl_slist_append(headers, "Content-Type: application/xml");
    else if (std::strcmp(request.method, "PUT") == 0)
        headers = curl_slist_append(headers, "Content-Type: application/octet-stream");

    Upload upload{request.body};
    curl_easy_setopt(curl, CURLOPT_URL, url.constData());
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    // Keeps libcurl from using signals for time-outs, which is unsafe in a program with threads.
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_AWS_SIGV4, sigv4.constData());
    curl_easy_setopt(curl, CURLOPT_USERNAME, user.constData());
    curl_easy_setopt(curl, CURLOPT_PASSWORD, secret.constData());
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, long(endpoint_.connectTimeoutMs));
    // Under 1 byte per second for stallSeconds ends the transfer. There is no limit on the total
    // time, so a slow upload that keeps moving is left alone.
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, long(endpoint_.stallSeconds));
    curl_easy_setopt(curl, CURLOPT_TCP_KEEPALIVE, 1L);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, writeBody);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &reply.body);
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, readHeader);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, &reply);
    if (endpoint_.stop) {
        // libcurl calls the progress function only when NOPROGRESS is 0.
        curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
        curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, progress);
        curl_easy_setopt(curl, CURLOPT_XFERINFODATA, endpoint_.stop);
    }
    if (endpoint_.maxBytesPerSecond > 0)
        curl_easy_setopt(curl, CURLOPT_MAX_SEND_SPEED_LARGE,
                         curl_off_t(endpoint_.maxBytesPerSecond));

    const QByteArray method(request.method);
    if (method == "PUT" && request.body.size() <= kWholeBodyBytes) {
        // Handed over whole, the body goes without waiting for "100
        // Continue" up to 1 MB: a round trip and a delayed ACK less per
        // picture. (An empty Expect header instead would have libcurl sign
        // a header it does not send.)
        curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, "PUT");
        curl_easy_setopt(curl, CURLOPT_POSTFIELDS, request.body.data());
        // libcurl does not copy the body, and without a size it would stop at the first zero byte.
        curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(request.body.size()));
    } else if (method == "PUT") {
        curl_easy_setopt(curl, CURLOPT_UPLOAD, 1L);
        curl_easy_setopt(curl, CURLOPT_READFUNCTION, readBody);
        curl_easy_setopt(curl, CURLOPT_READDATA, &upload);
        curl_easy_setopt(curl, CURLOPT_INFILESIZE_LARGE, curl_off_t(request.body.size()));
    } else if (method == "POST") {
        curl_easy_setopt(curl, CURLOPT_POST, 1L);
        curl_easy_setopt(curl, CURLOPT_POSTFIELDS, request.body.data());
        curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(request.body.size()));
    } else if (method == "HEAD") {
        // Without this libcurl would wait for the body that Content-Length announces.
        curl_easy_setopt(curl, CURLOPT_NOBODY, 1L);
    } else if (method != "GET") {
        curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, request.method);
    }

    const CURLcode rc = curl_easy_perform(curl);
    // The list has to live until the transfer is over; freed here, it is released on both the
    // failure and the success path.
    curl_slist_free_all(headers);
    if (rc != CURLE_OK) {
        // A transfer that broke off after its status line counts as unanswered too, though body
        // and headers may be partly filled.
        reply.status = 0;
        reply.stopped = rc == CURLE_ABORTED_BY_CALLBACK;
        reply.transportError = QString::fromUtf8(curl_easy_strerror(rc));
        reply.tls = rc == CURLE_SSL_CONNECT_ERROR || rc == CURLE_PEER_FAILED_VERIFICATION ||
                    rc == CURLE_SSL_CACERT_BADFILE || rc == CURLE_SSL_CERTPROBLEM ||
                    rc == CURLE_SSL_CIPHER || rc == CURLE_SSL_ISSUER_ERROR;
        return reply;
    }
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &reply.status);
    // An error answer to HEAD has no body, so its code stays empty.
    if (reply.status >= 300 && !reply.body.isEmpty())
        reply.code = xmlValues(reply.body, QStringLiteral("Code")).value(0);
    return reply;
}

Reply Client::put(const QString &key, QByteArrayView body, QByteArray md5)
{
    // The parameter hides the function of the same name, hence `s3::`.
    if (md5.isEmpty())
        md5 = s3::md5(body);
    return perform({"PUT", key, {}, body, md5});
}

Reply Client::head(const QString &key)
{
    return perform({"HEAD", key, {}, {}, {}});
}

Reply Client::get(const QString &key)
{
    return perform({"GET", key, {}, {}, {}});
}

Reply Client::remove(const QString &key)
{
    return perform({"DELETE", key, {}, {}, {}});
}

Reply Client::createBucket()
{
    return perform({"PUT", {}, {}, {}, {}});
}

Reply Client::headBucket()
{
    return perform({"HEAD", {}, {}, {}, {}});
}

Reply Client::createMultipart(const QString &key)
{
    return perform({"POST", key, {{QStringLiteral("uploads"), QString()}}, {}, {}});
}

// Parts count from 1, and the ETag in the reply must be kept: completeMultipart expects that of
// part n at index n - 1.
Reply Client::uploadPart(const QString &key, const QString &uploadId, int part, QByteArrayView body,
                         QByteArray md5)
{
    if (md5.isEmpty())
        md5 = s3::md5(body);
    return perform({"PUT",
                    key,
                    {{QStringLiteral("partNumber"), QString::number(part)},
                     {QStringLiteral("uploadId"), uploadId}},
                    body,
                    md5});
}

Reply Client::completeMultipart(const QString &key, const QString &uploadId,
                                const std::vector<QByteArray> &partEtags)
{
    QByteArray xml = "<CompleteMultipartUpload>";
    // Puts back the quotes readHeader removed; ETags a and b become part 1 "a" and part 2 "b".
    for (size_t i = 0; i < partEtags.size(); ++i)
        xml += "<Part><PartNumber>" + QByteArray::number(qulonglong(i + 1)) +
               "</PartNumber><ETag>\"" + partEtags[i] + "\"</ETag></Part>";
    xml += "</CompleteMultipartUpload>";
    Reply r = perform({"POST", key, {{QStringLiteral("uploadId"), uploadId}}, xml, {}});
    // A complete can fail after its 200 line, in the body.
    if (r.ok() && r.body.contains("<Error>")) {
        // Makes ok() false, so the ETag steps below are skipped.
        r.status = 500;
        r.code = xmlValues(r.body, QStringLiteral("Code")).value(0);
    }
    const QString inBody =
        xmlValues(r.body, QStringLiteral("ETag")).value(0).remove(QLatin1Char('"'));
    if (r.ok() && !inBody.isEmpty())
        r.etag = inBody.toUtf8();
    // Ceph Pacific answers with an empty ETag; the object's HEAD has it.
    if (r.ok() && inBody.isEmpty()) {
        // If this HEAD fails, the completed upload still counts as a success.
        const Reply h = head(key);
        if (h.ok())
            r.etag = h.etag;
    }
    return r;
}

Reply Client::abortMultipart(const QString &key, const QString &uploadId)
{
    return perform({"DELETE", key, {{QStringLiteral("uploadId"), uploadId}}, {}, {}});
}

Reply Client::listMultipartUploads(const QString &prefix)
{
    return perform({"GET",
                    {},
                    {{QStringLiteral("uploads"), QString()}, {QStringLiteral("prefix"), prefix}},
                    {},
                    {}});
}

Reply Client::listObjects(const QString &prefix, const QString &continuation)
{
    QList<QPair<QString, QString>> q{{QStringLiteral("list-type"), QStringLiteral("2")},
                                     {QStringLiteral("prefix"), prefix}};
    // Left out for the first page; later calls pass the token from the answer before.
    if (!continuation.isEmpty())
        q.push_back({QStringLiteral("continuation-token"), continuation});
    return perform({"GET", {}, q, {}, {}});
}

} // namespace s3
