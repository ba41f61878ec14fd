#pragma once
// A small HTTP/1.1 server for the station page on GNU libmicrohttpd, made
// for an appliance that hostile clients can reach: each connection's
// memory is bounded (a request line and its headers within `headerBytes`,
// else 414 or 431), a request must arrive whole within `requestSeconds`
// (a trickling client is cut off, however steadily it trickles), the
// connections are bounded in total and per client address, and a few
// worker threads answer. Handlers see the raw target: nothing is decoded.

#include <QByteArray>
#include <QString>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

struct HttpLimits {
    size_t headerBytes = 8 * 1024;
    int requestSeconds = 10;
    int idleSeconds = 10; // a reply the client stops reading
    int connections = 64;
    int perAddress = 8;
    int backlog = 1024; // a burst waits here instead of timing out
    int workers = 4;
};

struct HttpRequest {
    QByteArray method;
    QByteArray target; // as sent: path and query, nothing decoded
    QByteArray path;
    QByteArray query;
    bool http10 = false;
    std::vector<std::pair<QByteArray, QByteArray>> headers;

    // The first header of that name (case does not matter); empty if none.
    QByteArray header(const char *name) const;
    int headerCount(const char *name) const;
    // The raw value of `name` in the query; empty if none.
    QByteArray queryValue(const char *name) const;
};

struct HttpReply {
    int status = 200;
    std::vector<std::pair<QByteArray, QByteArray>> headers;
    QByteArray body;
    // A file's part instead of the body; the server closes the descriptor.
    int fd = -1;
    quint64 offset = 0;
    quint64 length = 0;
    // Or bytes made as the client takes them: `length` bytes in all, asked
    // for from `position` on; returns how many it put in `buffer` (at most
    // `room`), or -1 to cut the reply off.
    std::function<qint64(quint64 position, char *buffer, size_t room)> stream;

    void set(const QByteArray &name, const QByteArray &value);
};

class HttpServer {
public:
    using Handler = std::function<HttpReply(const HttpRequest &)>;

    HttpServer();
    ~HttpServer();
    HttpServer(const HttpServer &) = delete;
    HttpServer &operator=(const HttpServer &) = delete;

    // Listens on the IP address `bind` (port 0: a free one) and answers with
    // `handler` from the workers. `listening` hears the port bound before the
    // workers start, so what it sets is there for the first request, which
    // may be waiting already. Empty on success, else the system's reason.
    QString start(const QString &bind, int port, Handler handler, const HttpLimits &limits = {},
                  const std::function<void(int port)> &listening = {});
    void stop();
    bool isRunning() const;
    int port() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};
