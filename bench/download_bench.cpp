// DownloadFile against in-process libcurl doing the same transfer (the same
// options: no proxy, 256 KB receive buffer) and writing the body to the file
// in either of the usual ways (fopen "wb", fwrite): as it arrives, or kept in
// memory (sized from Content-Length) and written in one go when the transfer
// is done. A program would
// take whichever is faster, so each round's baseline is the faster of the
// two. Once with an easy handle made for each transfer, once with one handle
// kept for all.
// All three fetch the same 3 MB pictures from one simulated camera over
// loopback into one folder; each round runs the three in a rotating order.
// DownloadFile does more: the body into memory, a temporary file, every
// write checked, and the rename. The fetch and that write are also timed on
// their own, to show where the time goes.

#include "bench_support.h"
#include "camera/camera_http.h"
#include "station/trusted_write.h"

#include "camera_sim.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>
#include <curl/curl.h>
#include <sys/vfs.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace {

camsim::CameraSim *sim = nullptr;
QString folder;
CURL *keptHandle = nullptr;

QString url()
{
    return livePictureUrl(sim->baseUrl());
}

size_t toFile(char *data, size_t size, size_t count, void *file)
{
    return std::fwrite(data, size, count, static_cast<FILE *>(file)) * size;
}

struct Buffer {
    CURL *h = nullptr;
    std::string body;
};

// Sized once from Content-Length, as a careful program would: growing by
// doubling costs a copy and fresh pages at every step.
size_t toMemory(char *data, size_t size, size_t count, void *target)
{
    auto *b = static_cast<Buffer *>(target);
    if (b->body.empty()) {
        curl_off_t length = -1;
        if (curl_easy_getinfo(b->h, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) == CURLE_OK &&
            length > 0)
            b->body.reserve(size_t(length));
    }
    b->body.append(data, size * count);
    return size * count;
}

enum class Write { AsItArrives, AtTheEnd };

// What a program using libcurl directly would do.
bool curlToFile(CURL *h, const QString &name, Write how)
{
    const QByteArray path = QFile::encodeName(folder + name);
    const QByteArray target = url().toUtf8();
    FILE *f = std::fopen(path.constData(), "wb");
    if (!f)
        return false;
    Buffer buffer{h, {}};
    const std::string &body = buffer.body;
    curl_easy_setopt(h, CURLOPT_URL, target.constData());
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_PROXY, "");
    curl_easy_setopt(h, CURLOPT_BUFFERSIZE, 256L * 1024L);
    if (how == Write::AsItArrives) {
        curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &toFile);
        curl_easy_setopt(h, CURLOPT_WRITEDATA, f);
    } else {
        curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &toMemory);
        curl_easy_setopt(h, CURLOPT_WRITEDATA, &buffer);
    }
    const CURLcode rc = curl_easy_perform(h);
    long status = 0;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
    const bool written = body.empty() || std::fwrite(body.data(), 1, body.size(), f) == body.size();
    const bool closed = std::fclose(f) == 0;
    return rc == CURLE_OK && written && closed && status == 200;
}

bool freshHandle(Write how)
{
    CURL *h = curl_easy_init();
    const bool ok = h && curlToFile(h, QStringLiteral("fresh.jpg"), how);
    curl_easy_cleanup(h);
    return ok;
}

struct Transfer {
    const char *name;
    bool (*run)();
};
// DownloadFile first; then each kind of handle's two ways, side by side.
const Transfer kTransfers[] = {
    {"DownloadFile", [] { return DownloadFile(url(), folder, QStringLiteral("full.jpg")); }},
    {"libcurl_reused_handle_as_it_arrives",
     [] { return curlToFile(keptHandle, QStringLiteral("reused.jpg"), Write::AsItArrives); }},
    {"libcurl_reused_handle_at_the_end",
     [] { return curlToFile(keptHandle, QStringLiteral("reused.jpg"), Write::AtTheEnd); }},
    {"libcurl_fresh_handle_as_it_arrives", [] { return freshHandle(Write::AsItArrives); }},
    {"libcurl_fresh_handle_at_the_end", [] { return freshHandle(Write::AtTheEnd); }},
};

void run(benchmark::State &state, bool (*transfer)())
{
    for (auto _ : state)
        if (!transfer())
            state.SkipWithError("transfer failed");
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
    case 0x58465342:
        return QStringLiteral("xfs");
    case 0x9123683E:
        return QStringLiteral("btrfs");
    case 0x794C7630:
        return QStringLiteral("overlayfs");
    default:
        return QStringLiteral("0x%1").arg(static_cast<unsigned long>(s.f_type), 0, 16);
    }
}

} // namespace

int main(int argc, char **argv)
{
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

    for (const Transfer &t : kTransfers)
        benchmark::RegisterBenchmark((std::string("run/") + t.name).c_str(), run, t.run)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    const QByteArray body = fetchBody(url()).body;
    struct Side {
        const char *name;
        std::function<bool()> run;
        std::vector<double> ms;
    };
    std::vector<Side> sides;
    for (const Transfer &t : kTransfers)
        sides.push_back({t.name, t.run, {}});
    sides.insert(sides.end(),
                 {
                     {"fetch_into_memory", [] { return fetchBody(url()).ok(); }, {}},
                     {"trusted_write",
                      [&] {
                          return trusted_write::writeFile(folder + QStringLiteral("written.jpg"),
                                                          {QByteArrayView(body)})
                              .ok();
                      },
                      {}},
                 });
    constexpr int kRounds = 101;
    for (int round = 0; round < kRounds; ++round)
        for (size_t i = 0; i < sides.size(); ++i) {
            Side &s = sides[(i + size_t(round)) % sides.size()];
            const auto t0 = std::chrono::steady_clock::now();
            if (!s.run()) {
                std::fprintf(stderr, "%s failed\n", s.name);
                return 1;
            }
            s.ms.push_back(msSince(t0));
        }

    std::printf("picture %lld bytes, folder on %s; medians of %d rounds:", qint64(body.size()),
                qPrintable(fileSystemOf(dir.path())), kRounds);
    for (const Side &s : sides)
        std::printf(" %s %.2f ms;", s.name, median(s.ms));
    std::printf("\n");
    // The faster way of each round, with each kind of handle.
    for (const auto &[name, first] : {std::pair{"libcurl_reused_handle", size_t(1)},
                                      std::pair{"libcurl_fresh_handle", size_t(3)}}) {
        PairedTimes t;
        for (int i = 0; i < kRounds; ++i)
            t.add(sides[0].ms[size_t(i)],
                  std::min(sides[first].ms[size_t(i)], sides[first + 1].ms[size_t(i)]));
        reportFigure(std::string("download_vs_") + name, t, 1.1, name);
    }
    curl_easy_cleanup(keptHandle);
    return 0;
}
