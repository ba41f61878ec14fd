#include "camera/camera_http.h"

#include <QFile>
#include <QFileInfo>

#include <curl/curl.h>

#include <filesystem>
#include <mutex>

namespace {

// The station's one transfer channel. Made on first use; curl_global_init
// runs once, under the guard of the function-local static.
struct TransferChannel {
    TransferChannel()
    {
        curl_global_init(CURL_GLOBAL_DEFAULT);
        handle = curl_easy_init();
    }
    ~TransferChannel()
    {
        if (handle)
            curl_easy_cleanup(handle);
        curl_global_cleanup();
    }
    std::mutex busy;
    CURL *handle = nullptr;
};

TransferChannel &channel()
{
    static TransferChannel c;
    return c;
}

size_t writeBody(char *data, size_t size, size_t count, void *target)
{
    auto *file = static_cast<QFile *>(target);
    const qint64 n = qint64(size * count);
    return file->write(data, n) == n ? size * count : 0; // 0 makes curl abort
}

} // namespace

bool hasEmptyPort(const QString &url)
{
    const int scheme = url.indexOf(QLatin1String("://"));
    if (scheme < 0)
        return false;
    const int start = scheme + 3;
    int end = url.size();
    for (const QChar stop : {QLatin1Char('/'), QLatin1Char('?'), QLatin1Char('#')}) {
        const int at = url.indexOf(stop, start);
        if (at >= 0 && at < end)
            end = at;
    }
    return end > start && url.at(end - 1) == QLatin1Char(':');
}

QString getBaseUrl(const QString &ip, const QString &port)
{
    return QStringLiteral("http://") + ip + QLatin1Char(':') + port;
}

QString livePictureUrl(const QString &base)
{
    return base + QStringLiteral("/Images/full.jpg");
}

QString recordingSwitchUrl(const QString &base, bool on)
{
    return base + QStringLiteral("/cgi/live_s_hide2.cgi") +
           (on ? QStringLiteral("?rec=1") : QStringLiteral("?rec=0"));
}

bool DownloadFile(const QString &url, const QString &folder, const QString &fileName,
                  const DownloadOptions &options)
{
    const QString destination = folder + fileName;
    if (fileName.isEmpty() || QFileInfo(destination).isDir() || hasEmptyPort(url))
        return false;

    TransferChannel &ch = channel();
    std::lock_guard lock(ch.busy);
    if (!ch.handle)
        return false;
    CURL *h = ch.handle;
    curl_easy_reset(h);

    // The body goes to a temporary file beside the destination and replaces
    // it only once complete: a failed transfer never leaves half a picture.
    // (No sync to disk: a picture a minute does not need it, and it would
    // double the cost of a transfer.)
    const QString part = destination + QStringLiteral(".part");
    QFile out(part);
    if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Unbuffered))
        return false;

    const QByteArray target = url.toUtf8();
    curl_easy_setopt(h, CURLOPT_URL, target.constData());
    curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_PROXY, ""); // the camera is on the local network
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, long(options.connectTimeoutMs));
    curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, long(options.totalTimeoutMs));
    curl_easy_setopt(h, CURLOPT_BUFFERSIZE, 256L * 1024L);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &writeBody);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &out);

    const CURLcode rc = curl_easy_perform(h);
    long status = 0;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
    // An error page is no picture: only a 2xx reply replaces the file.
    out.close();
    std::error_code ec;
    if (rc == CURLE_OK && status >= 200 && status <= 299 && out.error() == QFileDevice::NoError)
        std::filesystem::rename(std::filesystem::path(part.toStdU16String()),
                                std::filesystem::path(destination.toStdU16String()), ec);
    else
        ec = std::make_error_code(std::errc::io_error);
    if (ec) {
        QFile::remove(part);
        return false;
    }
    return true;
}
