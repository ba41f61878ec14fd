/*
 * Runs PageLoader against real sockets on loopback and checks what it sends and what it reports. A
 * test sets up the reply or fault first, calls load(), then lets a signal spy turn the event loop
 * until documentComplete arrives with the URL and the page's text. CameraSim logs requests and
 * recording commands, while CannedServer returns raw bytes for replies that have to be exact.
 * Failed loads complete as well, with empty text or the text of the error page.
 */
#include "camera/camera_http.h"
#include "camera/page_loader.h"

#include "camera_sim.h"

#include "qt_print.h"
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QThread>

#include <gtest/gtest.h>

using camsim::CameraSim;
using camsim::Fault;

namespace {

// A server on loopback that answers every connection with fixed bytes, as a
// camera's own small server might, and keeps what it was sent.
class CannedServer {
public:
    // Listening without a port number lets the system choose a free one, which url() reads back.
    // Bytes are gathered in request until the blank line that ends a request head, because one
    // readyRead may bring just part of it; the reply goes out only then.
    CannedServer()
    {
        server.listen(QHostAddress::LocalHost);
        QObject::connect(&server, &QTcpServer::newConnection, &server, [this] {
            while (QTcpSocket *s = server.nextPendingConnection()) {
                QObject::connect(s, &QTcpSocket::readyRead, s, [this, s] {
                    request += s->readAll();
                    if (!request.endsWith("\r\n\r\n"))
                        return;
                    s->write(reply);
                    // disconnectFromHost() first sends what is still queued, so the whole reply
                    // leaves before the close. With closeAfterReply false the loader must find the
                    // end of the body by itself.
                    if (closeAfterReply)
                        s->disconnectFromHost();
                });
            }
        });
    }
    QString url(const char *path) const
    {
        return QStringLiteral("http://127.0.0.1:%1%2").arg(server.serverPort()).arg(path);
    }

    QTcpServer server;
    QByteArray reply;
    bool closeAfterReply = true;
    QByteArray request;
};

class PageLoaderTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(sim.start()); }
    QString url(const char *path) const { return sim.baseUrl() + QLatin1String(path); }

    CameraSim sim;
    PageLoader loader;
    // Declared after loader because it is built on it and is destroyed before it.
    QSignalSpy spy{&loader, &PageLoader::documentComplete};
};

} // namespace

TEST_F(PageLoaderTest, BlankPageCompletesLaterWithEmptyText)
{
    loader.load(QStringLiteral("about:blank"));
    EXPECT_EQ(spy.count(), 0); // never inside load()
    EXPECT_TRUE(loader.isLoading());
    ASSERT_TRUE(spy.wait(2000));
    ASSERT_EQ(spy.count(), 1);
    EXPECT_EQ(spy.at(0).at(0).toString(), QStringLiteral("about:blank"));
    EXPECT_EQ(spy.at(0).at(1).toString(), QString());
    EXPECT_FALSE(loader.isLoading());
}

// The script vanishes with its content, including the tag inside its string. The bold tags around
// x go without leaving a space, the amp entity becomes a plain ampersand, and the br element
// becomes a line break after "1,2,x,".
TEST_F(PageLoaderTest, PageTextWithoutMarkup)
{
    sim.setStaticReply(QStringLiteral("/page.html"),
                       "<html><head><title>Cam</title><script>var a = '<b>';</script></head>\r\n"
                       "<body><p>Rec &amp; Live</p>1,2,<b>x</b>,<br>done</body></html>",
                       "text/html; charset=utf-8");
    loader.load(url("/page.html"));
    ASSERT_TRUE(spy.wait(5000));
    EXPECT_EQ(spy.at(0).at(1).toString(), QStringLiteral("Cam\n\nRec & Live\n1,2,x,\ndone"));
}

// Each load is waited for before the next, since a new load replaces a running one and the first
// command could be lost.
TEST_F(PageLoaderTest, RequestsReachTheCamera)
{
    loader.load(recordingSwitchUrl(sim.baseUrl(), true));
    ASSERT_TRUE(spy.wait(5000));
    loader.load(recordingSwitchUrl(sim.baseUrl(), false));
    ASSERT_TRUE(spy.wait(5000));
    EXPECT_EQ(sim.recCommands(), (std::vector<int>{1, 0}));
    const auto log = sim.requests();
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0].method, QStringLiteral("GET"));
    EXPECT_EQ(log[0].target, QStringLiteral("/cgi/live_s_hide2.cgi?rec=1"));
    EXPECT_EQ(log[1].target, QStringLiteral("/cgi/live_s_hide2.cgi?rec=0"));
}

TEST_F(PageLoaderTest, EveryLoadIsAPlainGet)
{
    // Nothing but Host: a camera's small server may refuse what it does not know.
    const QString base = sim.baseUrl();
    const QString urls[] = {
        recordingSwitchUrl(base, true),
        recordingSwitchUrl(base, false),
        base + QStringLiteral("/cgi/srch.cgi?srch_type=0&s_mode=0&dl=1&ar0=on&from_year=5"
                              "&from_mon=5&from_day=2&from_hour=13&from_min=35&from_sec=20"
                              "&from_frame=0&maxnum=2"),
        base + QStringLiteral("/cgi/conf_sys_inp.cgi?i_year=2006&i_mon=3&i_day=1&i_hour=7"
                              "&i_min=49&i_sec=7"),
    };
    // Compared as a whole list, so an extra header such as User-Agent or Accept fails the test.
    const std::vector<std::pair<QString, QString>> hostOnly{
        {QStringLiteral("Host"), QStringLiteral("127.0.0.1:%1").arg(sim.port())}};
    for (const QString &u : urls) {
        SCOPED_TRACE(u.toStdString());
        sim.clearRequests();
        spy.clear();
        loader.load(u);
        ASSERT_TRUE(spy.wait(5000));
        const auto log = sim.requests();
        ASSERT_EQ(log.size(), 1u);
        EXPECT_EQ(log[0].method, QStringLiteral("GET"));
        EXPECT_EQ(log[0].target, u.mid(base.size()));
        EXPECT_EQ(log[0].headers, hostOnly);
    }
}

TEST(PageLoaderWire, RequestBytesAndTheRepliesOfSmallServers)
{
    // The replies end in different ways. With the connection kept, the loader has to stop at
    // Content-Length or at the zero chunk; chunks of 4 and 3 bytes, the second with an extension,
    // join to "ab,c" + "d,e" = "ab,cd,e". A reply closed after 3 of 100 announced bytes counts as
    // failed and gives empty text, not "abc", and so does one without a status line.
    const struct {
        const char *name;
        QByteArray reply;
        bool close;
        QString text;
    } cases[] = {
        {"length, connection kept",
         "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 5\r\n\r\nabcde", false,
         QStringLiteral("abcde")},
        {"body up to the close", "HTTP/1.0 200 OK\r\nContent-Type: text/plain\r\n\r\na,b,c,", true,
         QStringLiteral("a,b,c,")},
        {"chunked all the same",
         "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nTransfer-Encoding: chunked\r\n\r\n"
         "4\r\nab,c\r\n3;x=1\r\nd,e\r\n0\r\n\r\n",
         false, QStringLiteral("ab,cd,e")},
        {"bare line feeds", "HTTP/1.0 200 OK\nContent-Type: text/html\n\n<b>x</b>,y,", true,
         QStringLiteral("x,y,")},
        {"error status, page kept", "HTTP/1.0 403 Forbidden\r\n\r\n<p>Forbidden</p>", true,
         QStringLiteral("Forbidden")},
        {"cut short", "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nabc", true, QString()},
        {"no HTTP head", "abc,def,", true, QString()},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        CannedServer camera;
        camera.reply = c.reply;
        camera.closeAfterReply = c.close;
        PageLoader loader;
        QSignalSpy spy(&loader, &PageLoader::documentComplete);
        loader.load(camera.url("/cgi/srch.cgi?srch_type=0&maxnum=2"));
        ASSERT_TRUE(spy.wait(5000));
        EXPECT_EQ(spy.at(0).at(1).toString(), c.text);
        // The request is compared byte for byte: HTTP/1.0, Host with the port, and nothing else.
        EXPECT_EQ(camera.request, QByteArray("GET /cgi/srch.cgi?srch_type=0&maxnum=2 HTTP/1.0\r\n"
                                             "Host: 127.0.0.1:") +
                                      QByteArray::number(camera.server.serverPort()) + "\r\n\r\n");
    }
}

TEST_F(PageLoaderTest, SlowPageCompletesWhileDataKeepsComing)
{
    // About 0.7 s in pieces every 50 ms, against a 300 ms time-out.
    sim.setFault(Fault::SlowBody, QStringLiteral("/cgi/live_s_hide2.cgi"));
    sim.setSlowBodyRate(100);
    // The time-out measures silence, not the whole transfer: gaps of 50 ms stay under 300 ms
    // although the total goes beyond it.
    loader.setTransferTimeout(300);
    loader.load(recordingSwitchUrl(sim.baseUrl(), true));
    ASSERT_TRUE(spy.wait(5000));
    EXPECT_TRUE(spy.at(0).at(1).toString().endsWith(QStringLiteral("OK")));
    EXPECT_EQ(sim.recCommands(), std::vector<int>{1});
}

TEST(PageLoaderEmptyPort, FailsWithoutARequest)
{
    // "http://host:/..." must not become port 80. Where the test may listen
    // there, it sees that nothing arrives.
    CameraSim onDefaultPort;
    const bool listening = onDefaultPort.start(80);
    PageLoader loader;
    QSignalSpy spy(&loader, &PageLoader::documentComplete);
    const QString base = getBaseUrl(QStringLiteral("127.0.0.1"), QString());
    const QString urls[] = {
        recordingSwitchUrl(base, true),
        recordingSwitchUrl(base, false),
        base + QStringLiteral("/cgi/srch.cgi?srch_type=0"),
        base + QStringLiteral("/cgi/conf_sys_inp.cgi?i_year=2006"),
    };
    for (const QString &u : urls) {
        SCOPED_TRACE(u.toStdString());
        spy.clear();
        loader.load(u);
        EXPECT_EQ(spy.count(), 0); // never inside load()
        ASSERT_TRUE(spy.wait(2000));
        EXPECT_EQ(spy.at(0).at(0).toString(), u);
        EXPECT_EQ(spy.at(0).at(1).toString(), QString());
    }
    QTest::qWait(100); // a request would have arrived by now
    // spy was cleared before the last URL, so this is that load's single completion; a late second
    // one would show here.
    EXPECT_EQ(spy.count(), 1);
    // The skip comes last so that the checks on the loader itself run even where port 80 is
    // unavailable.
    if (!listening)
        GTEST_SKIP() << "port 80 on 127.0.0.1 is not free: the absence of requests is unchecked";
    EXPECT_TRUE(onDefaultPort.requests().empty());
}

TEST_F(PageLoaderTest, RequestGoesOutWhileTheThreadIsBlocked)
{
    // The clock calibration loads a URL and then sleeps without handling
    // events: the request must reach the camera meanwhile.
    loader.load(recordingSwitchUrl(sim.baseUrl(), true));
    // msleep() handles no events, so the request can only leave if the loader sends it without
    // help from this thread's event loop. The wait is bounded at 500 times 10 ms, 5 s.
    for (int i = 0; i < 500 && sim.requests().empty(); ++i)
        QThread::msleep(10);
    EXPECT_EQ(sim.recCommands(), std::vector<int>{1});
    ASSERT_TRUE(spy.wait(5000));
    EXPECT_TRUE(spy.at(0).at(1).toString().endsWith(QStringLiteral("OK")));
}

TEST_F(PageLoaderTest, FailedLoadsStillComplete)
{
    const struct {
        const char *name;
        Fault fault;
        QString text;
    } cases[] = {
        {"refused", Fault::Refuse, QString()},
        {"404 page", Fault::NotFound, QStringLiteral("404 Not Found\n\n\nNot Found")},
        {"500 page", Fault::ServerError,
         QStringLiteral("500 Internal Server Error\n\n\nInternal Server Error")},
        {"no answer", Fault::Hang, QString()},
    };
    // Keeps the unanswered case short: it has to end by this time-out, well within the 5 s given
    // to the spy.
    loader.setTransferTimeout(300);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        spy.clear();
        sim.setFault(c.fault);
        loader.load(url("/cgi/srch.cgi?srch_type=0"));
        ASSERT_TRUE(spy.wait(5000));
        EXPECT_EQ(spy.count(), 1);
        EXPECT_EQ(spy.at(0).at(1).toString(), c.text);
        sim.clearFaults();
    }
}

TEST_F(PageLoaderTest, NewLoadReplacesTheRunningOne)
{
    sim.setFault(Fault::Hang, QStringLiteral("/hang"));
    const QString second = recordingSwitchUrl(sim.baseUrl(), true);
    // Three states to replace: a request already hanging at the server, a fresh one that may not
    // have left yet, and a blank page whose completion is still pending. None of them may report
    // completion, even late.
    const QString firsts[] = {url("/hang"), recordingSwitchUrl(sim.baseUrl(), false),
                              QStringLiteral("about:blank")};
    for (const QString &first : firsts) {
        SCOPED_TRACE(first.toStdString());
        spy.clear();
        loader.load(first);
        if (first.endsWith(QLatin1String("/hang")))
            QTRY_VERIFY_WITH_TIMEOUT(!sim.requests().empty(), 2000); // under way on the wire
        loader.load(second);
        EXPECT_EQ(spy.count(), 0);
        ASSERT_TRUE(spy.wait(5000));
        QTest::qWait(100); // nothing more arrives
        ASSERT_EQ(spy.count(), 1);
        EXPECT_EQ(spy.at(0).at(0).toString(), second);
        sim.clearRequests();
    }
}

TEST_F(PageLoaderTest, LoadFromTheCompletionHandler)
{
    // The search handler starts the next search from inside the completion.
    QStringList done;
    QObject::connect(&loader, &PageLoader::documentComplete, &loader,
                     [&](const QString &u, const QString &) {
                         done << u;
                         // Starting a load while the loader is still emitting must work; the size
                         // check stops after the second, which would otherwise trigger a third.
                         if (done.size() == 1)
                             loader.load(url("/cgi/live_s_hide2.cgi?rec=0"));
                     });
    loader.load(url("/cgi/live_s_hide2.cgi?rec=1"));
    QTRY_COMPARE_WITH_TIMEOUT(done.size(), 2, 5000);
    EXPECT_EQ(done.at(1), url("/cgi/live_s_hide2.cgi?rec=0"));
    EXPECT_EQ(sim.recCommands(), (std::vector<int>{1, 0}));
}

TEST(PageLoaderLifetime, DestroyedWhileLoading)
{
    CameraSim sim;
    ASSERT_TRUE(sim.start());
    sim.setFault(Fault::Hang);
    {
        PageLoader loader;
        loader.load(sim.baseUrl() + QStringLiteral("/Images/full.jpg"));
        // Waits until the server has the request, so the loader is destroyed with a transfer in
        // progress and not before it began.
        QTRY_VERIFY_WITH_TIMEOUT(!sim.requests().empty(), 2000);
    }
    QTest::qWait(10); // deferred deletions run without touching the loader
}
