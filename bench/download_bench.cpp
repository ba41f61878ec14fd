// The shot's transfers against what a competent program would write for the
// same job, all from one simulated camera over loopback, in the station's
// process configuration, rounds interleaved in a rotating order:
// - DownloadFile against libcurl with one kept handle and the same options,
//   streaming the body into a new temporary file in the same folder through
//   a 1 MB stdio buffer, checking fwrite and fclose, and exchanging the file
//   into place (renameat2 RENAME_EXCHANGE), as DownloadFile does. Both write
//   a new file each round over the last one; both files are checked against
//   the camera's bytes after every round.
// - fetchBody (the shot's own fetch, the body into memory) against a raw
//   socket: a kept-alive connection, a GET written by hand, the reply read
//   with recv() into a buffer kept from round to round and cut at its
//   Content-Length; a reply that says "Connection: close" (the camera's
//   every reply) closes it, as libcurl does, so the next GET connects
//   anew. Both bodies are checked against the camera's bytes.
// --side=<name> runs that side alone, its bytes still checked, for a
// profiler (the figures then mean nothing).

#include "bench_support.h"
#include "camera/camera_http.h"
#include "station/process_policy.h"

#include "camera_sim.h"

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>

#include <arpa/inet.h>
#include <curl/curl.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace {

camsim::CameraSim *sim = nullptr;
QString folder;
CURL *keptHandle = nullptr;
QByteArray expected; // a picture of the camera's, for its size
int tag = 0;

QString url()
{
    return livePictureUrl(sim->baseUrl());
}

size_t toFile(char *data, size_t size, size_t count, void *file)
{
    return std::fwrite(data, size, count, static_cast<FILE *>(file)) * size;
}

// The competent libcurl program.
bool curlToTemporaryFile()
{
    const QByteArray target = QFile::encodeName(folder + QStringLiteral("curl.jpg"));
    const QByteArray temp =
        QFile::encodeName(folder + QStringLiteral(".curl.jpg.%1.part").arg(++tag));
    FILE *f = std::fopen(temp.constData(), "wbx");
    if (!f)
        return false;
    std::setvbuf(f, nullptr, _IOFBF, size_t(process_policy::kFileBufferBytes));
    CURL *h = keptHandle;
    curl_easy_reset(h);
    const QByteArray address = url().toUtf8();
    curl_easy_setopt(h, CURLOPT_URL, address.constData());
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_PROXY, "");
    curl_easy_setopt(h, CURLOPT_BUFFERSIZE, process_policy::kTransferBufferBytes);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &toFile);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, f);
    const CURLcode rc = curl_easy_perform(h);
    long status = 0;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
    const bool closed = std::fclose(f) == 0;
    bool placed = false;
    if (rc == CURLE_OK && status == 200 && closed) {
        if (::renameat2(AT_FDCWD, temp.constData(), AT_FDCWD, target.constData(),
                        RENAME_EXCHANGE) == 0)
            placed = ::unlink(temp.constData()) == 0;
        else
            placed = ::rename(temp.constData(), target.constData()) == 0;
    }
    if (!placed)
        ::unlink(temp.constData());
    return placed;
}

// The raw socket: a kept connection, reopened when the camera closed it.
struct RawClient {
    int fd = -1;
    std::vector<char> buffer;
    size_t bodyAt = 0, bodySize = 0;
    bool closing = false; // the reply said "Connection: close"

    bool connectOnce()
    {
        fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(uint16_t(sim->port()));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        const int one = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        return ::connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0;
    }
    bool get()
    {
        for (int attempt = 0; attempt < 2; ++attempt) {
            if (fd < 0 && !connectOnce())
                return false;
            if (exchange())
                return true;
            ::close(fd);
            fd = -1;
        }
        return false;
    }
    bool exchange()
    {
        const std::string request =
            "GET /Images/full.jpg HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(sim->port()) +
            "\r\n\r\n";
        if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) != ssize_t(request.size()))
            return false;
        if (buffer.size() < (8u << 20))
            buffer.resize(8u << 20);
        size_t have = 0;
        size_t need = 0;
        for (;;) {
            const ssize_t n = ::recv(fd, buffer.data() + have, buffer.size() - have, 0);
            if (n <= 0)
                return false;
            have += size_t(n);
            if (!need) {
                const std::string_view head(buffer.data(), have);
                const size_t end = head.find("\r\n\r\n");
                if (end == std::string_view::npos)
                    continue;
                if (head.substr(0, 12) != "HTTP/1.1 200")
                    return false;
                size_t at = head.find("Content-Length: ");
                if (at == std::string_view::npos || at > end)
                    at = head.find("content-length: ");
                if (at == std::string_view::npos || at > end)
                    return false;
                bodyAt = end + 4;
                bodySize = std::strtoul(buffer.data() + at + 16, nullptr, 10);
                need = bodyAt + bodySize;
                if (need > buffer.size())
                    return false;
                const size_t close = head.find("Connection: close");
                closing = close != std::string_view::npos && close < end;
            }
            if (need && have >= need) {
                if (have != need)
                    return false;
                // The camera closes after each reply, and says so: the next
                // request goes out on a new connection, not into a closed one.
                if (closing) {
                    ::close(fd);
                    fd = -1;
                }
                return true;
            }
        }
    }
    QByteArrayView body() const { return {buffer.data() + bodyAt, qsizetype(bodySize)}; }
};

RawClient raw;
FetchResult fetched;

bool sameAs(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) && f.readAll() == bytes;
}

QString fileSystemOf(const QString &path)
{
    struct statfs s {};
    if (::statfs(QFile::encodeName(path).constData(), &s) != 0)
        return QStringLiteral("unknown");
    switch (static_cast<unsigned long>(s.f_type)) {
    case 0xEF53:
        return QStringLiteral("ext4");
    case 0x01021994:
        return QStringLiteral("tmpfs");
    case 0x794C7630:
        return QStringLiteral("overlayfs");
    default:
        return QStringLiteral("0x%1").arg(static_cast<unsigned long>(s.f_type), 0, 16);
    }
}

struct Side {
    const char *name;
    std::function<bool()> run;
    std::vector<double> ms;
    QByteArray served; // what the camera sent this side in this round
};

} // namespace

int main(int argc, char **argv)
{
    process_policy::apply();
    QCoreApplication app(argc, argv);
    curl_global_init(CURL_GLOBAL_DEFAULT);
    QTemporaryDir dir;
    folder = dir.path() + QLatin1Char('/');
    camsim::CameraSim camera(camsim::PictureOptions::threeMegabytes());
    if (!camera.start()) {
        std::fprintf(stderr, "camera simulator did not start\n");
        return 1;
    }
    sim = &camera;
    keptHandle = curl_easy_init();
    expected = fetchBody(url()).body;

    std::vector<Side> sides;
    auto side = [&sides](const char *name, std::function<bool()> run) {
        sides.push_back(Side{name, std::move(run), {}, {}});
    };
    side("DownloadFile", [] { return DownloadFile(url(), folder, QStringLiteral("full.jpg")); });
    side("libcurl_tempfile_exchange", curlToTemporaryFile);
    side("fetchBody", [] {
        fetched = fetchBody(url());
        return fetched.ok();
    });
    side("raw_socket", [] { return raw.get(); });
    const int rounds = std::max(3, argValue(argc, argv, "rounds", 101));
    std::string only;
    for (int i = 1; i < argc; ++i)
        if (std::strncmp(argv[i], "--side=", 7) == 0)
            only = argv[i] + 7;
    for (int round = 0; round < rounds; ++round) {
        for (size_t i = 0; i < sides.size(); ++i) {
            Side &s = sides[(i + size_t(round)) % sides.size()];
            if (!only.empty() && only != s.name) {
                s.ms.push_back(1);
                continue;
            }
            const auto t0 = std::chrono::steady_clock::now();
            if (!s.run()) {
                std::fprintf(stderr, "%s failed\n", s.name);
                return 1;
            }
            s.ms.push_back(msSince(t0));
            s.served = camera.lastPicture();
        }
        // Every side got what the camera sent it, every round.
        const auto ran = [&](size_t i) { return only.empty() || only == sides[i].name; };
        if ((ran(0) && !sameAs(folder + QStringLiteral("full.jpg"), sides[0].served)) ||
            (ran(1) && !sameAs(folder + QStringLiteral("curl.jpg"), sides[1].served)) ||
            (ran(2) && fetched.body != sides[2].served) ||
            (ran(3) && raw.body() != QByteArrayView(sides[3].served))) {
            std::fprintf(stderr, "round %d: a side got other bytes than the camera sent\n", round);
            return 1;
        }
        fetched = {};
    }

    std::printf("picture %lld bytes, folder on %s; medians of %d rounds:", qint64(expected.size()),
                qPrintable(fileSystemOf(dir.path())), rounds);
    for (const Side &s : sides)
        std::printf(" %s %.2f ms;", s.name, median(s.ms));
    std::printf("\n");
    auto pair = [&](size_t a, size_t b) {
        PairedTimes t;
        for (int i = 0; i < rounds; ++i)
            t.add(sides[a].ms[size_t(i)], sides[b].ms[size_t(i)]);
        return t;
    };
    reportFigure("download_vs_libcurl_tempfile_exchange", pair(0, 1), 1.0,
                 "libcurl_kept_handle_1MB_stdio_tempfile_exchange_rename");
    reportFigure("fetchBody_vs_raw_socket", pair(2, 3), 1.05, "raw_socket_keepalive_recv");
    curl_easy_cleanup(keptHandle);
    if (raw.fd >= 0)
        ::close(raw.fd);
    return 0;
}
