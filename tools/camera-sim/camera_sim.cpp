/*
 * Runs a small HTTP server in the calling process that plays the camera and can be told to
 * misbehave. Each GET lands in handle(), which logs it and takes a pending fault; error faults
 * answer at once, while otherwise normalReply() builds the body and handle() chooses how it is
 * sent. The public methods change and read the same state from other threads under the mutex m. A
 * second mutex, life, covers opening and closing the port and is taken before m, never after it.
 * Bodies are immutable shared strings, so they are sent without holding a lock.
 */
#include "camera_sim.h"

#include <httplib.h>

#include <QDate>
#include <QTime>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <csignal>
#include <map>
#include <mutex>
#include <thread>
#include <tuple>

namespace camsim {

namespace {

const char kLivePath[] = "/Images/full.jpg";
const char kRecPath[] = "/cgi/live_s_hide2.cgi";
const char kClockPath[] = "/cgi/conf_sys_inp.cgi";
const char kSearchPath[] = "/cgi/srch.cgi";

std::string htmlPage(const std::string &title, const std::string &text)
{
    return "<html>\r\n<head><title>" + title + "</title></head>\r\n<body>\r\n" + text +
           "\r\n</body>\r\n</html>\r\n";
}

void htmlReply(httplib::Response &res, int status, const std::string &title,
               const std::string &text)
{
    res.status = status;
    res.set_content(htmlPage(title, text), "text/html");
}

// A missing parameter and one that is not a whole decimal number both come back as nullopt, so
// callers cannot tell them apart.
std::optional<int> intParam(const httplib::Request &req, const char *name)
{
    if (!req.has_param(name))
        return std::nullopt;
    bool ok = false;
    const int v = QString::fromStdString(req.get_param_value(name)).toInt(&ok);
    return ok ? std::optional<int>(v) : std::nullopt;
}

// A reply body, shared between the handler and httplib's writer.
using Body = std::shared_ptr<const std::string>;

Body bodyOf(const std::string &s)
{
    return std::make_shared<const std::string>(s);
}

Body bodyOf(const QByteArray &b)
{
    return std::make_shared<const std::string>(b.constData(), size_t(b.size()));
}

// An empty path stands for every request. setFault() replaces the entry of the same path and never
// stores a times of 0, so a positive count always has requests left.
struct FaultEntry {
    Fault fault;
    QString path;
    int times; // < 0: persistent
};

// Recordings sorted by time, then frame; the text key keeps the order free of
// time-zone and daylight-saving questions.
using RecordingKey = std::tuple<QString, int, QString>;

// The path is the last part of the key, so two recordings of the same second and frame can stand
// side by side if their paths differ.
RecordingKey keyOf(const Recording &r)
{
    return {r.time.toString(QStringLiteral("yyyyMMddhhmmss")), r.frame, r.path};
}

} // namespace

// Frame 3 of 1 May 2024, 13:07:09 becomes 20240501_130709_03.jpg; the frame is padded to two
// digits.
QString recordingName(const QDateTime &time, int frame)
{
    return time.toString(QStringLiteral("yyyyMMdd_hhmmss_")) +
           QStringLiteral("%1.jpg").arg(frame, 2, 10, QLatin1Char('0'));
}

QString recordingPath(const QDateTime &time, int frame)
{
    return QStringLiteral("sd/") + time.toString(QStringLiteral("yyyyMMdd/hh/")) +
           recordingName(time, frame);
}

// With the default layout, one record reads "2024/05/01
// 13:07:09,3,sd/20240501/13/20240501_130709_03.jpg,<br>". The frame is not padded here, unlike in
// the file name. The trailer is left out when there are no records.
QByteArray formatSearchReply(const std::vector<Recording> &records, const SearchLayout &layout)
{
    QByteArray out = layout.head;
    if (records.empty()) {
        out += layout.noData;
    } else {
        for (const Recording &r : records) {
            out += r.time.toString(QStringLiteral("yyyy/MM/dd hh:mm:ss")).toUtf8() + ',' +
                   layout.afterField;
            out += QByteArray::number(r.frame) + ',' + layout.afterField;
            out += r.path.toUtf8() + ',' + layout.afterRecord;
        }
        out += layout.trailer;
    }
    out += layout.tail;
    return out;
}

// The state behind CameraSim, used by the server's threads and the callers' threads alike. Neither
// mutex is recursive, so a method that locks m must let go of it before calling another one that
// does.
struct CameraSim::Impl {
    // Guards start, stop and the refusing port; never held by a handler.
    std::mutex life;
    std::unique_ptr<httplib::Server> server;
    std::thread thread;
    int port = 0;
    bool started = false;
    bool refusing = false;

    mutable std::mutex m; // everything below
    std::condition_variable cv;
    quint64 releaseCount = 0; // a change releases hanging requests
    bool stopping = false;
    std::vector<FaultEntry> faults;
    int slowRate = 20000;
    std::vector<RequestRecord> log;
    std::vector<int> rec;
    std::optional<ClockFields> clock;
    std::shared_ptr<const SkyPicture> sky;
    // Null when the options ask for no pool; each live picture is then rendered on request.
    std::shared_ptr<const std::vector<Body>> pool;
    std::optional<TruthSky> truth;
    double lastTruth = -1;
    quint64 served = 0;
    Body last;
    std::map<QString, std::pair<QByteArray, QByteArray>> statics;
    std::map<RecordingKey, Recording> recs;
    SearchLayout layout;
    SearchDirection direction = SearchDirection::Backward;

    bool listen(int wanted);
    void unlisten();
    void releaseHangs()
    {
        {
            std::lock_guard lk(m);
            ++releaseCount;
        }
        cv.notify_all();
    }

    void handle(const httplib::Request &req, httplib::Response &res);
    Fault takeFault(const QString &path);
    void normalReply(const httplib::Request &req, const QString &path, int &status, Body &body,
                     std::string &type);
    Body livePicture();
    void search(const httplib::Request &req, int &status, Body &body, std::string &type);
    // True after the full wait, false as soon as stopping is set. The slow sender returns this to
    // httplib, where false ends the reply.
    bool sleepUnlessStopping(int ms)
    {
        std::unique_lock lk(m);
        return !cv.wait_for(lk, std::chrono::milliseconds(ms), [this] { return stopping; });
    }
};

// The caller holds life. A failed bind returns before any member is changed, so the remembered
// port survives for another try.
bool CameraSim::Impl::listen(int wanted)
{
    auto s = std::make_unique<httplib::Server>();
    // One request per connection: the camera closes after each reply, and
    // stop() need not wait out idle keep-alive connections.
    s->set_keep_alive_max_count(1);
    s->set_keep_alive_timeout(1);
    s->set_read_timeout(2, 0);
    s->Get(".*", [this](const httplib::Request &req, httplib::Response &res) { handle(req, res); });
    int bound = -1;
    if (wanted > 0)
        bound = s->bind_to_port("127.0.0.1", wanted) ? wanted : -1;
    else
        bound = s->bind_to_any_port("127.0.0.1");
    if (bound <= 0)
        return false;
    // Remembered so that the same port can be opened again after Fault::Refuse.
    port = bound;
    {
        // Cleared before the first request can arrive; if it were still set from the last
        // unlisten(), a Hang would return at once and a slow body would break off after one piece.
        std::lock_guard lk(m);
        stopping = false;
    }
    // The thread uses a plain pointer, which stays valid because unlisten() joins the thread
    // before it destroys the server.
    httplib::Server *raw = s.get();
    server = std::move(s);
    thread = std::thread([raw] { raw->listen_after_bind(); });
    // stop() is a no-op until the accept loop runs: wait for it.
    while (!raw->is_running())
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    return true;
}

// The caller holds life; without a server this does nothing. The waiting handlers are woken before
// the join, which otherwise would wait for hanging requests that nothing releases.
void CameraSim::Impl::unlisten()
{
    if (!server)
        return;
    {
        std::lock_guard lk(m);
        stopping = true;
        ++releaseCount;
    }
    cv.notify_all();
    server->stop();
    if (thread.joinable())
        thread.join();
    server.reset();
}

// Looks for a fault set for this very path first, then for one with an empty path, and uses up one
// count of the entry it picks. With times = 2, the first request leaves 1, the second brings it to
// 0 and removes the entry, and the third gets no fault from it. Negative counts are left alone.
Fault CameraSim::Impl::takeFault(const QString &path)
{
    std::lock_guard lk(m);
    auto pick = [&](bool own) -> Fault {
        for (auto it = faults.begin(); it != faults.end(); ++it) {
            if (it->fault == Fault::Refuse || (own ? it->path != path : !it->path.isEmpty()))
                continue;
            // Copied first, because erase() invalidates the iterator.
            const Fault f = it->fault;
            if (it->times > 0 && --it->times == 0)
                faults.erase(it);
            return f;
        }
        return Fault::None;
    };
    const Fault own = pick(true);
    return own != Fault::None ? own : pick(false);
}

// Takes the number and the shared pointers under the lock, then renders without it, so other
// requests need not wait. If setPictureOptions() swaps the sky meanwhile, this request finishes
// with the old one, which its pointer keeps alive.
Body CameraSim::Impl::livePicture()
{
    std::shared_ptr<const SkyPicture> s;
    std::shared_ptr<const std::vector<Body>> p;
    std::optional<TruthSky> t;
    quint64 n;
    {
        std::lock_guard lk(m);
        s = sky;
        p = pool;
        t = truth;
        n = served++;
    }
    if (t) {
        const PictureOptions &o = s->options();
        TruthPicture picture = renderTruthSky(o.width, o.height, *t);
        // For a height of 480, h is 20: the counter goes to 10, 10 and the time to 10, 450.
        // Heights below 192 keep h at 8.
        const int h = std::max(8, o.height / 24);
        drawSegmentText(picture.image, QString::number(n), h / 2, h / 2, h, qRgb(255, 255, 0));
        drawSegmentText(
            picture.image,
            QDateTime::currentDateTime().toString(QStringLiteral("yyyy/MM/dd hh:mm:ss")), h / 2,
            o.height - 3 * h / 2, h, qRgb(255, 255, 255));
        Body jpeg = bodyOf(encodeJpeg(picture.image, o.quality));
        std::lock_guard lk(m);
        last = jpeg;
        lastTruth = picture.cloudPercent;
        return jpeg;
    }
    // The pool is used in turn: with four pictures, request number 5 gets picture 1. These carry
    // their index as text, not the current time.
    Body jpeg = (p && !p->empty())
                    ? p->at(n % p->size())
                    : bodyOf(s->render(n, QDateTime::currentDateTime().toString(
                                              QStringLiteral("yyyy/MM/dd hh:mm:ss"))));
    {
        // With several requests at once, this is the picture finished last, not necessarily the
        // one with the highest number.
        std::lock_guard lk(m);
        last = jpeg;
    }
    return jpeg;
}

// Answers 400 if one of the six time fields is missing or they form no valid date and time. The
// frame defaults to 0 and maxnum to 2; a maxnum of 0 or less means no limit.
void CameraSim::Impl::search(const httplib::Request &req, int &status, Body &body,
                             std::string &type)
{
    const auto y = intParam(req, "from_year"), mo = intParam(req, "from_mon"),
               d = intParam(req, "from_day"), h = intParam(req, "from_hour"),
               mi = intParam(req, "from_min"), s = intParam(req, "from_sec");
    const int frame = intParam(req, "from_frame").value_or(0);
    const int maxnum = intParam(req, "maxnum").value_or(2);
    QDateTime from;
    // from_year=24, from_mon=4 and from_day=0 mean 1 May 2024.
    if (y && mo && d && h && mi && s)
        from = QDateTime(QDate(*y + 2000, *mo + 1, *d + 1), QTime(*h, *mi, *s));
    if (!from.isValid()) {
        status = 400;
        body = bodyOf(htmlPage("400 Bad Request", "Bad Request"));
        type = "text/html";
        return;
    }
    const QString fromKey = from.toString(QStringLiteral("yyyyMMddhhmmss"));
    std::vector<Recording> hits;
    SearchLayout lay;
    {
        std::lock_guard lk(m);
        lay = layout;
        // The text keys have a fixed width, so comparing them as strings compares the times. The
        // limit itself is included: a backward search from 13:00:00 frame 0 finds that frame, but
        // not frame 1 of the same second.
        auto before = [&](const Recording &r) {
            const QString k = r.time.toString(QStringLiteral("yyyyMMddhhmmss"));
            return k < fromKey || (k == fromKey && r.frame <= frame);
        };
        auto after = [&](const Recording &r) {
            const QString k = r.time.toString(QStringLiteral("yyyyMMddhhmmss"));
            return k > fromKey || (k == fromKey && r.frame >= frame);
        };
        const auto full = [&] { return maxnum > 0 && int(hits.size()) >= maxnum; };
        // The map is sorted oldest first, so walking it from the end gives the newest first, and
        // the walk can stop once maxnum hits are found.
        if (direction == SearchDirection::Backward) {
            for (auto it = recs.rbegin(); it != recs.rend() && !full(); ++it)
                if (before(it->second))
                    hits.push_back(it->second);
        } else {
            for (auto it = recs.begin(); it != recs.end() && !full(); ++it)
                if (after(it->second))
                    hits.push_back(it->second);
        }
    }
    body = bodyOf(formatSearchReply(hits, lay));
    type = lay.contentType.toStdString();
}

// Static replies are tried first and replace even the command pages: a rec= request to such a path
// is answered but not remembered. After them come the live picture, the commands, the search and
// the recorded pictures, and then 404. It is called without m held, as livePicture() and search()
// lock it themselves. recordingBody() uses it too, with an empty request.
void CameraSim::Impl::normalReply(const httplib::Request &req, const QString &path, int &status,
                                  Body &body, std::string &type)
{
    status = 200;
    {
        std::lock_guard lk(m);
        const auto it = statics.find(path);
        if (it != statics.end()) {
            body = bodyOf(it->second.first);
            type = it->second.second.toStdString();
            return;
        }
    }
    if (path == QLatin1String(kLivePath)) {
        body = livePicture();
        type = "image/jpeg";
        return;
    }
    type = "text/html";
    if (path == QLatin1String(kRecPath)) {
        // Without a usable number nothing is remembered, yet the page still says OK.
        if (const auto on = intParam(req, "rec")) {
            std::lock_guard lk(m);
            rec.push_back(*on);
        }
        body = bodyOf(htmlPage("Live", "OK"));
        return;
    }
    if (path == QLatin1String(kClockPath)) {
        // Each clock request replaces all six fields; values from an earlier one are not carried
        // over.
        ClockFields c;
        c.year = intParam(req, "i_year").value_or(-1);
        c.mon = intParam(req, "i_mon").value_or(-1);
        c.day = intParam(req, "i_day").value_or(-1);
        c.hour = intParam(req, "i_hour").value_or(-1);
        c.min = intParam(req, "i_min").value_or(-1);
        c.sec = intParam(req, "i_sec").value_or(-1);
        {
            std::lock_guard lk(m);
            clock = c;
        }
        body = bodyOf(htmlPage("System", "OK"));
        return;
    }
    if (path == QLatin1String(kSearchPath)) {
        search(req, status, body, type);
        return;
    }
    // A recorded picture?
    const QString wanted = path.mid(1);
    Recording found;
    bool have = false;
    {
        std::lock_guard lk(m);
        // The map is ordered by time, so a path needs a full scan. If two recordings share a path,
        // the earlier one is served.
        for (const auto &[k, r] : recs)
            if (r.path == wanted) {
                found = r;
                have = true;
                break;
            }
    }
    if (have) {
        if (found.body.isEmpty()) {
            // Made on first use and kept, so every fetch returns the same bytes.
            PictureOptions small;
            small.width = 320;
            small.height = 240;
            found.body = SkyPicture(small).render(
                quint64(found.frame), found.time.toString(QStringLiteral("yyyy/MM/dd hh:mm:ss")));
            // The picture was rendered without the lock, so another request may have stored its
            // own by now; the stored bytes then win. If the recording was removed in the meantime,
            // this reply still goes out but nothing is stored.
            std::lock_guard lk(m);
            const auto it = recs.find(keyOf(found));
            if (it != recs.end() && it->second.body.isEmpty())
                it->second.body = found.body;
            else if (it != recs.end())
                found.body = it->second.body;
        }
        body = bodyOf(found.body);
        type = "image/jpeg";
        return;
    }
    status = 404;
    body = bodyOf(htmlPage("404 Not Found", "Not Found"));
}

// Runs on httplib's worker threads, several at a time. The request is logged before the fault is
// chosen, so requests that hang or fail are counted as well.
void CameraSim::Impl::handle(const httplib::Request &req, httplib::Response &res)
{
    const QString path = QString::fromStdString(req.path);
    RequestRecord record{QString::fromStdString(req.method),
                         QString::fromStdString(req.target),
                         QDateTime::currentDateTime(),
                         {}};
    for (const auto &[name, value] : req.headers) {
        // The server library files the connection's addresses among the headers.
        if (name == "REMOTE_ADDR" || name == "REMOTE_PORT" || name == "LOCAL_ADDR" ||
            name == "LOCAL_PORT")
            continue;
        record.headers.emplace_back(QString::fromStdString(name), QString::fromStdString(value));
    }
    {
        std::lock_guard lk(m);
        log.push_back(std::move(record));
    }
    const Fault fault = takeFault(path);
    switch (fault) {
    case Fault::Hang: {
        std::unique_lock lk(m);
        // Waiting for a change of the count, not for a flag, frees those already hanging while a
        // later request with the same fault waits anew. The wait gives up m, so other requests go
        // on.
        const quint64 at = releaseCount;
        cv.wait(lk, [&] { return releaseCount != at || stopping; });
        htmlReply(res, 503, "503 Service Unavailable", "Service Unavailable");
        return;
    }
    case Fault::NotFound:
        htmlReply(res, 404, "404 Not Found", "Not Found");
        return;
    case Fault::ServerError:
        htmlReply(res, 500, "500 Internal Server Error", "Internal Server Error");
        return;
    case Fault::NotJpeg:
        htmlReply(res, 200, "Camera", "<p>Please log in.</p>");
        return;
    // The faults handled above skip normalReply(), so the camera's state stays untouched: a rec=
    // command answered with 500 is not remembered. The faults that only spoil the body let the
    // command take effect.
    default:
        break;
    }

    int status = 200;
    std::string type;
    Body body;
    normalReply(req, path, status, body, type);
    res.status = status;
    if (fault == Fault::SlowBody) {
        res.set_content_provider(
            body->size(), type,
            [this, body](size_t offset, size_t length, httplib::DataSink &sink) {
                int rate;
                {
                    // Read again for each piece, so a new rate also changes a reply already under
                    // way.
                    std::lock_guard lk(m);
                    rate = std::max(1, slowRate);
                }
                // Twenty pieces a second.
                const size_t piece = std::min(length, size_t(std::max(1, rate / 20)));
                if (!sink.write(body->data() + offset, piece))
                    return false;
                // At 20000 bytes per second a piece is 1000 bytes and the pause 50 ms. A shorter
                // last piece gets a shorter pause.
                return sleepUnlessStopping(1000 * int(piece) / rate);
            });
    } else if (fault == Fault::TruncatedBody) {
        // A body of 1001 bytes announces 1001 and sends 500.
        const size_t half = body->size() / 2;
        res.set_content_provider(
            body->size(), type, [body, half](size_t offset, size_t, httplib::DataSink &sink) {
                if (offset >= half)
                    return false; // the connection closes with the body cut short
                return sink.write(body->data() + offset, half - offset);
            });
    } else if (fault == Fault::TruncatedNoLength) {
        // Without a length the close ends the body: the client cannot tell.
        const size_t half = body->size() / 2;
        res.set_content_provider(type, [body, half](size_t offset, httplib::DataSink &sink) {
            if (offset < half)
                sink.write(body->data() + offset, half - offset);
            else
                sink.done();
            return true;
        });
    } else {
        // Straight from the shared buffer: a 3 MB picture is not copied per request.
        res.set_content_provider(body->size(), type,
                                 [body](size_t offset, size_t length, httplib::DataSink &sink) {
                                     return sink.write(body->data() + offset, length);
                                 });
    }
}

// Only prepares the pictures; nothing listens until start() is called. Ignoring SIGPIPE applies to
// the whole process, not just this object.
CameraSim::CameraSim(const PictureOptions &picture) : d(std::make_unique<Impl>())
{
#ifdef SIGPIPE
    // A client that hangs up mid-reply must not end the process.
    std::signal(SIGPIPE, SIG_IGN);
#endif
    setPictureOptions(picture);
}

CameraSim::~CameraSim()
{
    stop();
}

bool CameraSim::start(int port)
{
    std::lock_guard lk(d->life);
    // A second start() keeps the current port, whatever port is asked for. This also holds during
    // Fault::Refuse, when started stays true: the port is not opened again here.
    if (d->started)
        return true;
    d->started = d->listen(port);
    d->refusing = false;
    return d->started;
}

void CameraSim::stop()
{
    std::lock_guard lk(d->life);
    d->unlisten();
    d->started = false;
    d->refusing = false;
}

bool CameraSim::isRunning() const
{
    std::lock_guard lk(d->life);
    return d->started;
}

// The last port bound, kept after stop() and during Fault::Refuse; 0 before the first successful
// start.
int CameraSim::port() const
{
    std::lock_guard lk(d->life);
    return d->port;
}

QString CameraSim::baseUrl() const
{
    return QStringLiteral("http://127.0.0.1:") + QString::number(port());
}

void CameraSim::setFault(Fault fault, const QString &path, int times)
{
    if (fault == Fault::Refuse) {
        std::lock_guard lk(d->life);
        // Has no effect unless the server is started, and a second Refuse changes nothing.
        if (d->started && !d->refusing) {
            d->unlisten();
            d->refusing = true;
        }
        return;
    }
    {
        std::lock_guard lk(d->m);
        auto &f = d->faults;
        // A new fault replaces the one for the same path instead of queuing behind it. Fault::None
        // or a times of 0 just removes it.
        f.erase(
            std::remove_if(f.begin(), f.end(), [&](const FaultEntry &e) { return e.path == path; }),
            f.end());
        if (fault != Fault::None && times != 0)
            f.push_back({fault, path, times});
    }
    if (fault == Fault::None) {
        // Releases the hanging requests of every path, not only those of the path given.
        d->releaseHangs();
        if (path.isEmpty()) {
            std::lock_guard lk(d->life);
            // If another process has taken the port meanwhile, refusing stays true and a later
            // call can try again.
            if (d->refusing)
                d->refusing = !d->listen(d->port);
        }
    }
}

// The faults go before the hanging requests are released; in the other order, a client that
// retries right after its 503 could hang again.
void CameraSim::clearFaults()
{
    {
        std::lock_guard lk(d->m);
        d->faults.clear();
    }
    d->releaseHangs();
    std::lock_guard lk(d->life);
    if (d->refusing)
        d->refusing = !d->listen(d->port);
}

void CameraSim::setSlowBodyRate(int bytesPerSecond)
{
    std::lock_guard lk(d->m);
    d->slowRate = std::max(1, bytesPerSecond);
}

std::vector<RequestRecord> CameraSim::requests() const
{
    std::lock_guard lk(d->m);
    return d->log;
}

int CameraSim::requestCount(const QString &path) const
{
    std::lock_guard lk(d->m);
    return int(std::count_if(d->log.begin(), d->log.end(),
                             [&](const RequestRecord &r) { return r.path() == path; }));
}

void CameraSim::clearRequests()
{
    std::lock_guard lk(d->m);
    d->log.clear();
}

std::vector<int> CameraSim::recCommands() const
{
    std::lock_guard lk(d->m);
    return d->rec;
}

std::optional<bool> CameraSim::recordingOn() const
{
    std::lock_guard lk(d->m);
    if (d->rec.empty())
        return std::nullopt;
    return d->rec.back() != 0;
}

std::optional<ClockFields> CameraSim::clockFields() const
{
    std::lock_guard lk(d->m);
    return d->clock;
}

// Everything is rendered before the lock is taken, so requests are served from the old pictures
// until then. The sky and its pool change under one lock, so no request sees a mix of the two.
void CameraSim::setPictureOptions(const PictureOptions &picture)
{
    auto sky = std::make_shared<const SkyPicture>(picture);
    std::shared_ptr<std::vector<Body>> pool;
    if (picture.pool > 0) {
        pool = std::make_shared<std::vector<Body>>();
        for (int i = 0; i < picture.pool; ++i)
            pool->push_back(bodyOf(sky->render(quint64(i), QStringLiteral("%1").arg(i))));
    }
    std::lock_guard lk(d->m);
    d->sky = std::move(sky);
    d->pool = std::move(pool);
}

// The path is compared with the request's path and so needs its leading "/". An empty body cannot
// be served this way, as it removes the entry.
void CameraSim::setStaticReply(const QString &path, const QByteArray &body,
                               const QByteArray &contentType)
{
    std::lock_guard lk(d->m);
    if (body.isEmpty())
        d->statics.erase(path);
    else
        d->statics[path] = {body, contentType};
}

void CameraSim::setTruthSky(const std::optional<TruthSky> &sky)
{
    std::lock_guard lk(d->m);
    d->truth = sky;
}

double CameraSim::lastTruthPercent() const
{
    std::lock_guard lk(d->m);
    return d->lastTruth;
}

// Counts a picture as soon as its number is taken, before it is rendered. Static replies and error
// faults do not count.
quint64 CameraSim::picturesServed() const
{
    std::lock_guard lk(d->m);
    return d->served;
}

// The whole picture, even if a fault cut it short on the way; static replies do not show up here.
QByteArray CameraSim::lastPicture() const
{
    std::lock_guard lk(d->m);
    return d->last ? QByteArray::fromStdString(*d->last) : QByteArray();
}

void CameraSim::addRecording(const QDateTime &time, int frame)
{
    addRecording(Recording{time, frame, {}, {}});
}

void CameraSim::addRecording(const Recording &recording)
{
    Recording r = recording;
    if (r.path.isEmpty())
        r.path = recordingPath(r.time, r.frame);
    std::lock_guard lk(d->m);
    // A recording with the same second, frame and path replaces the old one, along with any
    // picture made for it.
    d->recs[keyOf(r)] = r;
}

void CameraSim::addRecordingSpan(const QDateTime &from, const QDateTime &to, int stepSeconds)
{
    // A step of zero or less would never reach the end. From 12:00:00 to 12:01:00, a step of 30
    // gives three recordings.
    if (stepSeconds <= 0)
        return;
    for (QDateTime t = from; t <= to; t = t.addSecs(stepSeconds))
        addRecording(t, 0);
}

void CameraSim::clearRecordings()
{
    std::lock_guard lk(d->m);
    d->recs.clear();
}

std::vector<Recording> CameraSim::recordings() const
{
    std::lock_guard lk(d->m);
    std::vector<Recording> out;
    for (const auto &[k, r] : d->recs)
        out.push_back(r);
    return out;
}

// Known bytes are returned directly. Otherwise normalReply() makes and stores them, bypassing
// handle(), so nothing is logged and no fault is used up. The lock is released before that call,
// which takes it again.
QByteArray CameraSim::recordingBody(const QString &path) const
{
    {
        std::lock_guard lk(d->m);
        bool known = false;
        for (const auto &[k, r] : d->recs)
            if (r.path == path) {
                if (!r.body.isEmpty())
                    return r.body;
                known = true;
            }
        if (!known)
            return {};
    }
    // Not fetched yet: make it the way a fetch would, so both agree.
    httplib::Request req;
    int status = 0;
    Body body;
    std::string type;
    d->normalReply(req, QLatin1Char('/') + path, status, body, type);
    return status == 200 && body ? QByteArray::fromStdString(*body) : QByteArray();
}

void CameraSim::setSearchLayout(const SearchLayout &layout)
{
    std::lock_guard lk(d->m);
    d->layout = layout;
}

void CameraSim::setSearchDirection(SearchDirection direction)
{
    std::lock_guard lk(d->m);
    d->direction = direction;
}

} // namespace camsim
