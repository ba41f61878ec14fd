// The edit step (decode, mirror, stamp, encode, write) on camera-sized sky
// pictures, against the floor of a bare TurboJPEG decode plus encode of the
// same picture: everything the station adds must stay small beside those.
// Beside it, the sky products on the same decoded 5 MP picture: the keogram
// column and the cloud cover a shot adds (at most 10 ms), and the product
// files written after it.
#include "bench_support.h"

#include "station/recording_state.h"
#include "products/sky_products.h"
#include "settings/module_values.h"
#include "settings/settings_store.h"
#include "station/error_log.h"
#include "store/image_store.h"
#include "store/imaging.h"

#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QPainter>
#include <QRadialGradient>
#include <QTemporaryDir>

#include "virtual_clock.h"

#include <benchmark/benchmark.h>
#include <turbojpeg.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <vector>

namespace {

// A whole-sky frame: blue dome, bright sun, soft clouds and sensor noise,
// so that it compresses like a real one (a few MB at camera quality).
QImage skyPicture(int w, int h)
{
    QImage img(w, h, QImage::Format_RGB32);
    img.fill(Qt::black);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    const QPointF centre(w / 2.0, h / 2.0);
    const double r = std::min(w, h) * 0.48;
    QRadialGradient dome(centre, r);
    dome.setColorAt(0, QColor(70, 120, 215));
    dome.setColorAt(0.8, QColor(140, 180, 235));
    dome.setColorAt(1, QColor(205, 220, 240));
    p.setBrush(dome);
    p.setPen(Qt::NoPen);
    p.drawEllipse(centre, r, r);
    quint32 seed = 12345;
    auto next = [&] { return (seed = seed * 1664525u + 1013904223u) >> 8; };
    for (int i = 0; i < 60; ++i) {
        const double cx = w * 0.2 + (next() % 1000) / 1000.0 * w * 0.6;
        const double cy = h * 0.2 + (next() % 1000) / 1000.0 * h * 0.6;
        p.setBrush(QColor(245, 245, 250, 40 + int(next() % 80)));
        p.drawEllipse(QPointF(cx, cy), 40.0 + next() % 160, 20.0 + next() % 80);
    }
    QRadialGradient sun(QPointF(w * 0.65, h * 0.35), r * 0.12);
    sun.setColorAt(0, Qt::white);
    sun.setColorAt(1, QColor(255, 255, 255, 0));
    p.setBrush(sun);
    p.drawEllipse(QPointF(w * 0.65, h * 0.35), r * 0.12, r * 0.12);
    p.end();
    for (int y = 0; y < h; ++y) {
        auto *row = reinterpret_cast<QRgb *>(img.scanLine(y));
        for (int x = 0; x < w; ++x) {
            const quint32 n = next();
            const QRgb c = row[x];
            row[x] = qRgb(std::clamp(qRed(c) + int(n % 25) - 12, 0, 255),
                          std::clamp(qGreen(c) + int((n >> 4) % 25) - 12, 0, 255),
                          std::clamp(qBlue(c) + int((n >> 8) % 25) - 12, 0, 255));
        }
    }
    return img;
}

struct Case {
    QString raw;     // the camera's file, in a day folder
    QByteArray jpeg; // its bytes, for the floor
};

QTemporaryDir *g_dir;
ImageStoreState g_state;
std::map<int, Case> g_cases;
std::map<std::string, double> g_best;                // fastest iteration, ms
std::map<std::string, std::vector<double>> g_rounds; // every iteration, ms

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

void record(const std::string &name, std::chrono::steady_clock::duration d)
{
    const double ms = std::chrono::duration<double, std::milli>(d).count();
    g_rounds[name].push_back(ms);
    auto it = g_best.find(name);
    if (it == g_best.end() || ms < it->second)
        g_best[name] = ms;
}

void prepare(int w, int h)
{
    const QImage sky = skyPicture(w, h);
    Case c;
    c.jpeg = imaging::encodeJpeg(sky, {TJSAMP_420, 92, false});
    c.raw =
        g_state.dayFolder + QStringLiteral("20050603_14%1_00.jpg").arg(w == 1920 ? "0000" : "1000");
    QFile f(c.raw);
    f.open(QIODevice::WriteOnly);
    f.write(c.jpeg);
    f.close();
    std::printf("sky %dx%d: %.2f MB\n", w, h, c.jpeg.size() / 1e6);
    g_cases[w] = c;
}

// Each round times the floor (bare TurboJPEG: decode the bytes, encode them
// as the edit copy is encoded) and then what showPicture does for a capture
// (load the file, mirror, stamp, encode, write) with the raw copy kept; the
// two alternate so that a busy machine slows both alike. The fastest round of
// each is kept.
void BM_EditStep(benchmark::State &state)
{
    const int width = int(state.range(0));
    const Case &c = g_cases.at(width);
    ModuleValues values;
    values.LrFlg = true;
    values.DateFlg = true;
    values.RawFlg = true;
    values.JpegTyp = 10;
    values.Quality = 24;
    const imaging::JpegSaveFormat format = imaging::jpegSaveFormat(values.JpegTyp, values.Quality);

    tjhandle d = tjInitDecompress();
    tjhandle e = tjInitCompress();
    int w = 0, h = 0, ss = 0, cs = 0;
    auto *src = reinterpret_cast<const unsigned char *>(c.jpeg.constData());
    tjDecompressHeader3(d, src, c.jpeg.size(), &w, &h, &ss, &cs);
    std::vector<unsigned char> pixels(size_t(w) * h * 4);
    const std::string k = std::to_string(width);
    for (auto _ : state) {
        auto t0 = std::chrono::steady_clock::now();
        tjDecompress2(d, src, c.jpeg.size(), pixels.data(), w, w * 4, h, TJPF_BGRX, 0);
        unsigned char *out = nullptr;
        unsigned long outSize = 0;
        tjCompress2(e, pixels.data(), w, w * 4, h, TJPF_BGRX, &out, &outSize, format.subsamp,
                    format.quality, 0);
        tjFree(out);
        record("floor_" + k, std::chrono::steady_clock::now() - t0);

        t0 = std::chrono::steady_clock::now();
        ImageStoreState s = g_state;
        s.currentPicturePath = c.raw;
        std::optional<QImage> picture = imaging::decodeJpegFile(c.raw);
        if (!picture || !image_store::runEditStep(*picture, values, s))
            state.SkipWithError("edit step failed");
        record("edit_" + k, std::chrono::steady_clock::now() - t0);
    }
    tjDestroy(d);
    tjDestroy(e);
    state.counters["floor_ms"] = g_best["floor_" + k];
    state.counters["edit_ms"] = g_best["edit_" + k];
}

// Without RawFlg the edit copy is synced to disk before the raw copy goes;
// the raw copy is put back between rounds, outside the timing.
void BM_EditStepRawDeleted(benchmark::State &state)
{
    const int width = int(state.range(0));
    const Case &c = g_cases.at(width);
    ModuleValues values;
    values.LrFlg = true;
    values.DateFlg = true;
    values.RawFlg = false;
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        ImageStoreState s = g_state;
        s.currentPicturePath = c.raw;
        std::optional<QImage> picture = imaging::decodeJpegFile(c.raw);
        if (!picture || !image_store::runEditStep(*picture, values, s))
            state.SkipWithError("edit step failed");
        record("synced_" + std::to_string(width), std::chrono::steady_clock::now() - t0);
        state.PauseTiming();
        QFile raw(c.raw);
        raw.open(QIODevice::WriteOnly);
        raw.write(c.jpeg);
        raw.close();
        state.ResumeTiming();
    }
}

// What a filed picture costs the station for its products: the measures
// (meridian, quarter-size copy, sun, cover), which the shot waits for, and
// the files (keogram, cloud figures, plot) written after it, for a day of
// one-minute shots, so the keogram is a whole day wide.
void BM_SkyProducts(benchmark::State &state)
{
    const Case &c = g_cases.at(2592);
    const std::optional<QImage> picture = imaging::decodeJpeg(c.jpeg);
    if (!picture) {
        state.SkipWithError("decode failed");
        return;
    }
    VirtualClock clock;
    ErrorLog log(clock, g_dir->path());
    SettingsStore settings;
    ModuleValues values;
    RecordingState rec;
    rec.startTime = QTime(0, 0);
    rec.endTime = QTime(23, 59);
    rec.interval = QTime(0, 1);
    const QString data = g_dir->path();
    SkyProducts products({log, settings, values, rec, [data] { return data; }});
    int minute = 0;
    double cloud = 0;
    for (auto _ : state) {
        const QDateTime due(QDate(2005, 6, 3), QTime(minute / 60, minute % 60));
        minute = (minute + 1) % 1439;
        auto t0 = std::chrono::steady_clock::now();
        cloud = products.pictureFiled(due, *picture);
        record("products_measure", std::chrono::steady_clock::now() - t0);
        t0 = std::chrono::steady_clock::now();
        products.flush();
        record("products_files", std::chrono::steady_clock::now() - t0);
    }
    state.counters["cloud_percent"] = cloud;
}

BENCHMARK(BM_EditStep)->Arg(1920)->Arg(2592)->Iterations(30)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SkyProducts)->Iterations(60)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EditStepRawDeleted)
    ->Arg(1920)
    ->Arg(2592)
    ->Iterations(10)
    ->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    QGuiApplication app(argc, argv); // fonts for the stamp
    QTemporaryDir dir;
    g_dir = &dir;
    image_store::prepareDayFolders(dir.path(), QDate(2005, 6, 3), g_state);
    prepare(1920, 1920);
    prepare(2592, 1944);

    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    for (int w : {1920, 2592}) {
        const std::string k = std::to_string(w);
        const double floor = g_best["floor_" + k], edit = g_best["edit_" + k];
        const double synced = g_best["synced_" + k];
        std::printf("edit step %s: %.1f ms, floor %.1f ms; raw copy deleted (edit copy synced "
                    "first): %.1f ms, ratio %.3f\n",
                    k.c_str(), edit, floor, synced, floor > 0 ? synced / floor : 0);
        reportFigure("edit_step_" + k, floor > 0 ? edit / floor : 0, 1.15);
    }
    // Against the budget a 5 MP shot may spend on its products: 10 ms.
    const double measure = median(g_rounds["products_measure"]);
    const double files = median(g_rounds["products_files"]);
    std::printf("sky products 2592 (medians): measures %.2f ms in the shot, files %.2f ms after "
                "it (baseline: the 10 ms budget)\n",
                measure, files);
    reportFigure("sky_products_2592", measure / 10.0, 1.0);
    reportFigure("sky_product_files_2592", files / 10.0, 1.0);
    return 0;
}
