// The thumbnails' share of a shot, as the station does it: the display hands
// the new picture, decoded in full, to the thumbnail cache, then the list
// shifts and the six windows' pictures are made (one new file, five
// unchanged). Against the least a shot could do instead: an 8x8 box filter,
// on one thread, of the picture it has already decoded (cheaper than any
// scaled decode of the file), written the fastest way we know: a block
// row at a time through the station's own row function (`blockRowMeans`,
// four blocks at a time in SSE2 registers, three adds and a mask per 16
// bytes read), the same machine code at the same address as the station's,
// so where the linker puts it cannot favour either side (copies of it
// compiled into each program differed by up to a fifth), into buffers kept
// from round to round.
// (Widening every byte into 16-bit sums of a block row, as both sides did
// before, takes 1.35 times as long; summing each channel in scalar
// registers twice as long.) Each side works on a picture neither has
// touched for six rounds, and the station's new thumbnail must equal the
// box filter's pixels for that picture every round. Each round times both,
// in alternating order; the figure is the median of the per-round ratios.
// bench/run runs it on one core, in the station's process configuration.
// --rounds=N sets the rounds (101).
#include "bench_support.h"

#include "station/block_means.h"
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
#include <cstring>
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

// The baseline: the rounded mean of every 8x8 block of the decoded picture.
[[gnu::noinline]] void boxFilter(const QImage &picture, std::vector<quint32> &out,
                                 std::vector<quint16> &sums)
{
    const int w = picture.width() / 8, h = picture.height() / 8;
    out.resize(size_t(w) * size_t(h));
#ifdef __SSE2__
    (void)sums;
    const uchar *const bits = picture.constBits();
    const size_t pitch = size_t(picture.bytesPerLine());
    for (int y = 0; y < h; ++y) {
        const uchar *rows[8];
        for (int k = 0; k < 8; ++k)
            rows[k] = bits + (size_t(y) * 8 + size_t(k)) * pitch;
        quint32 *line = out.data() + size_t(y) * size_t(w);
        int x = blockRowMeans<8>(rows, line, w);
        for (; x < w; ++x) { // the last blocks, fewer than four
            quint32 sum[4] = {};
            for (int k = 0; k < 8; ++k)
                for (int i = 0; i < 32; ++i)
                    sum[i % 4] += rows[k][size_t(x) * 32 + size_t(i)];
            line[x] = 0xff000000u | (sum[2] + 32) / 64 << 16 | (sum[1] + 32) / 64 << 8 |
                      (sum[0] + 32) / 64;
        }
    }
#else
    const size_t n = size_t(w) * 32; // bytes of a row the blocks cover
    sums.resize(n);
    quint16 *sum = sums.data();
    for (int y = 0; y < h; ++y) {
        const uchar *r0 = picture.constScanLine(y * 8), *r1 = picture.constScanLine(y * 8 + 1),
                    *r2 = picture.constScanLine(y * 8 + 2), *r3 = picture.constScanLine(y * 8 + 3),
                    *r4 = picture.constScanLine(y * 8 + 4), *r5 = picture.constScanLine(y * 8 + 5),
                    *r6 = picture.constScanLine(y * 8 + 6), *r7 = picture.constScanLine(y * 8 + 7);
        for (size_t i = 0; i < n; ++i)
            sum[i] = quint16(r0[i] + r1[i] + r2[i] + r3[i] + r4[i] + r5[i] + r6[i] + r7[i]);
        quint32 *row = out.data() + size_t(y) * size_t(w);
        const quint16 *block = sum;
        for (int x = 0; x < w; ++x, block += 32) {
            // Eight pixels' four sums each, added as 64-bit words: no sum
            // passes 64 * 255, so no carry crosses lanes.
            quint64 total = 0;
            for (int dx = 0; dx < 8; ++dx) {
                quint64 four;
                std::memcpy(&four, block + 4 * dx, 8);
                total += four;
            }
            quint16 lanes[4]; // B, G, R, X
            std::memcpy(lanes, &total, 8);
            uchar mean[4];
            for (int c = 0; c < 4; ++c)
                mean[c] = uchar((lanes[c] + 32) / 64);
            quint32 pixel;
            std::memcpy(&pixel, mean, 4);
            row[x] = pixel | 0xff000000u;
        }
    }
#endif
}

// The box filter's pixels are the station's small image.
bool samePixels(const QImage &small, const std::vector<quint32> &pixels)
{
    const int w = small.width(), h = small.height();
    if (small.format() != QImage::Format_RGB32 || size_t(w) * size_t(h) != pixels.size())
        return false;
    for (int y = 0; y < h; ++y)
        if (std::memcmp(small.constScanLine(y), pixels.data() + size_t(y) * size_t(w),
                        size_t(w) * 4) != 0)
            return false;
    return true;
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
    std::vector<quint16> sums;
    QStringList log; // what drawThumbnails would write (nothing here)
    int shot = 0;
    // Fill the list first, so every measured round is the steady state.
    for (; shot < 8; ++shot)
        newShot(list, shot);
    for (auto _ : state) {
        // The box filter takes the picture the station shot six rounds ago,
        // whose thumbnail is still in the list.
        const size_t boxed = size_t((shot + kFiles / 2) % kFiles);
        double boxMs = 0, drawMs = 0;
        for (int side = 0; side < 2; ++side) {
            const auto t0 = std::chrono::steady_clock::now();
            if ((side + shot) % 2 == 0) {
                boxFilter(g_pictures[boxed], pixels, sums);
                boxMs = msSince(t0);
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
        const std::optional<ThumbnailCache::FileStamp> stamp =
            ThumbnailCache::stampOf(g_files[boxed]);
        if (!stamp || !samePixels(list.images.kept(g_files[boxed], *stamp, kMinWidth), pixels))
            state.SkipWithError("the station's thumbnail is not the box filter's");
        ++shot;
        g_rounds.add(drawMs, boxMs);
    }
    if (!log.isEmpty())
        state.SkipWithError("a file went missing");
    state.counters["box_filter_ms"] = median(g_rounds.baseline);
    state.counters["draw_ms"] = median(g_rounds.measured);
}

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

    benchmark::RegisterBenchmark("BM_SixThumbnails", BM_SixThumbnails)
        ->Iterations(std::max(3, argValue(argc, argv, "rounds", 101)))
        ->Unit(benchmark::kMillisecond);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    std::printf("new shot's thumbnails: %.2f ms, one 8x8 box filter %.2f ms (medians of %zu "
                "rounds)\n",
                median(g_rounds.measured), median(g_rounds.baseline), g_rounds.measured.size());
    reportFigure("six_thumbnails", g_rounds, 1.0,
                 "one_thread_8x8_box_filter_of_decoded_picture_sse2_lane_sums");
    return 0;
}
