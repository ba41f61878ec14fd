/*
 * Answers the station page's HTTP requests from published snapshots and files on disk. The public
 * methods start, retry and stop one Server, whose answer() runs for each request: it checks the
 * host, the token, the method and the target in that order, then lets route() choose the reply.
 * Replies are text, bytes with a hash tag, an open file descriptor or a ZIP stream. The workers
 * hold a bare pointer to the Server, so its HTTP side must be stopped before it is destroyed.
 */
#include "web/station_page.h"

#include "station/snapshot.h"
#include "station/station.h"
#include "store/image_store.h"
#include "web/day_pages.h"
#include "web/http_rules.h"
#include "web/http_server.h"
#include "web/page_html.h"
#include "web/status_report.h"
#include "web/thumbnail_store.h"
#include "web/web_paths.h"
#include "web/zip_stream.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>
#include <QHostInfo>
#include <QTimer>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <mutex>

namespace {

// With 'self' a browser runs no inline script or style, which is why route() gives the style and
// the scripts paths of their own.
constexpr char kSecurityPolicy[] = "default-src 'self'; frame-ancestors 'none'";
// A filed picture never changes once its edit copy is in place, which is
// within a shot's minute; younger files are revalidated.
constexpr qint64 kSettledSeconds = 120;

HttpReply textReply(int status, const QByteArray &text)
{
    HttpReply r;
    r.status = status;
    r.body = text + '\n';
    r.set("Content-Type", "text/plain; charset=utf-8");
    return r;
}

HttpReply notFound()
{
    return textReply(404, "Not Found");
}

// A file's reply by its descriptor, with validators, conditional answers and
// at most one range.
HttpReply fileReply(const HttpRequest &req, const QString &path, const char *contentType,
                    bool immutable)
{
    // Everything after this goes by the descriptor, so size, validators and bytes belong to one
    // file even if another is renamed over the path meanwhile.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    struct stat st {};
    if (fd < 0 || ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        // A folder or device opens well enough but is no regular file, so its descriptor still has
        // to be closed here.
        if (fd >= 0)
            ::close(fd);
        return notFound();
    }
    const quint64 size = quint64(st.st_size);
    const QDateTime modified = QDateTime::fromSecsSinceEpoch(st.st_mtim.tv_sec, Qt::UTC);
    const QByteArray etag = http_rules::etagOf(size, modified);
    HttpReply r;
    r.set("Content-Type", contentType);
    r.set("ETag", etag);
    r.set("Last-Modified", http_rules::httpDate(modified));
    r.set("Accept-Ranges", "bytes");
    // At exactly 120 seconds of age a picture is still revalidated; from 121 on a client may keep
    // it for a year without asking.
    const bool settled =
        immutable && modified.secsTo(QDateTime::currentDateTimeUtc()) > kSettledSeconds;
    r.set("Cache-Control", settled ? "max-age=31536000, immutable" : "no-cache");
    // The early replies carry no descriptor, so each one closes it first.
    if (http_rules::notModified(req.header("If-None-Match"), req.header("If-Modified-Since"), etag,
                                modified)) {
        ::close(fd);
        r.status = 304;
        return r;
    }
    // When If-Range names another version of the file, the Range header is not read at all, so
    // parts of two versions are never joined.
    http_rules::Range range;
    if (http_rules::rangeApplies(req.header("If-Range"), etag, modified))
        range = http_rules::rangeOf(req.header("Range"), size);
    if (range.kind == http_rules::Range::Unsatisfiable) {
        ::close(fd);
        HttpReply refused = textReply(416, "Range Not Satisfiable");
        // The refusal gives the full size, from which the client can ask for a range that exists.
        refused.set("Content-Range", "bytes */" + QByteArray::number(size));
        return refused;
    }
    // From here the reply carries the descriptor, and this function no longer closes it.
    r.fd = fd;
    r.offset = 0;
    r.length = size;
    // The last position in Content-Range is inclusive: 300 bytes from 200 of a 1000-byte file give
    // "bytes 200-499/1000".
    if (range.kind == http_rules::Range::Part) {
        r.status = 206;
        r.offset = range.first;
        r.length = range.length;
        r.set("Content-Range", "bytes " + QByteArray::number(range.first) + '-' +
                                   QByteArray::number(range.first + range.length - 1) + '/' +
                                   QByteArray::number(size));
    }
    return r;
}

// An entity tag made from the content alone: the first 16 hex digits of its SHA-1, in the quotes
// HTTP requires. Equal bytes keep their tag across restarts.
QByteArray hashTag(const QByteArray &bytes)
{
    return '"' + QCryptographicHash::hash(bytes, QCryptographicHash::Sha1).toHex().left(16) + '"';
}

QString urlOf(const QString &bind, int port)
{
    const QString host =
        bind.contains(QLatin1Char(':')) ? QLatin1Char('[') + bind + QLatin1Char(']') : bind;
    return QStringLiteral("http://%1:%2/").arg(host).arg(port);
}

// A day from a URL, accepted only as eight ASCII digits that name a real date: "20240229" passes,
// "20240230" has the right form but gives none.
std::optional<QDate> dayOf(const QByteArray &text)
{
    if (text.size() != 8)
        return std::nullopt;
    for (const char c : text)
        if (c < '0' || c > '9')
            return std::nullopt;
    const QDate d = QDate::fromString(QString::fromLatin1(text), QStringLiteral("yyyyMMdd"));
    return d.isValid() ? std::optional<QDate>(d) : std::nullopt;
}

} // namespace

// What the worker threads share during one run, built afresh by each start(). The options and the
// URL are set while starting and only read afterwards; the strip cache changes under its own
// mutex.
struct StationPage::Server {
    Server(SnapshotBoard &board, std::function<QDateTime()> now, const QString &thumbnails)
        : board(board), now(std::move(now)), thumbnails(thumbnails)
    {
    }

    HttpReply answer(const HttpRequest &req);
    HttpReply route(const HttpRequest &req);
    HttpReply status(const HttpRequest &req);
    std::optional<QString> thumbnail(const QString &path, const QString &name);
    HttpReply dayZip(const QString &dataFolder, const QDate &day);
    HttpReply asset(const HttpRequest &req, const QByteArray &bytes, const char *type);
    QJsonArray strip(const std::shared_ptr<const StationSnapshot> &s, const QDateTime &now);

    SnapshotBoard &board;
    std::function<QDateTime()> now;
    ThumbnailStore thumbnails;
    WebOptions options;
    QString machineName = QHostInfo::localHostName();
    QString url;
    HttpServer http;
    // The last ledger strip made, and what it was made from. Up to 1440
    // cells made afresh for every status request would cost a crowd of
    // clients far more time and memory than sending them.
    struct {
        // Guards the four fields below, which are valid only together.
        std::mutex mutex;
        // Held, not just compared: while this pointer lives, no new snapshot can get the same
        // address and pass for the old one.
        std::shared_ptr<const StationSnapshot> snapshot;
        QDate day;
        // No real minute is -1, so the first request makes the strip.
        int minute = -1;
        QJsonArray cells;
    } strips;
};

// Gives the strip for this snapshot and minute, making it only when the snapshot, the day or the
// minute has changed. The day counts too, since an unchanged snapshot meets the same minute again
// tomorrow.
QJsonArray StationPage::Server::strip(const std::shared_ptr<const StationSnapshot> &s,
                                      const QDateTime &now)
{
    // The minute of the day: 14:05 gives 845.
    const int minute = now.time().hour() * 60 + now.time().minute();
    // Held while the strip is made, so requests arriving together wait for one result instead of
    // each making their own.
    const std::lock_guard<std::mutex> lock(strips.mutex);
    if (strips.snapshot != s || strips.day != now.date() || strips.minute != minute) {
        strips.cells = status_report::ledgerStrip(*s, now);
        strips.snapshot = s;
        strips.day = now.date();
        strips.minute = minute;
    }
    // The caller gets its own implicitly shared copy, which stays as it is when a later request
    // replaces the cells.
    return strips.cells;
}

// Serves bytes made in memory. The tag is taken from the uncompressed bytes, so an unchanged page
// is answered with 304 before any compression is done.
HttpReply StationPage::Server::asset(const HttpRequest &req, const QByteArray &bytes,
                                     const char *type)
{
    HttpReply r;
    const QByteArray etag = hashTag(bytes);
    r.set("Content-Type", type);
    r.set("Cache-Control", "no-cache");
    r.set("ETag", etag);
    r.set("Vary", "Accept-Encoding");
    // These bytes have no modification time, so only the tag can match.
    if (http_rules::notModified(req.header("If-None-Match"), {}, etag, {})) {
        r.status = 304;
        return r;
    }
    if (http_rules::acceptsGzip(req.header("Accept-Encoding"))) {
        r.body = http_rules::gzip(bytes);
        // An empty result from gzip falls through to the plain bytes, sent without
        // Content-Encoding.
        if (!r.body.isEmpty()) {
            r.set("Content-Encoding", "gzip");
            return r;
        }
    }
    r.body = bytes;
    return r;
}

// Takes the snapshot and the time once, so that the strip and the rest of the JSON describe the
// same moment.
HttpReply StationPage::Server::status(const HttpRequest &req)
{
    const std::shared_ptr<const StationSnapshot> s = board.current();
    const QDateTime at = now();
    const QJsonArray cells = strip(s, at);
    const QByteArray json = status_report::statusJson(*s, at, board.msSinceEvents(), &cells, url);
    HttpReply r;
    r.set("Content-Type", "application/json");
    r.set("Cache-Control", "no-store");
    r.set("Vary", "Accept-Encoding");
    if (http_rules::acceptsGzip(req.header("Accept-Encoding"))) {
        r.body = http_rules::gzip(json);
        if (!r.body.isEmpty()) {
            r.set("Content-Encoding", "gzip");
            return r;
        }
    }
    r.body = json;
    return r;
}

// Passes on the snapshot's small image if it has one for exactly this path; otherwise the image
// stays null and the store decodes the picture itself.
std::optional<QString> StationPage::Server::thumbnail(const QString &path, const QString &name)
{
    // The station's own small image when the picture is among the newest.
    QImage small;
    // Held here: a range over a temporary's member would outlive the snapshot.
    const std::shared_ptr<const StationSnapshot> s = board.current();
    for (const RecentPicture &p : s->recent)
        if (image_store::fileName(p.path) == name && p.path == path && !p.small.isNull())
            small = p.small;
    return thumbnails.thumbnailOf(path, name, small);
}

// Sends the day's files as one archive, made while it is being sent.
HttpReply StationPage::Server::dayZip(const QString &dataFolder, const QDate &day)
{
    std::vector<ZipStream::Entry> entries = day_pages::zipEntries(dataFolder, day);
    if (entries.empty())
        return notFound();
    // Asked before the reply begins, while an error status can still be given.
    if (!ZipStream::fits(entries))
        return textReply(500, "A file of the day is too large for a ZIP");
    // Shared with the lambda below, which keeps the stream alive as long as the reply can read
    // from it. Copies of the lambda advance the same stream, as its reads must follow one another.
    auto zip = std::make_shared<ZipStream>(std::move(entries));
    HttpReply r;
    r.set("Content-Type", "application/zip");
    r.set("Content-Disposition", "attachment; filename=\"tarvel-" +
                                     day.toString(QStringLiteral("yyyyMMdd")).toLatin1() +
                                     ".zip\"");
    r.set("Cache-Control", "no-store");
    r.length = zip->length();
    r.stream = [zip](quint64 position, char *buffer, size_t room) {
        return zip->read(position, buffer, room);
    };
    return r;
}

// Maps a path to its reply; what matches nothing gets 404. It relies on answer() having refused
// encoded or dotted targets, since the segments are used here as they came.
HttpReply StationPage::Server::route(const HttpRequest &req)
{
    const QByteArray &path = req.path;
    // "/days/20240131" gives "days" and "20240131"; a trailing slash gives an empty last part,
    // which no day or name matches.
    const QList<QByteArray> parts = path.mid(1).split('/');
    if (path == "/")
        return asset(req, web_page::html(), "text/html; charset=utf-8");
    if (path == "/page.css")
        return asset(req, web_page::css(), "text/css; charset=utf-8");
    if (path == "/page.js")
        return asset(req, web_page::script(), "text/javascript; charset=utf-8");
    if (path == "/days.js")
        return asset(req, web_page::dayScript(), "text/javascript; charset=utf-8");
    if (path == "/api/status")
        return status(req);
    if (path == "/metrics") {
        HttpReply r;
        // The temporary snapshot pointer lives until this whole statement ends, so the reference
        // stays good throughout metricsText().
        r.body = status_report::metricsText(*board.current(), now(), board.msSinceEvents());
        r.set("Content-Type", "text/plain; version=0.0.4; charset=utf-8");
        r.set("Cache-Control", "no-store");
        return r;
    }
    // One snapshot for the rest of the request, so the data folder and the recording window come
    // from the same settings.
    const std::shared_ptr<const StationSnapshot> s = board.current();
    if (parts.size() == 3 && (parts[0] == "pictures" || parts[0] == "thumbs")) {
        const QString name = QString::fromLatin1(parts[2]);
        const std::optional<QString> picture =
            web_paths::picturePath(s->dataFolder, QString::fromLatin1(parts[1]), name);
        if (!picture)
            return notFound();
        if (parts[0] == "pictures")
            return fileReply(req, *picture, "image/jpeg", true);
        const std::optional<QString> kept = thumbnail(*picture, name);
        // Not marked immutable, because the store makes a small copy anew when its picture
        // changes.
        return kept ? fileReply(req, *kept, "image/jpeg", false) : notFound();
    }
    if (parts.size() == 2 && parts[0] == "products") {
        const QString name = QString::fromLatin1(parts[1]);
        const web_paths::Product *product = web_paths::productOf(name);
        // An unknown product leaves the file empty too, so the return below also protects the use
        // of `product` after it.
        const std::optional<QString> file =
            product ? web_paths::productPath(s->dataFolder, name) : std::nullopt;
        if (!file)
            return notFound();
        return fileReply(req, *file, product->contentType, false);
    }
    if (path == "/days")
        return asset(req, day_pages::indexHtml(s->dataFolder), "text/html; charset=utf-8");
    if (parts.size() == 2 && parts[0] == "days") {
        if (parts[1].endsWith(".zip")) {
            // Cuts off ".zip", so that "20240131.zip" is read as "20240131".
            const std::optional<QDate> day = dayOf(parts[1].chopped(4));
            return day ? dayZip(s->dataFolder, *day) : notFound();
        }
        const std::optional<QDate> day = dayOf(parts[1]);
        // Today's keogram runs over the window as it is set now.
        std::optional<std::pair<int, int>> window;
        // The window in minutes since midnight: 21:30 is 77400000 ms, which gives 1290.
        if (day && *day == now().date() && s->rec.startTime.isValid() && s->rec.endTime.isValid())
            window = std::pair{s->rec.startTime.msecsSinceStartOfDay() / 60000,
                               s->rec.endTime.msecsSinceStartOfDay() / 60000};
        const QByteArray html =
            day ? day_pages::dayHtml(s->dataFolder, *day, window) : QByteArray();
        // Covers both a malformed day and a day for which no page was made.
        if (html.isEmpty())
            return notFound();
        return asset(req, html, "text/html; charset=utf-8");
    }
    return notFound();
}

// Runs on the server's threads for each request. The order matters: a wrong Host is refused before
// the token is looked at, and without a valid token neither the method nor the path makes a
// difference to the answer.
HttpReply StationPage::Server::answer(const HttpRequest &req)
{
    HttpReply r;
    if (!http_rules::hostAllowed(req.header("Host"), options.bind, machineName, options.hosts)) {
        r = textReply(421, "Misdirected Request");
    } else {
        bool tokenInQuery = false;
        // An empty token means none is asked for, and the cookie is never set either.
        if (!options.token.isEmpty()) {
            const QString query = QString::fromLatin1(req.queryValue("token"));
            const QString given =
                web_access::tokenOf(query, QString::fromLatin1(req.header("Authorization")),
                                    QString::fromLatin1(req.header("Cookie")));
            if (!web_access::tokenMatches(options.token, given)) {
                r = textReply(401, "Unauthorized");
                r.set("WWW-Authenticate", "Bearer realm=\"tarvel\"");
            }
            // Judged on the query alone, so a request let in by its cookie or its Bearer header is
            // not given the cookie again.
            tokenInQuery = web_access::tokenMatches(options.token, query);
        }
        if (r.status != 401) {
            if (req.method != "GET" && req.method != "HEAD") {
                r = textReply(405, "Method Not Allowed");
                r.set("Allow", "GET, HEAD");
                r.set("Connection", "close");
            } else if (!web_paths::isPlainTarget(req.target)) {
                // Judged before anything is decoded: an encoded separator
                // or a dot segment never reaches the routes.
                r = notFound();
            } else {
                r = route(req);
            }
            // The links of a page opened with ?token= need no token of their own.
            if (tokenInQuery && r.status == 200)
                r.set("Set-Cookie", QByteArray(web_access::kTokenCookie) + '=' +
                                        options.token.toLatin1() +
                                        "; Path=/; HttpOnly; SameSite=Strict");
        }
    }
    // Set after all branches, so refusals carry these headers as well.
    r.set("X-Content-Type-Options", "nosniff");
    r.set("Content-Security-Policy", kSecurityPolicy);
    // Keeps an address opened with ?token= out of the Referer header of requests made from the
    // page.
    r.set("Referrer-Policy", "no-referrer");
    return r;
}

StationPage::StationPage(Station &station) : station_(station) {}

StationPage::~StationPage()
{
    stop();
}

bool StationPage::start()
{
    QString why;
    const std::optional<WebOptions> options = web_access::readOptions(station_.settings, &why);
    if (!options) {
        // A page that is switched off gives no reason, and so leaves no line in the log.
        if (!why.isEmpty())
            station_.writeErrorLog(QStringLiteral("Web Error ") + why);
        return false;
    }
    // Logs where the token is kept, not the token itself.
    if (!options->tokenFile.isEmpty())
        station_.writeErrorLog(QStringLiteral("Web token in ") + options->tokenFile);
    return start(*options);
}

bool StationPage::start(const WebOptions &options)
{
    // Frees the port of an earlier run and cancels a pending retry, so there is at most one server
    // and one attempt.
    stop();
#ifdef SIGPIPE
    // A client that hangs up mid-reply must not end the station.
    std::signal(SIGPIPE, SIG_IGN);
#endif
    // The server gets its own copy of `now`; a clock set on the page later takes effect at the
    // next start.
    auto server = std::make_unique<Server>(
        station_.snapshots, now,
        QDir(station_.programFolder()).filePath(QStringLiteral("thumbnails")));
    server->options = options;
    // Only the server's copy is changed; the URL and the log still show the word the caller gave.
    if (server->options.bind.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0)
        server->options.bind = QStringLiteral("127.0.0.1");
    // Stays valid after the move into server_ below, which changes the owner but not the object's
    // address.
    Server *self = server.get();
    // The workers read the URL from their first request on.
    const QString error = server->http.start(
        server->options.bind, options.port,
        [self](const HttpRequest &req) { return self->answer(req); }, limits,
        [self, &options](int port) { self->url = urlOf(options.bind, port); });
    if (!error.isEmpty()) {
        const QString line = QStringLiteral("Web Error [") + options.bind + QLatin1Char(':') +
                             QString::number(options.port) + QStringLiteral("] ") + error;
        // A failure that repeats with the same text is logged once, not at every retry.
        if (line != lastError_)
            station_.writeErrorLog(line + QStringLiteral("; trying again every minute"));
        lastError_ = line;
        retryLater(options);
        return false;
    }
    // Once the page has started, the same failure is worth a new line if it returns.
    lastError_.clear();
    station_.writeErrorLog(QStringLiteral("Web ") + server->url);
    server_ = std::move(server);
    return true;
}

// Arms the timer for one more attempt. The options are copied into the lambda, because the
// caller's may be gone when it fires.
void StationPage::retryLater(const WebOptions &options)
{
    if (!retry_) {
        retry_ = std::make_unique<QTimer>();
        retry_->setSingleShot(true);
    }
    // Without this each failure would add a connection, and after three of them one timeout would
    // start the page three times.
    retry_->disconnect();
    QObject::connect(retry_.get(), &QTimer::timeout, [this, options] { start(options); });
    retry_->start(retryMs);
}

// May be called at any time, also when nothing runs. The timer is stopped first, even without a
// server, or a waiting retry would bring the page back.
void StationPage::stop()
{
    if (retry_)
        retry_->stop();
    if (!server_)
        return;
    // The request handler points into the Server, so the HTTP side has to stop before the object
    // goes.
    server_->http.stop();
    server_.reset();
}

bool StationPage::isRunning() const
{
    return server_ && server_->http.isRunning();
}

int StationPage::port() const
{
    return server_ ? server_->http.port() : 0;
}

QString StationPage::url() const
{
    return server_ ? server_->url : QString();
}
