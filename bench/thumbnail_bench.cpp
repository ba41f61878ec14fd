// The thumbnails' share of a shot, as the station does it: the display hands
// the new picture, decoded in full, to the thumbnail cache, then the list
// shifts and the six windows' pictures are made (one new file, five
// unchanged). Against the least a shot could do instead: one 1/8-scale
// decode of the new picture, read from its file. Each round times both, in
// alternating order; the figure is the median of the per-round ratios.
#include "bench_support.h"

#include "store/imaging.h"
#include "store/thumbnail_list.h"

#include <QFile>
#include <QGuiApplication>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>
#include <turbojpeg.h>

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

// One 1/8-scale decode of the file with bare TurboJPEG.
bool scaledDecode(tjhandle tj, const QString &path, std::vector<unsigned char> &pixels)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return false;
    const QByteArray data = f.readAll();
    const auto *src = reinterpret_cast<const unsigned char *>(data.constData());
    int w = 0, h = 0, ss = 0, cs = 0;
    if (tjDecompressHeader3(tj, src, data.size(), &w, &h, &ss, &cs) != 0)
        return false;
    const tjscalingfactor eighth{1, 8};
    const int sw = TJSCALED(w, eighth), sh = TJSCALED(h, eighth);
    pixels.resize(size_t(sw) * size_t(sh) * 4);
    return tjDecompress2(tj, src, data.size(), pixels.data(), sw, sw * 4, sh, TJPF_BGRX,
                         TJFLAG_FASTDCT) == 0;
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
    tjhandle tj = tjInitDecompress();
    std::vector<unsigned char> pixels;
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
                if (!scaledDecode(tj, g_files[size_t(shot % kFiles)], pixels))
                    state.SkipWithError("decode failed");
                decodeMs = msSince(t0);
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
    tjDestroy(tj);
    if (!log.isEmpty())
        state.SkipWithError("a file went missing");
    state.counters["scaled_decode_ms"] = median(g_rounds.baseline);
    state.counters["draw_ms"] = median(g_rounds.measured);
}

BENCHMARK(BM_SixThumbnails)->Iterations(40)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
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

    std::printf("new shot's thumbnails: %.2f ms, one 1/8-scale decode %.2f ms (medians of %zu "
                "rounds)\n",
                median(g_rounds.measured), median(g_rounds.baseline), g_rounds.measured.size());
    reportFigure("six_thumbnails", g_rounds, 1.1, "one_eighth_scale_decode");
    return 0;
}
