#include "camera/page_loader.h"

#include "camera/camera_http.h"
#include "camera/document_text.h"

#include <QNetworkProxy>
#include <QPointer>
#include <QTcpSocket>
#include <QThread>
#include <QTimer>
#include <QUrl>

#include <functional>

namespace {

// Nothing but the request line and Host; HTTP/1.0 makes the server close
// the connection after its reply and send the body unchunked.
QByteArray plainGet(const QUrl &url)
{
    QByteArray target =
        url.toEncoded(QUrl::RemoveScheme | QUrl::RemoveAuthority | QUrl::RemoveFragment);
    if (!target.startsWith('/'))
        target.prepend('/');
    QByteArray host = url.host(QUrl::FullyEncoded).toLatin1();
    if (host.contains(':'))
        host = '[' + host + ']';
    if (url.port() >= 0)
        host += ':' + QByteArray::number(url.port());
    return "GET " + target + " HTTP/1.0\r\nHost: " + host + "\r\n\r\n";
}

enum class ReplyState { Partial, Complete, Failed };

struct HttpReply {
    ReplyState state = ReplyState::Partial;
    QByteArray body;
    QString contentType;
};

// A chunked body (a server that sends one all the same): hex size lines,
// each followed by its data, up to the chunk of size 0.
ReplyState dechunk(const QByteArray &raw, QByteArray &out)
{
    out.clear();
    qsizetype at = 0;
    for (;;) {
        const qsizetype eol = raw.indexOf('\n', at);
        if (eol < 0)
            return ReplyState::Partial;
        bool ok = false;
        const qint64 size = raw.mid(at, eol - at).split(';').first().trimmed().toLongLong(&ok, 16);
        if (!ok || size < 0)
            return ReplyState::Failed;
        if (size == 0)
            return ReplyState::Complete;
        at = eol + 1;
        if (raw.size() - at < size + 1)
            return ReplyState::Partial;
        out += raw.mid(at, size);
        at += size;
        if (raw.at(at) == '\r')
            ++at;
        if (at >= raw.size())
            return ReplyState::Partial;
        if (raw.at(at) != '\n')
            return ReplyState::Failed;
        ++at;
    }
}

// The reply as far as it has come; `closed`: the server closed the connection.
// Whatever the status, a whole body is the page (an error page included).
HttpReply readReply(const QByteArray &raw, bool closed)
{
    HttpReply r;
    // The head ends at the first blank line, CRLF or bare LF.
    qsizetype headEnd = raw.indexOf("\r\n\r\n");
    qsizetype bodyStart = headEnd + 4;
    const qsizetype bare = raw.indexOf("\n\n");
    if (bare >= 0 && (headEnd < 0 || bare < headEnd)) {
        headEnd = bare;
        bodyStart = bare + 2;
    }
    if (headEnd < 0) {
        r.state = closed ? ReplyState::Failed : ReplyState::Partial;
        return r;
    }
    const QList<QByteArray> lines = raw.left(headEnd).split('\n');
    if (!lines.first().startsWith("HTTP/")) {
        r.state = ReplyState::Failed;
        return r;
    }
    qint64 length = -1;
    bool chunked = false;
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QByteArray &line = lines.at(i);
        const qsizetype colon = line.indexOf(':');
        if (colon <= 0)
            continue;
        const QByteArray name = line.left(colon).trimmed().toLower();
        const QByteArray value = line.mid(colon + 1).trimmed();
        if (name == "content-type") {
            r.contentType = QString::fromLatin1(value);
        } else if (name == "content-length") {
            bool ok = false;
            length = value.toLongLong(&ok);
            if (!ok || length < 0)
                length = -1;
        } else if (name == "transfer-encoding") {
            chunked = value.toLower().contains("chunked");
        }
    }
    const QByteArray body = raw.mid(bodyStart);
    if (chunked) {
        // Decoded once it can be whole, not at every piece that arrives.
        if (closed || body.endsWith("\n\r\n") || body.endsWith("\n\n"))
            r.state = dechunk(body, r.body);
    } else if (length >= 0) {
        if (body.size() >= length) {
            r.body = body.left(length);
            r.state = ReplyState::Complete;
        }
    } else if (closed) {
        r.body = body;
        r.state = ReplyState::Complete;
    }
    if (closed && r.state == ReplyState::Partial)
        r.state = ReplyState::Failed; // cut short
    if (r.state != ReplyState::Complete)
        r.body.clear();
    return r;
}

} // namespace

// One transfer at a time on the loader's thread: connect, send the request,
// gather the reply, and hand over the body or the failure.
class PageTransfer : public QObject {
public:
    using Done = std::function<void(quint64 gen, bool ok, QByteArray body, QString type)>;
    explicit PageTransfer(Done done) : done_(std::move(done)) {}

    void start(quint64 gen, const QString &host, quint16 port, const QByteArray &request,
               int timeoutMs);
    void stop();

private:
    void takeReply(bool closed);
    void finish(bool ok, const QByteArray &body = {}, const QString &type = {});

    Done done_;
    QPointer<QTcpSocket> socket_;
    QTimer *idle_ = nullptr;
    QByteArray received_;
    quint64 gen_ = 0;
};

void PageTransfer::start(quint64 gen, const QString &host, quint16 port, const QByteArray &request,
                         int timeoutMs)
{
    stop();
    gen_ = gen;
    if (!idle_) {
        idle_ = new QTimer(this);
        idle_->setSingleShot(true);
        connect(idle_, &QTimer::timeout, this, [this] { finish(false); });
    }
    QTcpSocket *s = new QTcpSocket(this);
    socket_ = s;
    // The camera is on the local network; a system proxy would only get in the way.
    s->setProxy(QNetworkProxy::NoProxy);
    const auto progress = [this, timeoutMs] { idle_->start(timeoutMs); };
    connect(s, &QTcpSocket::connected, this, [s, request, progress] {
        s->write(request);
        progress();
    });
    connect(s, &QTcpSocket::bytesWritten, this, progress);
    connect(s, &QTcpSocket::readyRead, this, [this, progress] {
        progress();
        takeReply(false);
    });
    connect(s, &QTcpSocket::disconnected, this, [this] { takeReply(true); });
    connect(s, &QTcpSocket::errorOccurred, this, [this](QAbstractSocket::SocketError error) {
        if (error == QAbstractSocket::RemoteHostClosedError)
            takeReply(true);
        else
            finish(false);
    });
    progress();
    s->connectToHost(host, port);
}

void PageTransfer::stop()
{
    if (idle_)
        idle_->stop();
    received_.clear();
    if (!socket_)
        return;
    QTcpSocket *s = socket_;
    socket_ = nullptr;
    // abort() may emit signals inside the call: disconnect first.
    s->disconnect(this);
    s->abort();
    s->deleteLater();
}

void PageTransfer::takeReply(bool closed)
{
    if (!socket_)
        return;
    received_ += socket_->readAll();
    const HttpReply reply = readReply(received_, closed);
    if (reply.state != ReplyState::Partial)
        finish(reply.state == ReplyState::Complete, reply.body, reply.contentType);
}

void PageTransfer::finish(bool ok, const QByteArray &body, const QString &type)
{
    stop();
    done_(gen_, ok, body, type);
}

PageLoader::PageLoader(QObject *parent) : QObject(parent), thread(new QThread(this))
{
    // Called on the transfer's thread; the loader outlives it (see below).
    transfer = new PageTransfer([this](quint64 gen, bool ok, QByteArray body, QString type) {
        QMetaObject::invokeMethod(
            this,
            [this, gen, ok, body, type] { finish(gen, ok ? documentText(body, type) : QString()); },
            Qt::QueuedConnection);
    });
    transfer->moveToThread(thread);
    connect(thread, &QThread::finished, transfer, &QObject::deleteLater);
    thread->start();
}

PageLoader::~PageLoader()
{
    // The transfer and its socket go with the thread's end.
    thread->quit();
    thread->wait();
}

void PageLoader::finish(quint64 gen, const QString &text)
{
    if (gen != generation)
        return; // replaced meanwhile
    loading = false;
    emit documentComplete(url, text);
}

void PageLoader::load(const QString &address)
{
    const quint64 gen = ++generation;
    loading = true;
    url = address;
    PageTransfer *t = transfer;

    const QUrl u(address);
    if (address == QLatin1String("about:blank") || !u.isValid() ||
        u.scheme() != QLatin1String("http") || u.host().isEmpty() || hasEmptyPort(address)) {
        QMetaObject::invokeMethod(
            t, [t] { t->stop(); }, Qt::QueuedConnection);
        QMetaObject::invokeMethod(
            this, [this, gen] { finish(gen, QString()); }, Qt::QueuedConnection);
        return;
    }
    const QString host = u.host();
    const quint16 port = quint16(u.port(80));
    const QByteArray request = plainGet(u);
    const int timeout = timeoutMs;
    QMetaObject::invokeMethod(
        t, [t, gen, host, port, request, timeout] { t->start(gen, host, port, request, timeout); },
        Qt::QueuedConnection);
}
