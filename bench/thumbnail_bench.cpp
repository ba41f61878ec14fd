// The thumbnails' share of a shot, as the station does it: the display hands
// the new picture, decoded in full, to the thumbnail cache, then the list
// shifts and the six windows' pictures are made (one new file, five
// unchanged). Against the least a shot could do instead: an 8x8 box filter,
// on one thread, of the picture it has already decoded (cheaper than any
// scaled decode of the file). Each round times both, in alternating order;
// the figure is the median of the per-round ratios. bench/run runs it on
// one core, in the station's process configuration.
#include "bench_support.h"

#include "station/process_policy.h"
#include "store/imaging.h"
#include "store/thumbnail_list.h"

#include <QFile>
#include <QGuiApplication>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>
#include <turbojpeg.h>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

constexpr int kFiles = 12;     // more than the list holds, so a new shot is never cached
constexpr int kMinWidth = 180; // a thumbnail's picture area at the default layout

std::vector<QString> g_files;
std::vector<QImage> g_pictures; // each file decoded in full, as the display has it
PairedTimes g_rounds;

// Sky-like noise over a gradient: compresses like a camera frame (~1-2 MB).
QByteArray cameraFrame(int w, int h, quint32 seed)
{
    QImage img(w, h, QImage::Format_RGB32);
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

// The baseline: the mean of every 8x8 block of the decoded picture.
void boxFilter(const QImage &picture, std::vector<quint32> &out)
{
    const int w = picture.width() / 8, h = picture.height() / 8;
    out.resize(size_t(w) * size_t(h));
    std::vector<quint32> sums(size_t(w) * 3);
    for (int y = 0; y < h; ++y) {
        std::fill(sums.begin(), sums.end(), 0u);
        for (int dy = 0; dy < 8; ++dy) {
            const auto *in = reinterpret_cast<const quint32 *>(picture.constScanLine(y * 8 + dy));
            quint32 *sum = sums.data();
            // Each block's row summed in registers, then added once.
            for (int x = 0; x < w; ++x, sum += 3, in += 8) {
                quint32 r = 0, g = 0, b = 0;
                for (int dx = 0; dx < 8; ++dx) {
                    r += (in[dx] >> 16) & 0xff;
                    g += (in[dx] >> 8) & 0xff;
                    b += in[dx] & 0xff;
                }
                sum[0] += r;
                sum[1] += g;
                sum[2] += b;
            }
        }
        const quint32 *sum = sums.data();
        for (int x = 0; x < w; ++x, sum += 3)
            out[size_t(y) * size_t(w) + size_t(x)] = 0xff000000u | (sum[0] + 32) / 64 << 16 |
                                                     (sum[1] + 32) / 64 << 8 | (sum[2] + 32) / 64;
    }
}

// A new shot in the list as showPicture and presentNewPicture leave it.
std::vector<DrawnThumbnail> newShot(ThumbnailList &list, int shot)
{
    const size_t file = size_t(shot % kFiles);
    list.images.remember(g_files[file], g_pictures[file], kMinWidth);
    shiftThumbnailList(list);
    list.paths[0] = g_files[file];
    list.shown[0] = true;
    return prepareThumbnails(list, 1, kMinWidth);
}

void BM_SixThumbnails(benchmark::State &state)
{
    ThumbnailList list;
    clearThumbnailList(list);
    std::vector<quint32> pixels;
    QStringList log; // what drawThumbnails would write (nothing here)
    int shot = 0;
    // Fill the list first, so every measured round is the steady state.
    for (; shot < 8; ++shot)
        newShot(list, shot);
    for (auto _ : state) {
        double decodeMs = 0, drawMs = 0;
        for (int side = 0; side < 2; ++side) {
            const auto t0 = std::chrono::steady_clock::now();
            if ((side + shot) % 2 == 0) {
                boxFilter(g_pictures[size_t(shot % kFiles)], pixels);
                decodeMs = msSince(t0);
                benchmark::DoNotOptimize(pixels.data());
            } else {
                const std::vector<DrawnThumbnail> drawn = newShot(list, shot);
                drawMs = msSince(t0);
                for (const DrawnThumbnail &t : drawn) {
                    log << t.view.logLines;
                    if (t.picture.isNull())
                        state.SkipWithError("thumbnail missing");
                }
            }
        }
        ++shot;
        g_rounds.add(drawMs, decodeMs);
    }
    if (!log.isEmpty())
        state.SkipWithError("a file went missing");
    state.counters["box_filter_ms"] = median(g_rounds.baseline);
    state.counters["draw_ms"] = median(g_rounds.measured);
}

BENCHMARK(BM_SixThumbnails)->Iterations(40)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    process_policy::apply();
    QGuiApplication app(argc, argv);
    QTemporaryDir dir;
    for (int i = 0; i < kFiles; ++i) {
        const QByteArray frame = cameraFrame(2592, 1944, 99u + quint32(i));
        if (i == 0)
            std::printf("frame 2592x1944: %.2f MB\n", frame.size() / 1e6);
        const QString minute = QStringLiteral("%1").arg(i, 2, 10, QLatin1Char('0'));
        g_files.push_back(dir.path() + "/20050603_14" + minute + "00_00.jpg");
        QFile f(g_files.back());
        f.open(QIODevice::WriteOnly);
        f.write(frame);
        f.close();
        g_pictures.push_back(imaging::decodeJpeg(frame).value_or(QImage()));
    }

    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    std::printf("new shot's thumbnails: %.2f ms, one 8x8 box filter %.2f ms (medians of %zu "
                "rounds)\n",
                median(g_rounds.measured), median(g_rounds.baseline), g_rounds.measured.size());
    reportFigure("six_thumbnails", g_rounds, 1.0, "one_thread_8x8_box_filter_of_decoded_picture");
    return 0;
}
