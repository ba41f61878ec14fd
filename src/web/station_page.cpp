#include "web/station_page.h"

#include "station/snapshot.h"
#include "station/station.h"
#include "store/image_store.h"
#include "store/imaging.h"
#include "web/page_html.h"
#include "web/status_report.h"
#include "web/web_paths.h"

#include <QFile>
#include <QFileInfo>
#include <httplib.h>
#include <turbojpeg.h>

#include <cerrno>
#include <condition_variable>
#include <csignal>
#include <cstring>
#include <deque>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#ifndef Q_OS_WIN
#include <sys/socket.h>
#endif

namespace {

constexpr size_t kMaxRequestBody = 4096; // the page takes no uploads
constexpr qint64 kMaxFileBytes = 1LL << 30;
constexpr int kThumbnailWidth = 160;
constexpr size_t kFileChunkBytes = 64 * 1024;
constexpr size_t kKeptThumbnails = 32;
// Connections accepted but not yet taken up by a worker. Beyond them the
// accept loop waits, and new ones wait in the system's backlog.
constexpr size_t kQueuedConnections = 64;

// httplib's pool with a bound on the connections waiting for a worker, so
// a crowd of clients costs a fixed amount of memory.
class BoundedPool final : public httplib::TaskQueue {
public:
    explicit BoundedPool(int workers)
    {
        for (int i = 0; i < workers; ++i)
            threads_.emplace_back([this] { work(); });
    }
    void enqueue(std::function<void()> fn) override
    {
        std::unique_lock<std::mutex> lock(mutex_);
        room_.wait(lock, [this] { return jobs_.size() < kQueuedConnections || shutdown_; });
        jobs_.push_back(std::move(fn));
        ready_.notify_one();
    }
    void shutdown() override
    {
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            shutdown_ = true;
        }
        ready_.notify_all();
        room_.notify_all();
        for (std::thread &t : threads_)
            t.join();
    }

private:
    void work()
    {
        while (true) {
            std::function<void()> fn;
            {
                std::unique_lock<std::mutex> lock(mutex_);
                ready_.wait(lock, [this] { return !jobs_.empty() || shutdown_; });
                if (jobs_.empty())
                    return;
                fn = std::move(jobs_.front());
                jobs_.pop_front();
                room_.notify_one();
            }
            fn();
        }
    }

    std::mutex mutex_;
    std::condition_variable ready_, room_;
    std::deque<std::function<void()>> jobs_;
    std::vector<std::thread> threads_;
    bool shutdown_ = false;
};

// Small JPEGs already encoded, so a crowd of phones costs one encode each.
class ThumbnailJpegs {
public:
    QByteArray find(const QString &key)
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        for (const auto &[k, jpeg] : kept_)
            if (k == key)
                return jpeg;
        return {};
    }
    void keep(const QString &key, const QByteArray &jpeg)
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        kept_.emplace_back(key, jpeg);
        while (kept_.size() > kKeptThumbnails)
            kept_.pop_front();
    }

private:
    std::mutex mutex_;
    std::deque<std::pair<QString, QByteArray>> kept_;
};

std::string text(const QString &s)
{
    return s.toStdString();
}

QString param(const httplib::Request &req, int i)
{
    return QString::fromStdString(req.matches[size_t(i)].str());
}

void notFound(httplib::Response &res)
{
    res.status = 404;
    res.set_content("Not Found\n", "text/plain; charset=utf-8");
}

// The file as the reply, read as the client takes it.
void sendFile(httplib::Response &res, const QString &path, const char *contentType)
{
    auto file = std::make_shared<QFile>(path);
    if (!file->open(QIODevice::ReadOnly) || file->size() > kMaxFileBytes) {
        notFound(res);
        return;
    }
    res.set_header("Cache-Control", "no-cache");
    res.set_content_provider(size_t(file->size()), contentType,
                             [file](size_t offset, size_t length, httplib::DataSink &sink) {
                                 // One buffer per worker for all its replies: a fresh 64 KB block
                                 // per chunk, from 16 threads at once, leaves the heap in pieces.
                                 thread_local std::vector<char> chunk(kFileChunkBytes);
                                 if (!file->seek(qint64(offset)))
                                     return false;
                                 const qint64 n = file->read(
                                     chunk.data(), qint64(std::min(length, chunk.size())));
                                 return n > 0 && sink.write(chunk.data(), size_t(n));
                             });
}

QString urlOf(const QString &bind, int port)
{
    const QString host =
        bind.contains(QLatin1Char(':')) ? QLatin1Char('[') + bind + QLatin1Char(']') : bind;
    return QStringLiteral("http://%1:%2/").arg(host).arg(port);
}

} // namespace

struct StationPage::Server {
    Server(SnapshotBoard &board, std::function<QDateTime()> now) : board(board), now(std::move(now))
    {
    }

    void route();
    QByteArray thumbnail(const StationSnapshot &s, const QString &path, const QString &name);
    QJsonArray strip(const std::shared_ptr<const StationSnapshot> &s, const QDateTime &now);

    SnapshotBoard &board;
    std::function<QDateTime()> now;
    WebOptions options;
    httplib::Server http;
    std::thread thread;
    std::promise<void> ended;
    std::future<void> hasEnded = ended.get_future();
    int port = 0;
    ThumbnailJpegs thumbnails;
    // The last ledger strip made, and what it was made from. Up to 1440
    // cells made afresh for every status request would cost a crowd of
    // clients far more time and memory than sending them.
    struct {
        std::mutex mutex;
        std::shared_ptr<const StationSnapshot> snapshot;
        QDate day;
        int minute = -1;
        QJsonArray cells;
    } strips;
};

QJsonArray StationPage::Server::strip(const std::shared_ptr<const StationSnapshot> &s,
                                      const QDateTime &now)
{
    const int minute = now.time().hour() * 60 + now.time().minute();
    const std::lock_guard<std::mutex> lock(strips.mutex);
    if (strips.snapshot != s || strips.day != now.date() || strips.minute != minute) {
        strips.cells = status_report::ledgerStrip(*s, now);
        strips.snapshot = s;
        strips.day = now.date();
        strips.minute = minute;
    }
    return strips.cells;
}

QByteArray StationPage::Server::thumbnail(const StationSnapshot &s, const QString &path,
                                          const QString &name)
{
    // The station's own small image when the picture is among the newest,
    // else one decoded scaled here.
    QImage small;
    QString key;
    for (const RecentPicture &p : s.recent) {
        if (image_store::fileName(p.path) == name && !p.small.isNull()) {
            small = p.small;
            key = path + QLatin1Char('#') + QString::number(small.cacheKey());
            break;
        }
    }
    if (small.isNull()) {
        const QFileInfo info(path);
        key = path + QLatin1Char('@') + QString::number(info.size()) + QLatin1Char('/') +
              QString::number(info.lastModified().toMSecsSinceEpoch());
    }
    if (const QByteArray kept = thumbnails.find(key); !kept.isEmpty())
        return kept;
    if (small.isNull())
        small = imaging::decodeJpegFileScaled(path, kThumbnailWidth).value_or(QImage());
    if (small.isNull())
        return {};
    if (small.width() > 2 * kThumbnailWidth)
        small = small.scaledToWidth(kThumbnailWidth, Qt::SmoothTransformation);
    const QByteArray jpeg = imaging::encodeJpeg(small, {TJSAMP_420, 80, false});
    if (!jpeg.isEmpty())
        thumbnails.keep(key, jpeg);
    return jpeg;
}

void StationPage::Server::route()
{
    http.set_payload_max_length(kMaxRequestBody);
    http.set_read_timeout(kTimeoutSeconds, 0);
    http.set_write_timeout(kTimeoutSeconds, 0);
    http.set_keep_alive_timeout(2);
    http.set_keep_alive_max_count(20);
    http.new_task_queue = [] { return new BoundedPool(kWorkers); };
#ifndef Q_OS_WIN
    // SO_REUSEADDR only: httplib's default also sets SO_REUSEPORT, which
    // would let a second station share a port it should find taken.
    http.set_socket_options([](socket_t sock) {
        int yes = 1;
        setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    });
#endif

    http.set_pre_routing_handler([this](const httplib::Request &req, httplib::Response &res) {
        if (!options.token.isEmpty()) {
            const QString given =
                web_access::tokenOf(QString::fromStdString(req.get_param_value("token")),
                                    QString::fromStdString(req.get_header_value("Authorization")));
            if (!web_access::tokenMatches(options.token, given)) {
                res.status = 401;
                res.set_header("WWW-Authenticate", "Bearer realm=\"tarvel\"");
                res.set_content("Unauthorized\n", "text/plain; charset=utf-8");
                return httplib::Server::HandlerResponse::Handled;
            }
        }
        // Judged before httplib decodes it: an encoded separator or a dot
        // segment never reaches the routes.
        if (req.method != "GET" && req.method != "HEAD") {
            res.status = 405;
            res.set_header("Allow", "GET, HEAD");
            res.set_content("Method Not Allowed\n", "text/plain; charset=utf-8");
            return httplib::Server::HandlerResponse::Handled;
        }
        if (!web_paths::isPlainTarget(QByteArray::fromStdString(req.target))) {
            notFound(res);
            return httplib::Server::HandlerResponse::Handled;
        }
        return httplib::Server::HandlerResponse::Unhandled;
    });

    http.Get("/", [](const httplib::Request &, httplib::Response &res) {
        const QByteArray page = web_page::html();
        res.set_header("Cache-Control", "no-cache");
        res.set_content(page.constData(), size_t(page.size()), "text/html; charset=utf-8");
    });
    http.Get("/api/status", [this](const httplib::Request &, httplib::Response &res) {
        const std::shared_ptr<const StationSnapshot> s = board.current();
        const QDateTime at = now();
        const QJsonArray cells = strip(s, at);
        const QByteArray json = status_report::statusJson(*s, at, board.msSinceEvents(), &cells);
        res.set_header("Cache-Control", "no-store");
        res.set_content(json.constData(), size_t(json.size()), "application/json");
    });
    http.Get("/metrics", [this](const httplib::Request &, httplib::Response &res) {
        const QByteArray metrics =
            status_report::metricsText(*board.current(), now(), board.msSinceEvents());
        res.set_content(metrics.constData(), size_t(metrics.size()),
                        "text/plain; version=0.0.4; charset=utf-8");
    });
    http.Get(R"(/pictures/(\d{8})/(\d{8}_\d{6}_\d{2}\.jpg))",
             [this](const httplib::Request &req, httplib::Response &res) {
                 const std::shared_ptr<const StationSnapshot> s = board.current();
                 const std::optional<QString> path =
                     web_paths::picturePath(s->dataFolder, param(req, 1), param(req, 2));
                 if (!path)
                     return notFound(res);
                 sendFile(res, *path, "image/jpeg");
             });
    http.Get(R"(/thumbs/(\d{8})/(\d{8}_\d{6}_\d{2}\.jpg))",
             [this](const httplib::Request &req, httplib::Response &res) {
                 const std::shared_ptr<const StationSnapshot> s = board.current();
                 const std::optional<QString> path =
                     web_paths::picturePath(s->dataFolder, param(req, 1), param(req, 2));
                 const QByteArray jpeg = path ? thumbnail(*s, *path, param(req, 2)) : QByteArray();
                 if (jpeg.isEmpty())
                     return notFound(res);
                 res.set_header("Cache-Control", "no-cache");
                 res.set_content(jpeg.constData(), size_t(jpeg.size()), "image/jpeg");
             });
    http.Get(R"(/products/(\d{8}_[a-z]+\.(jpg|png|mp4)))",
             [this](const httplib::Request &req, httplib::Response &res) {
                 const std::shared_ptr<const StationSnapshot> s = board.current();
                 const QString name = param(req, 1);
                 const web_paths::Product *product = web_paths::productOf(name);
                 const std::optional<QString> path =
                     product ? web_paths::productPath(s->dataFolder, name) : std::nullopt;
                 if (!path)
                     return notFound(res);
                 sendFile(res, *path, product->contentType);
             });
    http.set_error_handler([](const httplib::Request &, httplib::Response &res) {
        if (res.body.empty())
            res.set_content(std::to_string(res.status) + "\n", "text/plain; charset=utf-8");
    });
}

StationPage::StationPage(Station &station) : station_(station) {}

StationPage::~StationPage()
{
    stop();
}

bool StationPage::start()
{
    const std::optional<WebOptions> options = web_access::readOptions(station_.settings);
    return options && start(*options);
}

bool StationPage::start(const WebOptions &options)
{
    stop();
#ifdef SIGPIPE
    // A client that hangs up mid-reply must not end the station.
    std::signal(SIGPIPE, SIG_IGN);
#endif
    auto server = std::make_unique<Server>(station_.snapshots, now);
    server->options = options;
    server->route();
    const std::string host = text(options.bind);
    errno = 0;
    int bound = -1;
    if (options.port > 0)
        bound = server->http.bind_to_port(host, options.port) ? options.port : -1;
    else
        bound = server->http.bind_to_any_port(host);
    if (bound <= 0) {
        const int why = errno;
        station_.writeErrorLog(
            QStringLiteral("Web Error [") + options.bind + QLatin1Char(':') +
            QString::number(options.port) + QStringLiteral("] ") +
            (why ? QString::fromLocal8Bit(std::strerror(why)) : QStringLiteral("cannot listen")));
        return false;
    }
    server->port = bound;
    httplib::Server *http = &server->http;
    server->thread = std::thread([http, ended = std::move(server->ended)]() mutable {
        http->listen_after_bind();
        ended.set_value();
    });
    // stop() does nothing until the accept loop runs.
    while (!http->is_running() && server->thread.joinable())
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    server_ = std::move(server);
    station_.writeErrorLog(QStringLiteral("Web ") + urlOf(options.bind, bound));
    return true;
}

void StationPage::stop()
{
    if (!server_)
        return;
    server_->http.stop();
    // Workers end with their requests; one held by a client that trickles
    // its request in a byte at a time could take hours. Such threads are
    // left to end with the process, with what they use.
    if (server_->hasEnded.wait_for(std::chrono::seconds(kTimeoutSeconds)) ==
        std::future_status::ready) {
        server_->thread.join();
        server_.reset();
        return;
    }
    server_->thread.detach();
    static_cast<void>(server_.release());
}

bool StationPage::isRunning() const
{
    return server_ && server_->http.is_running();
}

int StationPage::port() const
{
    return server_ ? server_->port : 0;
}
