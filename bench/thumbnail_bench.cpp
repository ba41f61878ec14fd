// Drawing the six thumbnails after one new shot (one new file, five
// unchanged), against six full decodes of the same camera-sized pictures.
// The new file is decoded here at reduced scale; in the station it usually
// comes from the picture just shown and costs less still.
#include "bench_support.h"

#include "store/imaging.h"
#include "store/thumbnail_list.h"

#include <QFile>
#include <QGuiApplication>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>
#include <turbojpeg.h>

#include <chrono>
#include <cstdio>
#include <vector>

namespace {

constexpr int kFiles = 12;     // more than the list holds, so a new shot is never cached
constexpr int kMinWidth = 180; // a thumbnail's picture area at the default layout

std::vector<QString> g_files;
double g_bestFloor = 1e9, g_bestDraw = 1e9;

// Sky-like noise over a gradient: compresses like a camera frame (~1-2 MB).
QByteArray cameraFrame(int w, int h)
{
    QImage img(w, h, QImage::Format_RGB32);
    quint32 seed = 99;
    for (int y = 0; y < h; ++y) {
        auto *row = reinterpret_cast<QRgb *>(img.scanLine(y));
        for (int x = 0; x < w; ++x) {
            seed = seed * 1664525u + 1013904223u;
            const quint32 n = seed >> 8;
            row[x] = qRgb(60 + (x * 120) / w + int(n % 25),
                          110 + (y * 100) / h + int((n >> 5) % 25), 200 + int((n >> 10) % 25));
        }
    }
    return imaging::encodeJpeg(img, {TJSAMP_420, 92, false});
}

double msSince(std::chrono::steady_clock::time_point t0)
{
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

void BM_SixThumbnails(benchmark::State &state)
{
    ThumbnailList list;
    clearThumbnailList(list);
    tjhandle tj = tjInitDecompress();
    std::vector<unsigned char> pixels(size_t(2592) * 1944 * 4);
    QStringList log; // what drawThumbnails would write (nothing here)
    int shot = 0;
    // Fill the list first, so every measured round is the steady state.
    for (; shot < 8; ++shot) {
        shiftThumbnailList(list);
        list.paths[0] = g_files[size_t(shot % kFiles)];
        list.shown[0] = true;
        prepareThumbnails(list, 1, kMinWidth);
    }
    for (auto _ : state) {
        auto t0 = std::chrono::steady_clock::now();
        for (int slot = 1; slot <= 6; ++slot) {
            QFile f(list.paths[size_t(slot)]);
            f.open(QIODevice::ReadOnly);
            const QByteArray data = f.readAll();
            tjDecompress2(tj, reinterpret_cast<const unsigned char *>(data.constData()),
                          data.size(), pixels.data(), 2592, 2592 * 4, 1944, TJPF_BGRX, 0);
        }
        g_bestFloor = std::min(g_bestFloor, msSince(t0));

        shiftThumbnailList(list);
        list.paths[0] = g_files[size_t(shot++ % kFiles)];
        list.shown[0] = true;
        t0 = std::chrono::steady_clock::now();
        const std::vector<DrawnThumbnail> drawn = prepareThumbnails(list, 1, kMinWidth);
        g_bestDraw = std::min(g_bestDraw, msSince(t0));
        for (const DrawnThumbnail &t : drawn) {
            log << t.view.logLines;
            if (t.picture.isNull())
                state.SkipWithError("thumbnail missing");
        }
    }
    tjDestroy(tj);
    if (!log.isEmpty())
        state.SkipWithError("a file went missing");
    state.counters["six_decodes_ms"] = g_bestFloor;
    state.counters["draw_ms"] = g_bestDraw;
}

BENCHMARK(BM_SixThumbnails)->Iterations(20)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    QGuiApplication app(argc, argv);
    QTemporaryDir dir;
    const QByteArray frame = cameraFrame(2592, 1944);
    std::printf("frame 2592x1944: %.2f MB\n", frame.size() / 1e6);
    for (int i = 0; i < kFiles; ++i) {
        const QString minute = QStringLiteral("%1").arg(i, 2, 10, QLatin1Char('0'));
        g_files.push_back(dir.path() + "/20050603_14" + minute + "00_00.jpg");
        QFile f(g_files.back());
        f.open(QIODevice::WriteOnly);
        f.write(frame);
    }

    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    std::printf("six thumbnails: %.1f ms, six full decodes %.1f ms\n", g_bestDraw, g_bestFloor);
    reportFigure("six_thumbnails", g_bestFloor > 0 ? g_bestDraw / g_bestFloor : 0, 0.25);
    return 0;
}
