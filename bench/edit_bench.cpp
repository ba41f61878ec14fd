// The edit step (read, decode, mirror, stamp, encode, write) on camera-sized
// sky pictures, against the floor of a plain program: read the file, decode
// and encode it with bare TurboJPEG on one thread, write the result. The
// station adds the mirror, the stamp, EXIF and a checked write, and it
// encodes camera-sized pictures in bands on up to four threads, so on a
// machine with several cores the ratio falls below 1. Figure: median of
// per-round ratios.
// Beside it, the sky products on the same decoded 5 MP picture: the keogram
// column and the cloud cover a shot adds (at most 10 ms), and the product
// files written after it.
#include "bench_support.h"

#include "products/sky_products.h"
#include "settings/module_values.h"
#include "settings/settings_store.h"
#include "station/error_log.h"
#include "station/recording_state.h"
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
#include <cstdio>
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
    QByteArray jpeg; // its bytes
};

ImageStoreState g_state;
std::map<int, Case> g_cases;
std::map<int, PairedTimes> g_rounds; // edit step against the floor, per width
std::map<int, std::vector<double>> g_synced;
std::map<std::string, std::vector<double>> g_products; // every iteration, ms

void record(const std::string &name, std::chrono::steady_clock::duration d)
{
    g_products[name].push_back(std::chrono::duration<double, std::milli>(d).count());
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

ModuleValues editValues(bool keepRaw)
{
    ModuleValues values;
    values.LrFlg = true;
    values.DateFlg = true;
    values.RawFlg = keepRaw;
    values.JpegTyp = JpegType::Jpeg444;
    values.Quality = 24;
    return values;
}

// The floor: what any program doing this job must do at least. Read the
// file, decode it with bare TurboJPEG, encode it as the edit copy is
// encoded, write the result to a new file.
bool floorRound(const Case &c, const imaging::JpegSaveFormat &format, tjhandle d, tjhandle e,
                std::vector<unsigned char> &pixels, const QByteArray &out)
{
    FILE *in = std::fopen(QFile::encodeName(c.raw).constData(), "rb");
    if (!in)
        return false;
    std::vector<unsigned char> src(size_t(c.jpeg.size()));
    const size_t got = std::fread(src.data(), 1, src.size(), in);
    std::fclose(in);
    int w = 0, h = 0, ss = 0, cs = 0;
    if (got != src.size() || tjDecompressHeader3(d, src.data(), got, &w, &h, &ss, &cs) != 0)
        return false;
    pixels.resize(size_t(w) * size_t(h) * 4);
    if (tjDecompress2(d, src.data(), got, pixels.data(), w, w * 4, h, TJPF_BGRX, 0) != 0)
        return false;
    unsigned char *jpeg = nullptr;
    unsigned long size = 0;
    if (tjCompress2(e, pixels.data(), w, w * 4, h, TJPF_BGRX, &jpeg, &size, format.subsamp,
                    format.quality, 0) != 0)
        return false;
    FILE *f = std::fopen(out.constData(), "wb");
    const bool written = f && std::fwrite(jpeg, 1, size, f) == size;
    const bool closed = f && std::fclose(f) == 0;
    tjFree(jpeg);
    return written && closed;
}

// What showPicture does for a picture filed from a download: load the file,
// mirror, stamp, encode, write the edit copy (raw copy kept).
bool editRound(const Case &c, const ModuleValues &values)
{
    ImageStoreState s = g_state;
    s.currentPicturePath = c.raw;
    std::optional<QImage> picture = imaging::decodeJpegFile(c.raw);
    return picture && image_store::runEditStep(*picture, values, s);
}

// One round times both, in alternating order, each writing a file that is
// not there yet, as every minute's copy is new; the files go between rounds,
// outside the timing.
void BM_EditStep(benchmark::State &state)
{
    const int width = int(state.range(0));
    const Case &c = g_cases.at(width);
    const ModuleValues values = editValues(true);
    const imaging::JpegSaveFormat format = imaging::jpegSaveFormat(values.JpegTyp, values.Quality);
    const QString editCopy = image_store::editCopyPath(g_state.editDayFolder, c.raw);
    const QByteArray floorOut = QFile::encodeName(g_state.editDayFolder + "/floor.jpg");
    tjhandle d = tjInitDecompress();
    tjhandle e = tjInitCompress();
    std::vector<unsigned char> pixels;
    int round = 0;
    for (auto _ : state) {
        double floorMs = 0, editMs = 0;
        for (int side = 0; side < 2; ++side) {
            const bool floorNow = (side + round) % 2 == 0;
            const auto t0 = std::chrono::steady_clock::now();
            const bool ok =
                floorNow ? floorRound(c, format, d, e, pixels, floorOut) : editRound(c, values);
            (floorNow ? floorMs : editMs) = msSince(t0);
            if (!ok)
                state.SkipWithError("a round failed");
        }
        ++round;
        state.PauseTiming();
        QFile::remove(editCopy);
        QFile::remove(QFile::decodeName(floorOut));
        state.ResumeTiming();
        g_rounds[width].add(editMs, floorMs);
    }
    tjDestroy(d);
    tjDestroy(e);
    state.counters["edit_ms"] = median(g_rounds[width].measured);
    state.counters["floor_ms"] = median(g_rounds[width].baseline);
}

// Without RawFlg the edit copy is synced to disk before the raw copy goes;
// the raw copy is put back between rounds, outside the timing.
void BM_EditStepRawDeleted(benchmark::State &state)
{
    const int width = int(state.range(0));
    const Case &c = g_cases.at(width);
    const ModuleValues values = editValues(false);
    const QString editCopy = image_store::editCopyPath(g_state.editDayFolder, c.raw);
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        if (!editRound(c, values))
            state.SkipWithError("edit step failed");
        g_synced[width].push_back(msSince(t0));
        state.PauseTiming();
        QFile::remove(editCopy);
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
    QTemporaryDir folder;
    ErrorLog log(clock, folder.path());
    SettingsStore settings;
    ModuleValues values;
    RecordingState rec;
    rec.startTime = QTime(0, 0);
    rec.endTime = QTime(23, 59);
    rec.interval = QTime(0, 1);
    const QString data = folder.path();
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
    image_store::prepareDayFolders(dir.path(), QDate(2005, 6, 3), g_state);
    prepare(1920, 1920);
    prepare(2592, 1944);

    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    for (int w : {1920, 2592}) {
        const PairedTimes &t = g_rounds[w];
        const double floor = median(t.baseline);
        const double synced = median(g_synced[w]);
        std::printf("edit step %d: %.1f ms, floor %.1f ms (medians of %zu rounds); raw copy "
                    "deleted (edit copy synced first): %.1f ms\n",
                    w, median(t.measured), floor, t.measured.size(), synced);
        reportFigure("edit_step_" + std::to_string(w), t, 1.15,
                     "read_decode_encode_write_one_thread");
    }
    // Against the budget a 5 MP shot may spend on its products: 10 ms.
    const double measure = median(g_products["products_measure"]);
    const double files = median(g_products["products_files"]);
    std::printf("sky products 2592 (medians): measures %.2f ms in the shot, files %.2f ms after "
                "it (baseline: the 10 ms budget)\n",
                measure, files);
    reportFigure({"sky_products_2592", measure / 10.0, 1.0, "budget_10ms", measure, 10.0});
    reportFigure({"sky_product_files_2592", files / 10.0, 1.0, "budget_10ms", files, 10.0});
    return 0;
}
