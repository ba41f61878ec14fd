#pragma once
// A plain HTTP client for tests of the station page: it sends the request
// bytes exactly as given, so hostile targets and headers reach the server
// unchanged, and reads the reply until the server closes.

#include <QByteArray>
#include <QHostAddress>
#include <QList>
#include <QTcpSocket>

struct RawReply {
    int status = 0; // 0: no reply
    QByteArray head;
    QByteArray body;
    QByteArray header(const QByteArray &name) const
    {
        for (const QByteArray &line : head.split('\n')) {
            const qsizetype colon = line.indexOf(':');
            if (colon > 0 && line.left(colon).trimmed().toLower() == name.toLower())
                return line.mid(colon + 1).trimmed();
        }
        return {};
    }
};

// `from`: the loopback address to send from (the page limits connections per address).
inline RawReply rawRequest(int port, const QByteArray &request, int timeoutMs = 5000,
                           const QString &from = {})
{
    QTcpSocket socket;
    if (!from.isEmpty())
        socket.bind(QHostAddress(from));
    socket.connectToHost(QStringLiteral("127.0.0.1"), quint16(port));
    RawReply reply;
    if (!socket.waitForConnected(timeoutMs))
        return reply;
    socket.write(request);
    socket.waitForBytesWritten(timeoutMs);
    // Until the server closes, or the whole body of a reply with a length is in.
    QByteArray all;
    auto complete = [&] {
        const qsizetype end = all.indexOf("\r\n\r\n");
        if (end < 0)
            return false;
        RawReply head;
        head.head = all.left(end);
        bool ok = false;
        const qsizetype length = head.header("Content-Length").toLongLong(&ok);
        return ok && (request.startsWith("HEAD ") || all.size() - end - 4 >= length);
    };
    while (!complete() && socket.state() == QAbstractSocket::ConnectedState &&
           socket.waitForReadyRead(timeoutMs))
        all += socket.readAll();
    all += socket.readAll();
    const qsizetype end = all.indexOf("\r\n\r\n");
    if (end < 0)
        return reply;
    reply.head = all.left(end);
    reply.body = all.mid(end + 4);
    const QList<QByteArray> first = reply.head.left(reply.head.indexOf("\r\n")).split(' ');
    if (first.size() >= 2 && first[0].startsWith("HTTP/1."))
        reply.status = first[1].toInt();
    return reply;
}

// GET `target` with `extraHeaders` (each ending in CRLF), one request per connection.
inline RawReply rawGet(int port, const QByteArray &target, const QByteArray &extraHeaders = {},
                       const QString &from = {})
{
    return rawRequest(port,
                      "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + extraHeaders +
                          "Connection: close\r\n\r\n",
                      5000, from);
}
