// The station page under attack, over loopback: requests too long or too
// many, clients that trickle or hold connections, ranges and validators,
// and the headers every reply carries. Each table row is one request with
// the status it must get (0: the connection is closed unanswered).

#include "raw_http.h"
#include "settings/setting_keys.h"
#include "station/station.h"
#include "store/imaging.h"
#include "test_station.h"
#include "web/http_rules.h"
#include "web/station_page.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTcpServer>
#include <gtest/gtest.h>
#include <turbojpeg.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>

namespace {

using namespace std::chrono;

// The page's fixed time, five and a half minutes after the time in the picture's name. The file
// itself gets its modification time from the system clock.
const QDateTime kNow(QDate(2005, 6, 3), QTime(14, 5, 30));
// The address on the page; on disk the same day folder and name lie directly under the data
// folder.
const QByteArray kPicture = "/pictures/20050603/20050603_140000_00.jpg";

// The process's high-water mark of resident memory, in bytes.
qint64 highWaterBytes()
{
    // The kernel gives this figure in kB, hence the factor 1024. It never falls while the process
    // runs, so the difference of two readings shows any new peak between them, even one already
    // freed.
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmHWM:", 0) == 0)
            return std::stoll(line.substr(6)) * 1024;
    return -1;
}

// A plain socket from the loopback address `from`.
int connectFrom(const char *from, int port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    inet_pton(AF_INET, from, &local.sin_addr);
    ::bind(fd, reinterpret_cast<sockaddr *>(&local), sizeof local);
    sockaddr_in peer{};
    peer.sin_family = AF_INET;
    peer.sin_port = htons(quint16(port));
    inet_pton(AF_INET, "127.0.0.1", &peer.sin_addr);
    if (::connect(fd, reinterpret_cast<sockaddr *>(&peer), sizeof peer) != 0) {
        ::close(fd);
        return -1;
    }
    // The caller owns the descriptor and closes it.
    return fd;
}

// Whatever the server sends until it closes or `ms` pass.
QByteArray readAll(int fd, int ms)
{
    QByteArray out;
    const auto until = steady_clock::now() + milliseconds(ms);
    char buf[4096];
    while (steady_clock::now() < until) {
        pollfd p{fd, POLLIN, 0};
        const int left = int(duration_cast<milliseconds>(until - steady_clock::now()).count());
        // Kept at 1 ms or more: the time may run out after the loop's test, and a negative timeout
        // would make poll wait without end.
        if (::poll(&p, 1, std::max(left, 1)) <= 0)
            break;
        const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        // Zero is an orderly close and a negative value an error such as a reset; either way the
        // bytes received so far are returned.
        if (n <= 0)
            break;
        out.append(buf, n);
    }
    return out;
}

int statusOf(const QByteArray &reply)
{
    // In "HTTP/1.1 200 OK" the code is the three characters from offset 9. An empty reply gives 0,
    // the mark for a connection closed unanswered.
    return reply.startsWith("HTTP/1.") ? reply.mid(9, 3).toInt() : 0;
}

// Sends `head`, then `unit` over and over up to `limit` bytes in all, as
// long as the server takes them; the reply, if any, and how much went out.
struct Flood {
    int status = 0;
    // Counts the repeated units only, not the head.
    qint64 sent = 0;
};
Flood flood(int port, const QByteArray &head, const QByteArray &unit, qint64 limit)
{
    Flood f;
    const int fd = connectFrom("127.0.0.1", port);
    if (fd < 0)
        return f;
    QByteArray block;
    // Made of whole units, so header lines stay intact where one block follows another: a unit of
    // 17 bytes gives a block of 65552.
    while (block.size() < 64 * 1024)
        block += unit;
    ::send(fd, head.constData(), size_t(head.size()), MSG_NOSIGNAL);
    // Tested between blocks, so the total may pass the limit by up to one block.
    while (f.sent < limit) {
        // Watches for input as well as room to send, because the server may answer or close long
        // before the request is complete.
        pollfd p{fd, POLLOUT | POLLIN, 0};
        if (::poll(&p, 1, 5000) <= 0 || (p.revents & (POLLIN | POLLERR | POLLHUP)))
            break; // the server answered or closed
        const ssize_t n = ::send(fd, block.constData(), size_t(block.size()), MSG_NOSIGNAL);
        if (n <= 0)
            break;
        f.sent += n;
    }
    // A reply may still be on its way after sending stops, so it gets two more seconds. A reset
    // without one leaves the status 0.
    f.status = statusOf(readAll(fd, 2000));
    ::close(fd);
    return f;
}

void writeFile(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    // A failed assertion leaves only this helper and marks the test as failed; the caller goes on.
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

// Gives each test its own station with one real JPEG on disk and a running page. The page serves
// from outside the test's own thread of control, as tests make blocking requests without running
// an event loop.
class Attack : public ::testing::Test {
protected:
    void SetUp() override
    {
        QImage image(640, 480, QImage::Format_RGB32);
        image.fill(Qt::blue);
        jpeg = imaging::encodeJpeg(image, {TJSAMP_420, 85, false});
        writeFile(t.profile.dataDir() + "/20050603/20050603_140000_00.jpg", jpeg);
        t.station->state.setDataFolder(t.profile.dataDir());
        // Fixes the page's time before it starts, so replies that contain it can be compared.
        page.now = [] { return kNow; };
        // Read here and not in a constructor, so a derived fixture can change the value in its own
        // constructor, which runs before SetUp.
        page.limits.requestSeconds = requestSeconds;
        ASSERT_TRUE(page.start(options()));
        port = page.port();
    }
    WebOptions options() const
    {
        WebOptions o;
        // Port 0 lets the system choose a free port, read back after the start, so tests running
        // side by side do not collide.
        o.port = 0;
        return o;
    }

    int requestSeconds = 10;
    TestStation t{kNow};
    // Declared after the station it refers to, so it is destroyed first.
    StationPage page{*t.station};
    QByteArray jpeg;
    int port = 0;
};

TEST_F(Attack, AHugeHeaderLineCostsNothingItKeeps)
{
    // Taken before the floods, since the later check is on the growth they cause.
    const qint64 before = highWaterBytes();
    const Flood line =
        flood(port, "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Long: ", "a", 300LL << 20);
    // No reply is accepted too: closing a connection with unread input can reset it, and the reset
    // may discard a reply already sent.
    EXPECT_TRUE(line.status == 431 || line.status == 0) << line.status;
    EXPECT_LT(line.sent, 300LL << 20); // the server stopped it
    // Many short lines instead of one long one: 20000 lines of 17 bytes, 340000 bytes in all, so a
    // limit on line length alone would not stop it.
    const Flood many =
        flood(port, "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n", "X-Header: value\r\n", 20000 * 17);
    EXPECT_TRUE(many.status == 431 || many.status == 0) << many.status;
    const Flood target = flood(port, "GET /", "a", 100LL << 20);
    EXPECT_TRUE(target.status == 414 || target.status == 0) << target.status;
    // The floods offer up to 400 MiB, so a growth below 16 MiB shows that the input was not
    // collected in memory.
    EXPECT_LT(highWaterBytes() - before, 16LL << 20);
    // And it answers the next client as ever.
    EXPECT_EQ(rawGet(port, "/api/status").status, 200);
}

TEST_F(Attack, HeadersWithinTheirLimitPass)
{
    // One such line is 6010 bytes and passes; two make 12020 and get 431. The limit therefore lies
    // between them and applies to the headers together.
    const QByteArray header = "X-Fill: " + QByteArray(6000, 'a') + "\r\n";
    EXPECT_EQ(rawGet(port, "/metrics", header).status, 200);
    EXPECT_EQ(rawGet(port, "/metrics", header + header).status, 431);
}

TEST_F(Attack, ConnectionsArePerAddressAndInTotalBounded)
{
    // Eight held connections from one address: a ninth is closed at once,
    // another address is answered.
    std::vector<int> held;
    // Each client sends 18 bytes that stop inside the Host header, so its request stays incomplete
    // and its connection occupied.
    for (int i = 0; i < 8; ++i) {
        held.push_back(connectFrom("127.0.0.2", port));
        ::send(held.back(), "GET / HTTP/1.1\r\nHo", 18, MSG_NOSIGNAL);
    }
    std::this_thread::sleep_for(milliseconds(300)); // all eight accepted
    const int ninth = connectFrom("127.0.0.2", port);
    ::send(ninth, "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", 36, MSG_NOSIGNAL);
    // Its request is complete, so the missing reply comes from the refused connection and not from
    // a wait for more input.
    EXPECT_EQ(statusOf(readAll(ninth, 2000)), 0);
    ::close(ninth);
    auto start = steady_clock::now();
    EXPECT_EQ(rawGet(port, "/metrics", {}, "127.0.0.3").status, 200);
    // The time limit shows that the other address did not have to wait for a held connection to
    // expire.
    EXPECT_LT(steady_clock::now() - start, seconds(1));

    // 64 in all, from eight addresses: a probe waits, and is answered as
    // soon as one of them goes.
    // Fresh addresses: the probes' own closes may not be counted yet.
    for (int a = 11; a <= 17; ++a)
        for (int i = 0; i < 8; ++i) {
            held.push_back(connectFrom(qPrintable(QStringLiteral("127.0.0.%1").arg(a)), port));
            ::send(held.back(), "GET / HTTP/1.1\r\nHo", 18, MSG_NOSIGNAL);
        }
    // Eight from the first address and 7 x 8 from the others.
    ASSERT_EQ(held.size(), 64u);
    std::this_thread::sleep_for(milliseconds(200)); // all accepted
    // An address of its own, so only the total can hold it back.
    const int probe = connectFrom("127.0.0.20", port);
    // The kernel completes the handshake from the listen queue, so connecting succeeds even while
    // the server accepts nobody.
    ASSERT_GE(probe, 0); // into the backlog
    ::send(probe, "GET /metrics HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n", 61,
           MSG_NOSIGNAL);
    // Silence here means waiting, not refusal: the same socket is read again below and must then
    // get its answer.
    EXPECT_EQ(statusOf(readAll(probe, 300)), 0); // not yet
    ::close(held.back());
    // Removed from the list so that the final loop does not close the same descriptor twice.
    held.pop_back();
    start = steady_clock::now();
    // Nothing is sent again: the request has been lying in the socket's buffer since before the
    // slot came free.
    EXPECT_EQ(statusOf(readAll(probe, 3000)), 200);
    EXPECT_LT(steady_clock::now() - start, seconds(1));
    ::close(probe);
    for (int fd : held)
        ::close(fd);
}

class SlowClients : public Attack {
protected:
    // The base SetUp copies this into the page's limits, so the tests wait two seconds instead of
    // ten.
    SlowClients() { requestSeconds = 2; }
};

TEST_F(SlowClients, ARequestMustArriveWholeInTime)
{
    // One byte every 300 ms keeps the connection busy, but not its request alive.
    const int fd = connectFrom("127.0.0.2", port);
    // The request is 252 bytes, so at 300 ms a byte it would take about 75 seconds, far past the
    // limit of two.
    const QByteArray request =
        "GET /metrics HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Slow: " + QByteArray(200, 'a') + "\r\n\r\n";
    const auto start = steady_clock::now();
    bool closed = false;
    for (const char c : request) {
        // Sending fails once the server has closed and the connection is reset; MSG_NOSIGNAL turns
        // the SIGPIPE that would end the process into an error.
        if (::send(fd, &c, 1, MSG_NOSIGNAL) != 1) {
            closed = true;
            break;
        }
        pollfd p{fd, POLLIN, 0};
        // Serves as the pause between bytes and also wakes at once when the server replies or
        // closes.
        if (::poll(&p, 1, 300) > 0) {
            // A plain close or an error status both count as ended; only a 200 would mean that the
            // slow request was served.
            closed = statusOf(readAll(fd, 100)) != 200;
            break;
        }
    }
    const auto took = steady_clock::now() - start;
    EXPECT_TRUE(closed);
    // 100 ms below the limit, to allow for clock differences. This bound shows that the request
    // was given its time, the next that the trickle did not extend it.
    EXPECT_GE(took, milliseconds(1900));
    EXPECT_LT(took, seconds(5));
    ::close(fd);
    // The page still serves a client that sends its request promptly.
    EXPECT_EQ(rawGet(port, "/metrics").status, 200);
}

// --- what a reply says --------------------------------------------------------

struct ReplyCase {
    const char *name;
    // May contain $ETAG and $SIZE. The rows are built before a fixture exists, so the test fills
    // these in from the picture on disk.
    QByteArray request;
    int status;
    // An empty name skips the check. A name with an empty value demands that the header be missing
    // or empty, as RawReply::header returns the same for both.
    QByteArray header, value; // a header the reply must carry, when given
};
// GoogleTest finds this by overload and prints the row's name instead of the bytes of the
// structure.
void PrintTo(const ReplyCase &c, std::ostream *os)
{
    *os << c.name;
}

// Each row runs as a test of its own with a new station and page, so no row sees the state left by
// another.
class Replies : public Attack, public ::testing::WithParamInterface<ReplyCase> {};

// Asks the server to close after the reply, which is how rawRequest finds the end of one without a
// usable length.
const QByteArray kHead = "Host: 127.0.0.1\r\nConnection: close\r\n";

QByteArray get(const QByteArray &target, const QByteArray &headers = {})
{
    // The caller's headers must each end in CRLF; the last CRLF here is the blank line that ends
    // the request.
    return "GET " + target + " HTTP/1.1\r\n" + kHead + headers + "\r\n";
}

TEST_P(Replies, CarryWhatTheyShould)
{
    const ReplyCase &c = GetParam();
    // Validators of the test's picture, as the server makes them.
    const QFileInfo info(t.profile.dataDir() + "/20050603/20050603_140000_00.jpg");
    // Taken from the file as it now lies on disk, because the modification time differs from run
    // to run.
    const QByteArray etag = http_rules::etagOf(quint64(info.size()), info.lastModified());
    QByteArray request = c.request;
    request.replace("$ETAG", etag);
    request.replace("$SIZE", QByteArray::number(info.size()));
    const RawReply r = rawRequest(port, request);
    EXPECT_EQ(r.status, c.status) << r.head.toStdString();
    if (!c.header.isEmpty()) {
        QByteArray value = c.value;
        value.replace("$ETAG", etag).replace("$SIZE", QByteArray::number(info.size()));
        EXPECT_EQ(r.header(c.header), value) << r.head.toStdString();
    }
    // Every reply of the station's own.
    EXPECT_EQ(r.header("X-Content-Type-Options"), "nosniff");
    EXPECT_EQ(r.header("Content-Security-Policy"), "default-src 'self'; frame-ancestors 'none'");
    EXPECT_EQ(r.header("Referrer-Policy"), "no-referrer");
    // Compares the bytes only where the full picture is due. HEAD has no body and a 206 carries
    // just a part; the space after the path keeps longer targets out.
    if (c.status == 200 && request.startsWith("GET " + kPicture + " ")) {
        EXPECT_EQ(r.body, jpeg);
    }
}

QByteArray manyRanges()
{
    QByteArray r = "Range: bytes=0-0";
    // With the first range this makes 401, from "0-0" to "0-400", all overlapping. Answering them
    // one by one would send far more bytes than the header suggests.
    for (int i = 1; i < 401; ++i)
        r += ",0-" + QByteArray::number(i);
    return r + "\r\n";
}

// Ignored conditions and refused ones differ here: a range that is malformed, multiple or tied to
// another validator falls back to 200 with the whole file, while one that is well formed but past
// the end gets 416 and the real size. The picture has only just been written when these rows run,
// hence "no-cache"; an older file is tested separately below.
INSTANTIATE_TEST_SUITE_P(
    Table, Replies,
    ::testing::Values(
        ReplyCase{"a picture with its validators", get(kPicture), 200, "ETag", "$ETAG"},
        ReplyCase{"a fresh picture is revalidated", get(kPicture), 200, "Cache-Control",
                  "no-cache"},
        ReplyCase{"a picture takes ranges", get(kPicture), 200, "Accept-Ranges", "bytes"},
        ReplyCase{"HEAD", "HEAD " + kPicture + " HTTP/1.1\r\n" + kHead + "\r\n", 200,
                  "Content-Length", "$SIZE"},
        ReplyCase{"one range", get(kPicture, "Range: bytes=2-5\r\n"), 206, "Content-Range",
                  "bytes 2-5/$SIZE"},
        ReplyCase{"a suffix range", get(kPicture, "Range: bytes=-4\r\n"), 206, "Content-Length",
                  "4"},
        ReplyCase{"a range to the end", get(kPicture, "Range: bytes=10-\r\n"), 206, {}, {}},
        ReplyCase{"401 ranges: the whole file", get(kPicture, manyRanges()), 200, "Content-Length",
                  "$SIZE"},
        ReplyCase{
            "two ranges: the whole file", get(kPicture, "Range: bytes=0-1,5-6\r\n"), 200, {}, {}},
        ReplyCase{"a range past the end", get(kPicture, "Range: bytes=99999999-\r\n"), 416,
                  "Content-Range", "bytes */$SIZE"},
        ReplyCase{"a range of 2^64", get(kPicture, "Range: bytes=0-18446744073709551616\r\n"), 200,
                  "Content-Length", "$SIZE"},
        ReplyCase{"an empty suffix", get(kPicture, "Range: bytes=-0\r\n"), 416, {}, {}},
        ReplyCase{"not bytes", get(kPicture, "Range: items=0-1\r\n"), 200, {}, {}},
        ReplyCase{"If-Range with another validator",
                  get(kPicture, "Range: bytes=0-1\r\nIf-Range: \"other\"\r\n"),
                  200,
                  {},
                  {}},
        ReplyCase{"If-Range with its validator",
                  get(kPicture, "Range: bytes=0-1\r\nIf-Range: $ETAG\r\n"),
                  206,
                  {},
                  {}},
        ReplyCase{"If-None-Match", get(kPicture, "If-None-Match: $ETAG\r\n"), 304, "ETag", "$ETAG"},
        ReplyCase{
            "If-None-Match weak", get(kPicture, "If-None-Match: \"x\", W/$ETAG\r\n"), 304, {}, {}},
        ReplyCase{"If-None-Match another", get(kPicture, "If-None-Match: \"x\"\r\n"), 200, {}, {}},
        ReplyCase{"If-Modified-Since later",
                  get(kPicture, "If-Modified-Since: Fri, 01 Jan 2100 00:00:00 GMT\r\n"),
                  304,
                  {},
                  {}},
        ReplyCase{"If-Modified-Since earlier",
                  get(kPicture, "If-Modified-Since: Sat, 01 Jan 2000 00:00:00 GMT\r\n"),
                  200,
                  {},
                  {}},
        ReplyCase{"If-Modified-Since unreadable",
                  get(kPicture, "If-Modified-Since: yesterday\r\n"),
                  200,
                  {},
                  {}},
        ReplyCase{"a thumbnail has validators too", get("/thumbs/20050603/20050603_140000_00.jpg"),
                  200, "Cache-Control", "no-cache"},
        ReplyCase{"gzip for the status", get("/api/status", "Accept-Encoding: gzip, br\r\n"), 200,
                  "Content-Encoding", "gzip"},
        ReplyCase{"never brotli", get("/api/status", "Accept-Encoding: br\r\n"), 200,
                  "Content-Encoding", ""},
        ReplyCase{"gzip refused by q=0", get("/", "Accept-Encoding: gzip;q=0\r\n"), 200,
                  "Content-Encoding", ""},
        ReplyCase{"gzip for the page", get("/", "Accept-Encoding: gzip\r\n"), 200, "Vary",
                  "Accept-Encoding"},
        ReplyCase{"no gzip for pictures", get(kPicture, "Accept-Encoding: gzip\r\n"), 200,
                  "Content-Encoding", ""},
        ReplyCase{"404", get("/nothing"), 404, {}, {}},
        ReplyCase{"405", "DELETE / HTTP/1.1\r\n" + kHead + "\r\n", 405, "Allow", "GET, HEAD"},
        ReplyCase{"421",
                  "GET / HTTP/1.1\r\nHost: rebind.example\r\nConnection: close\r\n\r\n",
                  421,
                  {},
                  {}}));

TEST_F(Attack, APictureFiledAWhileAgoIsCachedForGood)
{
    QFile file(t.profile.dataDir() + "/20050603/20050603_140000_00.jpg");
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    // The time can only be set on an open file. Moving it back an hour is the one change from the
    // table's fresh picture, which must be revalidated.
    ASSERT_TRUE(file.setFileTime(QDateTime::currentDateTime().addSecs(-3600),
                                 QFileDevice::FileModificationTime));
    file.close();
    const RawReply r = rawGet(port, kPicture);
    EXPECT_EQ(r.status, 200);
    // 31536000 seconds are 365 days.
    EXPECT_EQ(r.header("Cache-Control"), "max-age=31536000, immutable");
    EXPECT_EQ(r.header("Last-Modified"),
              http_rules::httpDate(QFileInfo(file.fileName()).lastModified()));
    // Products are remade through the day: revalidated, never kept for good.
    writeFile(t.profile.dataDir() + "/products/20050603_keogram.jpg", jpeg);
    // This file is new as well, so the check covers a product just after it is written.
    EXPECT_EQ(rawGet(port, "/products/20050603_keogram.jpg").header("Cache-Control"), "no-cache");
}

TEST_F(Attack, AGzippedStatusIsTheStatus)
{
    const RawReply plain = rawGet(port, "/api/status");
    const RawReply packed = rawGet(port, "/api/status", "Accept-Encoding: gzip\r\n");
    // Stops here if the reply is not packed, since the steps below would then feed plain text to
    // gzip.
    ASSERT_EQ(packed.header("Content-Encoding"), "gzip");
    QFile file(t.profile.root() + "/status.gz");
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(packed.body);
    file.close();
    QProcess gunzip;
    // Unpacked by the system's gzip program, so the format is checked by a decoder independent of
    // the page.
    gunzip.start(QStringLiteral("gzip"), {QStringLiteral("-dc"), file.fileName()});
    ASSERT_TRUE(gunzip.waitForFinished(10000));
    // The time in both is the test's fixed clock; only the UI thread's age moves.
    QJsonObject unpacked = QJsonDocument::fromJson(gunzip.readAllStandardOutput()).object();
    QJsonObject expected = QJsonDocument::fromJson(plain.body).object();
    // Text that does not parse gives an empty object; without this check two failures would
    // compare as equal.
    ASSERT_FALSE(unpacked.isEmpty());
    unpacked.remove("uiSeconds");
    expected.remove("uiSeconds");
    EXPECT_EQ(unpacked, expected);
}

// --- how the page starts ----------------------------------------------------------

TEST(PageSettings, AnEmptyOrBadBindIsRefusedWithALogLine)
{
    // The last value is a valid address with a port added, which must not be accepted as an
    // address.
    for (const char *bind : {"", "not an address", "127.0.0.1:8180"}) {
        SCOPED_TRACE(bind);
        // A new station for each value, so the log holds only the line that this start wrote.
        TestStation t;
        t.settings->write(keys::WebBind, bind);
        t.settings->write(keys::WebPort, "18199");
        StationPage page(*t.station);
        // Called without options, so the bind address comes from the settings written above.
        EXPECT_FALSE(page.start());
        EXPECT_FALSE(page.isRunning());
        EXPECT_EQ(
            t.profile.logMessages(),
            QStringList{QStringLiteral("Web Error Bind is not an address: \"%1\"").arg(bind)});
    }
}

TEST(PageSettings, ATakenPortIsTriedAgainUntilItIsFree)
{
    TestStation t;
    auto taken = std::make_unique<QTcpServer>();
    // The system picks a free port and this listener holds it, so the page is sure to find it
    // taken.
    ASSERT_TRUE(taken->listen(QHostAddress::LocalHost, 0));
    const int port = taken->serverPort();
    StationPage page(*t.station);
    // Shortened so that several tries fit into the test. The log text still speaks of a minute, as
    // it does not follow this value.
    page.retryMs = 50;
    WebOptions o;
    o.port = port;
    EXPECT_FALSE(page.start(o));
    // Still taken: tried again, logged once.
    const auto pump = [](int ms) {
        // Runs the Qt event loop in real time, which the retries need; the station's virtual clock
        // does not move here.
        const auto until = steady_clock::now() + milliseconds(ms);
        while (steady_clock::now() < until) {
            QCoreApplication::processEvents();
            std::this_thread::sleep_for(milliseconds(5));
        }
    };
    // Long enough for about four tries at 50 ms.
    pump(200);
    EXPECT_FALSE(page.isRunning());
    // Destroying the listener frees the port, and the next try can take it.
    taken.reset();
    pump(300);
    ASSERT_TRUE(page.isRunning());
    EXPECT_EQ(page.port(), port);
    // Exactly two lines: the first failure and the later success. The failed tries between them
    // add none.
    EXPECT_EQ(t.profile.logMessages(),
              (QStringList{QStringLiteral("Web Error [127.0.0.1:%1] Address already in use; trying "
                                          "again every minute")
                               .arg(port),
                           QStringLiteral("Web http://127.0.0.1:%1/").arg(port)}));
    EXPECT_EQ(rawGet(port, "/").status, 200);
}

} // namespace

namespace {

TEST_F(Attack, OneConnectionServesRequestAfterRequest)
{
    const int fd = connectFrom("127.0.0.1", port);
    ASSERT_GE(fd, 0);
    // Without "Connection: close" an HTTP/1.1 connection stays open, so the end of a reply must be
    // found from its length.
    const QByteArray request = "GET /metrics HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    QByteArray buffer;
    for (int i = 0; i < 50; ++i) {
        SCOPED_TRACE(i);
        ASSERT_EQ(::send(fd, request.constData(), size_t(request.size()), MSG_NOSIGNAL),
                  request.size());
        qsizetype end = -1;
        qsizetype length = -1;
        // Reads until the head is complete and then until the body is: with the head ending at
        // end, a reply takes end + 4 + length bytes. The length is set in the same pass as end, so
        // -1 is never used in the sum.
        while (end < 0 || buffer.size() < end + 4 + length) {
            pollfd p{fd, POLLIN, 0};
            ASSERT_GT(::poll(&p, 1, 5000), 0) << buffer.toStdString();
            char chunk[4096];
            const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
            ASSERT_GT(n, 0) << buffer.toStdString();
            buffer.append(chunk, n);
            // Entered once per reply, when the blank line first appears; it may arrive split over
            // two reads, so the whole buffer is searched.
            if (end < 0 && (end = buffer.indexOf("\r\n\r\n")) >= 0) {
                RawReply head;
                head.head = buffer.left(end);
                length = head.header("Content-Length").toLongLong();
                ASSERT_TRUE(buffer.startsWith("HTTP/1.1 200")) << head.head.toStdString();
            }
        }
        // Removes exactly one reply. Surplus bytes would stay in front of the next one and fail
        // its check for "HTTP/1.1 200", so a wrong length shows up in the following round.
        buffer.remove(0, end + 4 + length);
    }
    ::close(fd);
}

} // namespace
