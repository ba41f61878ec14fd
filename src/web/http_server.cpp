#include "web/http_server.h"

#include <QHostAddress>
#include <microhttpd.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <set>
#include <thread>

namespace {

using Steady = std::chrono::steady_clock;

// One per connection, from its accept to its close.
struct Connection {
    int fd = -1;
    Steady::time_point since; // accepted, or the last reply ended
    bool answering = false;   // the request is whole and being answered
    bool cut = false;
};

// One per request, from its first line to its end.
struct Exchange {
    QByteArray target;
    bool seen = false;     // the access handler has been called once
    bool answered = false; // a reply is queued
};

bool isTokenChar(char c)
{
    const auto u = static_cast<unsigned char>(c);
    return std::isalnum(u) || std::strchr("!#$%&'*+-.^_`|~", c) != nullptr;
}

// What libmicrohttpd lets through and a strict server would not: a name
// that is no token ("Name : v"), a control character in a value (a bare
// CR), and a second Host.
bool headersAreClean(const HttpRequest &r)
{
    for (const auto &[name, value] : r.headers) {
        if (name.isEmpty())
            return false;
        for (const char c : name)
            if (!isTokenChar(c))
                return false;
        for (const char c : value) {
            const auto u = static_cast<unsigned char>(c);
            if ((u < 0x20 && c != '\t') || u == 0x7f)
                return false;
        }
    }
    return r.headerCount("Host") <= 1;
}

enum MHD_Result collectHeader(void *cls, enum MHD_ValueKind, const char *key, const char *value)
{
    auto *r = static_cast<HttpRequest *>(cls);
    r->headers.emplace_back(QByteArray(key ? key : ""), QByteArray(value ? value : ""));
    return MHD_YES;
}

// Nothing is decoded: the handlers judge the target as it was sent.
size_t keepEscaped(void *, struct MHD_Connection *, char *s)
{
    return std::strlen(s);
}

} // namespace

QByteArray HttpRequest::header(const char *name) const
{
    for (const auto &[k, v] : headers)
        if (k.compare(name, Qt::CaseInsensitive) == 0)
            return v;
    return {};
}

int HttpRequest::headerCount(const char *name) const
{
    int n = 0;
    for (const auto &h : headers)
        n += h.first.compare(name, Qt::CaseInsensitive) == 0;
    return n;
}

QByteArray HttpRequest::queryValue(const char *name) const
{
    for (const QByteArray &pair : query.split('&')) {
        const qsizetype eq = pair.indexOf('=');
        if (eq > 0 && pair.left(eq) == name)
            return pair.mid(eq + 1);
    }
    return {};
}

void HttpReply::set(const QByteArray &name, const QByteArray &value)
{
    for (auto &h : headers)
        if (h.first.compare(name, Qt::CaseInsensitive) == 0) {
            h.second = value;
            return;
        }
    headers.emplace_back(name, value);
}

struct HttpServer::Impl {
    Handler handler;
    HttpLimits limits;
    MHD_Daemon *daemon = nullptr;
    int port = 0;

    std::mutex mutex;
    std::condition_variable wake;
    std::set<Connection *> connections;
    bool ending = false;
    std::thread watchdog;

    static void *onTarget(void *cls, const char *uri, struct MHD_Connection *)
    {
        static_cast<void>(cls);
        auto *e = new Exchange;
        e->target = QByteArray(uri ? uri : "");
        return e;
    }

    static void onConnection(void *cls, struct MHD_Connection *c, void **context,
                             enum MHD_ConnectionNotificationCode code)
    {
        auto *self = static_cast<Impl *>(cls);
        if (code == MHD_CONNECTION_NOTIFY_STARTED) {
            auto *conn = new Connection;
            const MHD_ConnectionInfo *info =
                MHD_get_connection_info(c, MHD_CONNECTION_INFO_CONNECTION_FD);
            conn->fd = info ? info->connect_fd : -1;
            conn->since = Steady::now();
            // Replies are written whole; Nagle's algorithm would hold each
            // keep-alive reply's last segment for the client's delayed ACK.
            int yes = 1;
            if (conn->fd >= 0)
                setsockopt(conn->fd, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
            const std::lock_guard<std::mutex> lock(self->mutex);
            self->connections.insert(conn);
            *context = conn;
        } else if (code == MHD_CONNECTION_NOTIFY_CLOSED) {
            // Called before the descriptor is closed, so the watchdog never
            // shuts down a descriptor another connection has taken over.
            auto *conn = static_cast<Connection *>(*context);
            const std::lock_guard<std::mutex> lock(self->mutex);
            self->connections.erase(conn);
            delete conn;
            *context = nullptr;
        }
    }

    static Connection *connectionOf(struct MHD_Connection *c)
    {
        const MHD_ConnectionInfo *info =
            MHD_get_connection_info(c, MHD_CONNECTION_INFO_SOCKET_CONTEXT);
        return info ? static_cast<Connection *>(info->socket_context) : nullptr;
    }

    static void onCompleted(void *cls, struct MHD_Connection *c, void **requestContext,
                            enum MHD_RequestTerminationCode)
    {
        auto *self = static_cast<Impl *>(cls);
        delete static_cast<Exchange *>(*requestContext);
        *requestContext = nullptr;
        if (Connection *conn = connectionOf(c)) {
            const std::lock_guard<std::mutex> lock(self->mutex);
            conn->answering = false;
            conn->since = Steady::now();
        }
    }

    static ssize_t readStream(void *cls, uint64_t pos, char *buf, size_t max)
    {
        auto *stream = static_cast<std::function<qint64(quint64, char *, size_t)> *>(cls);
        const qint64 n = (*stream)(pos, buf, max);
        if (n < 0)
            return MHD_CONTENT_READER_END_WITH_ERROR;
        if (n == 0)
            return MHD_CONTENT_READER_END_OF_STREAM;
        return ssize_t(n);
    }
    static void freeStream(void *cls)
    {
        delete static_cast<std::function<qint64(quint64, char *, size_t)> *>(cls);
    }

    static enum MHD_Result onRequest(void *cls, struct MHD_Connection *c, const char *url,
                                     const char *method, const char *version, const char *,
                                     size_t *uploadSize, void **requestContext)
    {
        auto *self = static_cast<Impl *>(cls);
        auto *exchange = static_cast<Exchange *>(*requestContext);
        if (exchange && exchange->answered) {
            // The page takes no uploads: a body is dropped as it comes.
            *uploadSize = 0;
            return MHD_YES;
        }
        // A request without a body is answered on the second call, as the
        // library keeps the connection open only for a reply queued then.
        // One with a body is answered at once, and the connection closed
        // rather than the body read.
        if (Connection *conn = connectionOf(c)) {
            // Whole: from now on the reply's own time-out applies.
            const std::lock_guard<std::mutex> lock(self->mutex);
            conn->answering = true;
        }
        if (exchange && !exchange->seen) {
            exchange->seen = true;
            const char *length = MHD_lookup_connection_value(c, MHD_HEADER_KIND, "Content-Length");
            const bool body =
                (length && std::strcmp(length, "0") != 0) ||
                MHD_lookup_connection_value(c, MHD_HEADER_KIND, "Transfer-Encoding") != nullptr;
            if (!body)
                return MHD_YES;
        }
        HttpRequest request;
        request.method = method;
        request.target = exchange ? exchange->target : QByteArray(url);
        const qsizetype q = request.target.indexOf('?');
        request.path = q < 0 ? request.target : request.target.left(q);
        request.query = q < 0 ? QByteArray() : request.target.mid(q + 1);
        request.http10 = std::strcmp(version, MHD_HTTP_VERSION_1_0) == 0;
        MHD_get_connection_values(c, MHD_HEADER_KIND, collectHeader, &request);
        if (exchange)
            exchange->answered = true;

        HttpReply reply;
        if (!headersAreClean(request)) {
            reply.status = 400;
            reply.body = "Bad Request\n";
            reply.set("Content-Type", "text/plain; charset=utf-8");
            reply.set("Connection", "close");
        } else {
            reply = self->handler(request);
        }

        MHD_Response *response = nullptr;
        if (reply.fd >= 0) {
            response =
                MHD_create_response_from_fd_at_offset64(reply.length, reply.fd, reply.offset);
            if (!response)
                ::close(reply.fd);
        } else if (reply.stream) {
            auto *stream =
                new std::function<qint64(quint64, char *, size_t)>(std::move(reply.stream));
            response = MHD_create_response_from_callback(reply.length, 64 * 1024, readStream,
                                                         stream, freeStream);
            if (!response)
                delete stream;
        } else {
            response = MHD_create_response_from_buffer(size_t(reply.body.size()), reply.body.data(),
                                                       MHD_RESPMEM_MUST_COPY);
        }
        if (!response)
            return MHD_NO;
        for (const auto &[name, value] : reply.headers)
            MHD_add_response_header(response, name.constData(), value.constData());
        const enum MHD_Result queued = MHD_queue_response(c, unsigned(reply.status), response);
        MHD_destroy_response(response);
        return queued;
    }

    // Cuts off every connection whose request has not come in whole within
    // the time; libmicrohttpd's own time-out restarts with every byte.
    void watch()
    {
        std::unique_lock<std::mutex> lock(mutex);
        while (!ending) {
            wake.wait_for(lock, std::chrono::milliseconds(250));
            const Steady::time_point now = Steady::now();
            for (Connection *conn : connections)
                if (!conn->answering && !conn->cut && conn->fd >= 0 &&
                    now - conn->since > std::chrono::seconds(limits.requestSeconds)) {
                    ::shutdown(conn->fd, SHUT_RDWR);
                    conn->cut = true;
                }
        }
    }
};

HttpServer::HttpServer() = default;

HttpServer::~HttpServer()
{
    stop();
}

QString HttpServer::start(const QString &bind, int port, Handler handler, const HttpLimits &limits,
                          const std::function<void(int port)> &listening)
{
    stop();
    QHostAddress address;
    if (bind.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0)
        address = QHostAddress(QHostAddress::LocalHost);
    else if (!address.setAddress(bind))
        return QStringLiteral("not an IP address");

    sockaddr_storage storage{};
    socklen_t length = 0;
    if (address.protocol() == QAbstractSocket::IPv4Protocol) {
        auto *in = reinterpret_cast<sockaddr_in *>(&storage);
        in->sin_family = AF_INET;
        in->sin_port = htons(quint16(port));
        in->sin_addr.s_addr = htonl(address.toIPv4Address());
        length = sizeof(sockaddr_in);
    } else {
        auto *in6 = reinterpret_cast<sockaddr_in6 *>(&storage);
        in6->sin6_family = AF_INET6;
        in6->sin6_port = htons(quint16(port));
        const Q_IPV6ADDR a = address.toIPv6Address();
        std::memcpy(&in6->sin6_addr, a.c, 16);
        in6->sin6_scope_id = address.scopeId().toUInt();
        length = sizeof(sockaddr_in6);
    }
    const int fd = ::socket(storage.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return QString::fromLocal8Bit(std::strerror(errno));
    // SO_REUSEADDR only: SO_REUSEPORT would let a second station share a
    // port it should find taken.
    int yes = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    if (storage.ss_family == AF_INET6)
        setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &yes, sizeof yes);
    if (::bind(fd, reinterpret_cast<sockaddr *>(&storage), length) != 0 ||
        ::listen(fd, limits.backlog) != 0) {
        const int why = errno;
        ::close(fd);
        return QString::fromLocal8Bit(std::strerror(why));
    }
    sockaddr_storage bound{};
    socklen_t boundLength = sizeof bound;
    getsockname(fd, reinterpret_cast<sockaddr *>(&bound), &boundLength);
    const int boundPort =
        ntohs(bound.ss_family == AF_INET6 ? reinterpret_cast<sockaddr_in6 *>(&bound)->sin6_port
                                          : reinterpret_cast<sockaddr_in *>(&bound)->sin_port);

    if (listening)
        listening(boundPort);
    auto impl = std::make_unique<Impl>();
    impl->handler = std::move(handler);
    impl->limits = limits;
    // poll(): level-triggered throughout, so a worker that falls below its
    // share of the connection limit takes up a waiting connection at once;
    // 64 connections are too few for epoll to gain anything.
    unsigned flags = MHD_USE_POLL_INTERNAL_THREAD;
    if (storage.ss_family == AF_INET6)
        flags |= MHD_USE_IPv6;
    Impl *self = impl.get();
    impl->daemon = MHD_start_daemon(
        flags, 0, nullptr, nullptr, &Impl::onRequest, self, MHD_OPTION_LISTEN_SOCKET, fd,
        MHD_OPTION_CONNECTION_MEMORY_LIMIT, limits.headerBytes,
        MHD_OPTION_CONNECTION_MEMORY_INCREMENT, size_t(1024), MHD_OPTION_CONNECTION_LIMIT,
        unsigned(limits.connections), MHD_OPTION_PER_IP_CONNECTION_LIMIT,
        unsigned(limits.perAddress), MHD_OPTION_CONNECTION_TIMEOUT, unsigned(limits.idleSeconds),
        MHD_OPTION_THREAD_POOL_SIZE, unsigned(limits.workers), MHD_OPTION_STRICT_FOR_CLIENT, 1,
        MHD_OPTION_URI_LOG_CALLBACK, &Impl::onTarget, self, MHD_OPTION_UNESCAPE_CALLBACK,
        &keepEscaped, self, MHD_OPTION_NOTIFY_CONNECTION, &Impl::onConnection, self,
        MHD_OPTION_NOTIFY_COMPLETED, &Impl::onCompleted, self, MHD_OPTION_END);
    if (!impl->daemon) {
        ::close(fd);
        return QStringLiteral("the web server did not start");
    }
    impl->port = boundPort;
    impl->watchdog = std::thread([self] { self->watch(); });
    impl_ = std::move(impl);
    return {};
}

void HttpServer::stop()
{
    if (!impl_)
        return;
    {
        const std::lock_guard<std::mutex> lock(impl_->mutex);
        impl_->ending = true;
    }
    impl_->wake.notify_all();
    impl_->watchdog.join();
    // It closes the listening socket it was given, and every connection.
    MHD_stop_daemon(impl_->daemon);
    impl_.reset();
}

bool HttpServer::isRunning() const
{
    return impl_ != nullptr;
}

int HttpServer::port() const
{
    return impl_ ? impl_->port : 0;
}
