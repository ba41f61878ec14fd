#include "camera/camera_http.h"

#include "station/process_policy.h"
#include "station/trusted_write.h"

#include <QFile>
#include <QFileInfo>

#include <curl/curl.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <utility>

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
    // The last body, shared with its caller. Once the caller has let go of
    // it, the next body goes into the same memory: its pages are already
    // there, where a new buffer would be faulted in page by page during the
    // transfer.
    QByteArray lastBody;
};

// A body larger than this is not kept for the next one.
constexpr qsizetype kKeptBodyBytes = 16 * 1024 * 1024;

// The size of the last body kept, for prepareBodyRoom; 0 until one is.
std::atomic<qsizetype> g_roomBytes{0};

TransferChannel &channel()
{
    static TransferChannel c;
    return c;
}

std::atomic<bool> g_abort{false};
static_assert(std::atomic<bool>::is_always_lock_free, "set from a signal handler");

struct Receiver {
    CURL *handle = nullptr;
    QByteArray body; // body.left(used) has arrived
    qsizetype used = 0;
    bool tooLarge = false;
};

size_t writeBody(char *data, size_t size, size_t count, void *target)
{
    auto *r = static_cast<Receiver *>(target);
    const qsizetype n = qsizetype(size * count);
    if (r->used + n > kMaxBodyBytes) {
        r->tooLarge = true;
        return 0; // 0 makes curl abort
    }
    // One allocation for the whole picture when the camera says its size
    // and the memory at hand is too small for it.
    if (r->used == 0) {
        curl_off_t length = -1;
        if (curl_easy_getinfo(r->handle, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) == CURLE_OK &&
            length > r->body.size() && length >= n && length <= kMaxBodyBytes) {
            r->body.clear(); // not the old bytes copied into a larger buffer
            r->body.resize(qsizetype(length));
        }
    }
    if (r->used + n > r->body.size())
        r->body.resize(std::min<qsizetype>(kMaxBodyBytes, std::max(r->used + n, 2 * r->used)));
    std::memcpy(r->body.data() + r->used, data, size_t(n));
    r->used += n;
    return size * count;
}

// Called about once a second even while nothing arrives, so a stop request
// ends a stalled transfer without waiting for its time-out.
int progress(void *, curl_off_t, curl_off_t, curl_off_t, curl_off_t)
{
    return g_abort.load(std::memory_order_relaxed) ? 1 : 0;
}

QString failureText(CURLcode rc, bool tooLarge)
{
    if (tooLarge || rc == CURLE_FILESIZE_EXCEEDED)
        return QStringLiteral("too large");
    switch (rc) {
    case CURLE_COULDNT_CONNECT:
        return QStringLiteral("connect refused");
    case CURLE_OPERATION_TIMEDOUT:
        return QStringLiteral("timeout");
    case CURLE_PARTIAL_FILE:
        return QStringLiteral("truncated");
    case CURLE_ABORTED_BY_CALLBACK:
        return QStringLiteral("cancelled");
    default:
        return QString::fromUtf8(curl_easy_strerror(rc));
    }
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

void abortTransfers()
{
    g_abort.store(true, std::memory_order_relaxed);
}

void allowTransfers()
{
    g_abort.store(false, std::memory_order_relaxed);
}

namespace {

// One GET on the channel, the body handed to `write` as it arrives. Empty:
// a 2xx reply whose whole body was taken.
QString perform(TransferChannel &ch, const QString &url, const DownloadOptions &options,
                curl_write_callback write, void *target, const bool *tooLarge)
{
    CURL *h = ch.handle;
    curl_easy_reset(h);
    const QByteArray address = url.toUtf8();
    curl_easy_setopt(h, CURLOPT_URL, address.constData());
    curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_PROXY, ""); // the camera is on the local network
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, long(options.connectTimeoutMs));
    curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, long(options.totalTimeoutMs));
    curl_easy_setopt(h, CURLOPT_BUFFERSIZE, process_policy::kTransferBufferBytes);
    curl_easy_setopt(h, CURLOPT_MAXFILESIZE_LARGE, curl_off_t(kMaxBodyBytes));
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, write);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, target);
    curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, &progress);
    curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);

    const CURLcode rc = curl_easy_perform(h);
    long status = 0;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
    if (rc != CURLE_OK)
        return failureText(rc, *tooLarge);
    if (status < 200 || status > 299)
        // An error page is no picture.
        return QStringLiteral("HTTP %1").arg(status);
    return {};
}

// Refused before the channel is taken.
QString refusedAtOnce(const QString &url)
{
    if (hasEmptyPort(url))
        return QStringLiteral("no port");
    if (g_abort.load(std::memory_order_relaxed))
        return QStringLiteral("cancelled");
    return {};
}

struct FileReceiver {
    trusted_write::StreamedFile *file;
    qsizetype used = 0;
    bool tooLarge = false;
};

size_t writeToFile(char *data, size_t size, size_t count, void *target)
{
    auto *r = static_cast<FileReceiver *>(target);
    const qsizetype n = qsizetype(size * count);
    if (r->used + n > kMaxBodyBytes) {
        r->tooLarge = true;
        return 0;
    }
    r->used += n;
    return r->file->append(QByteArrayView(data, n)) ? size * count : 0;
}

} // namespace

FetchResult fetchBody(const QString &url, const DownloadOptions &options)
{
    FetchResult out;
    out.error = refusedAtOnce(url);
    if (!out.ok())
        return out;
    TransferChannel &ch = channel();
    std::lock_guard lock(ch.busy);
    if (!ch.handle) {
        out.error = QStringLiteral("no transfer channel");
        return out;
    }
    Receiver receiver;
    receiver.handle = ch.handle;
    receiver.body = std::exchange(ch.lastBody, QByteArray());
    if (receiver.body.isDetached())
        receiver.body.resize(receiver.body.capacity()); // in place: no one else holds it
    else
        receiver.body = QByteArray();
    out.error = perform(ch, url, options, &writeBody, &receiver, &receiver.tooLarge);
    if (out.ok()) {
        receiver.body.truncate(receiver.used);
        out.body = receiver.body;
    }
    if (receiver.body.capacity() <= kKeptBodyBytes) {
        if (out.ok())
            g_roomBytes = receiver.used;
        ch.lastBody = std::move(receiver.body);
    }
    return out;
}

void prepareBodyRoom()
{
    // Nothing fetched yet: nothing to make ready, and no channel to make.
    const qsizetype bytes = g_roomBytes;
    if (bytes <= 0)
        return;
    TransferChannel &ch = channel();
    std::lock_guard lock(ch.busy);
    if (!ch.lastBody.isNull())
        return;
    // An eighth more, for a picture a little larger than the last; only the
    // pages the last one used are written.
    QByteArray room(bytes + bytes / 8, Qt::Uninitialized);
    char *at = room.data();
    for (qsizetype i = 0; i < bytes; i += 4096)
        at[i] = 0;
    ch.lastBody = std::move(room);
}

void releaseBodyRoom()
{
    if (g_roomBytes <= 0)
        return;
    TransferChannel &ch = channel();
    std::lock_guard lock(ch.busy);
    ch.lastBody = QByteArray();
}

bool DownloadFile(const QString &url, const QString &folder, const QString &fileName,
                  const DownloadOptions &options)
{
    const QString destination = folder + fileName;
    if (fileName.isEmpty() || QFileInfo(destination).isDir() || !refusedAtOnce(url).isEmpty())
        return false;
    TransferChannel &ch = channel();
    std::lock_guard lock(ch.busy);
    if (!ch.handle)
        return false;
    // The body streams into a temporary file beside the destination, which
    // is replaced only once the whole body is on disk: a failed transfer or
    // write never leaves half a picture.
    trusted_write::StreamedFile file(destination);
    FileReceiver receiver{&file};
    if (!perform(ch, url, options, &writeToFile, &receiver, &receiver.tooLarge).isEmpty())
        return false;
    return file.commit().ok();
}
