// The edit step of a shot (decode the fetched bytes, mirror, stamp, encode
// the edit copy, write it as a new file) on sky pictures of 1 to 24 MP, in
// the station's process configuration (process_policy), timed as the shot's
// critical path has it: its buffers prepared beforehand, as the shot does
// in its pause before the fetch, and given back after; a reference figure
// holds the CPU time of all of it against the floor's. Against:
// - the floor: what a competent program must do for the same job with the
//   same threads: bare libjpeg decoding in bands of rows in parallel (each
//   band's decompressor skips to its rows with jpeg_skip_scanlines), the
//   mirror done in the decode threads, the same stamp call, bare TurboJPEG
//   encoding in bands joined by restart markers, and a write to a temporary
//   file renamed into place. It writes the same bytes as the station, which
//   is checked every round.
// - libvips in process on the same threads: load, flip, save at the same
//   quality and subsampling (no stamp, its own encoder: a reference, not a
//   same-bytes floor).
// bench/run runs it pinned to 1, 2 and 4 cores; one row per size and cores.
// Beside it, the sky products on a decoded 5 MP picture: the keogram column
// and the cloud cover a shot adds (at most 10 ms), and the files after it.
// libvips first: its GLib headers use the word Qt takes as a macro.
#include <vips/vips.h>

#include "bench_support.h"

#include "products/sky_products.h"
#include "settings/module_values.h"
#include "settings/settings_store.h"
#include "station/error_log.h"
#include "station/process_policy.h"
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
#include <fcntl.h>
#include <turbojpeg.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <map>
#include <thread>
#include <vector>

#include <jpeglib.h>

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
    QByteArray jpeg; // its bytes, as fetched
    int width = 0, height = 0;
};

ImageStoreState g_state;
std::vector<Case> g_cases;
std::map<std::string, std::vector<double>> g_products; // every iteration, ms

void record(const std::string &name, std::chrono::steady_clock::duration d)
{
    g_products[name].push_back(std::chrono::duration<double, std::milli>(d).count());
}

ModuleValues editValues()
{
    ModuleValues values;
    values.LrFlg = true;
    values.DateFlg = true;
    values.RawFlg = true;
    values.JpegTyp = JpegType::Jpeg444;
    values.Quality = 24; // JPEG quality 90
    return values;
}

// ---- the floor -------------------------------------------------------------

struct FloorErrors {
    jpeg_error_mgr pub;
    std::jmp_buf jump;
};
[[noreturn]] void floorError(j_common_ptr c)
{
    std::longjmp(reinterpret_cast<FloorErrors *>(c->err)->jump, 1);
}
void floorMessage(j_common_ptr c, int level)
{
    if (level < 0)
        floorError(c); // a picture decodes without warning
}

// Rows [first, last) decoded straight into `bits`, each row mirrored as it
// comes while it is still in the cache.
bool floorDecodeBand(const QByteArray &jpeg, uchar *bits, int pitch, int first, int last)
{
    jpeg_decompress_struct d{};
    FloorErrors e{};
    d.err = jpeg_std_error(&e.pub);
    e.pub.error_exit = floorError;
    e.pub.emit_message = floorMessage;
    jpeg_create_decompress(&d);
    if (setjmp(e.jump)) {
        jpeg_destroy_decompress(&d);
        return false;
    }
    jpeg_mem_src(&d, reinterpret_cast<const unsigned char *>(jpeg.constData()),
                 static_cast<unsigned long>(jpeg.size()));
    jpeg_read_header(&d, TRUE);
    d.out_color_space = JCS_EXT_BGRX;
    jpeg_start_decompress(&d);
    if (first > 0)
        jpeg_skip_scanlines(&d, JDIMENSION(first));
    const int w = int(d.output_width);
    while (int(d.output_scanline) < last) {
        JSAMPROW row = bits + qsizetype(d.output_scanline) * pitch;
        jpeg_read_scanlines(&d, &row, 1);
        auto *px = reinterpret_cast<quint32 *>(row);
        std::reverse(px, px + w);
    }
    if (last == int(d.output_height))
        jpeg_finish_decompress(&d);
    else
        jpeg_abort_decompress(&d);
    jpeg_destroy_decompress(&d);
    return true;
}

template <typename F> void onThreads(int count, int threads, const F &f)
{
    std::vector<std::thread> pool;
    std::atomic<int> next{0};
    auto work = [&] {
        for (int i = next++; i < count; i = next++)
            f(i);
    };
    for (int t = 1; t < std::min(threads, count); ++t)
        pool.emplace_back(work);
    work();
    for (auto &t : pool)
        t.join();
}

// Offset of the scan header (SOS) and of its entropy-coded data in one of
// TurboJPEG's baseline files.
bool findScan(const unsigned char *p, unsigned long size, unsigned long &sos, unsigned long &data)
{
    for (unsigned long at = 2; at + 4 <= size;) {
        const unsigned long len = (p[at + 2] << 8) | p[at + 3];
        if (p[at + 1] == 0xDA) {
            sos = at;
            data = at + 2 + len;
            return true;
        }
        at += 2 + len;
    }
    return false;
}

struct FloorBuffers {
    std::vector<unsigned char> pixels;
    std::vector<std::vector<unsigned char>> bands;
    std::vector<unsigned long> sizes;
    std::vector<tjhandle> encoders;
    std::vector<unsigned char> joined;
};

bool floorRound(const Case &c, int threads, const QString &stampDate, const QString &stampTime,
                const QByteArray &out, FloorBuffers &b)
{
    const int w = c.width, h = c.height, pitch = w * 4;
    b.pixels.resize(size_t(pitch) * size_t(h));
    const int decodeBands = qint64(w) * h >= 1'000'000 ? threads : 1;
    const int step = (h + decodeBands - 1) / decodeBands;
    std::atomic<bool> decoded{true};
    onThreads(decodeBands, threads, [&](int i) {
        if (!floorDecodeBand(c.jpeg, b.pixels.data(), pitch, i * step, std::min(h, (i + 1) * step)))
            decoded = false;
    });
    if (!decoded)
        return false;
    {
        QImage view(b.pixels.data(), w, h, pitch, QImage::Format_RGB32);
        imaging::drawText(view, stampDate, 12, 10);
        imaging::drawText(view, stampTime, 12, 25);
    }
    // Bands of whole MCU rows, at most 65535 MCUs each (one restart
    // interval), at least one per thread.
    const int mcu = 8; // 4:4:4
    const long perRow = (w + mcu - 1) / mcu;
    const int mostRows = int(std::min<long>(0xFFFF / perRow, h)) * mcu;
    const int bandRows = std::min(mostRows, ((h + threads - 1) / threads + mcu - 1) / mcu * mcu);
    // One thread: one piece, as bands would only add markers.
    const int count = qint64(w) * h >= 1'000'000 && threads > 1 ? (h + bandRows - 1) / bandRows : 1;
    b.bands.resize(size_t(count));
    b.sizes.resize(size_t(count));
    while (b.encoders.size() < size_t(count))
        b.encoders.push_back(tjInitCompress());
    std::atomic<bool> encoded{true};
    onThreads(count, threads, [&](int i) {
        const int top = i * bandRows, rows = count == 1 ? h : std::min(h, top + bandRows) - top;
        std::vector<unsigned char> &band = b.bands[size_t(i)];
        const unsigned long bound = tjBufSize(w, rows, TJSAMP_444);
        if (band.size() < bound)
            band.resize(bound);
        unsigned char *dst = band.data();
        unsigned long size = bound;
        if (tjCompress2(b.encoders[size_t(i)], b.pixels.data() + size_t(top) * size_t(pitch), w,
                        pitch, rows, TJPF_BGRX, &dst, &size, TJSAMP_444, 90, TJFLAG_NOREALLOC) != 0)
            encoded = false;
        b.sizes[size_t(i)] = size;
    });
    if (!encoded)
        return false;
    const unsigned char *first = b.bands[0].data();
    unsigned long sos = 0, data = 0, total = 0;
    if (!findScan(first, b.sizes[0], sos, data))
        return false;
    for (int i = 0; i < count; ++i)
        total += b.sizes[size_t(i)] + 2;
    b.joined.resize(total + 6);
    unsigned char *at = b.joined.data();
    auto put = [&at](const void *from, size_t n) {
        std::memcpy(at, from, n);
        at += n;
    };
    if (count == 1) {
        put(first, b.sizes[0]);
    } else {
        put(first, sos);
        const long interval = perRow * (bandRows / mcu);
        const unsigned char dri[6] = {0xFF, 0xDD, 0, 4, uchar(interval >> 8), uchar(interval)};
        put(dri, 6);
        put(first + sos, b.sizes[0] - 2 - sos);
        for (int i = 1; i < count; ++i) {
            const unsigned char rst[2] = {0xFF, uchar(0xD0 + (i - 1) % 8)};
            put(rst, 2);
            unsigned long s = 0, d = 0;
            if (!findScan(b.bands[size_t(i)].data(), b.sizes[size_t(i)], s, d))
                return false;
            put(b.bands[size_t(i)].data() + d, b.sizes[size_t(i)] - 2 - d);
        }
        const unsigned char eoi[2] = {0xFF, 0xD9};
        put(eoi, 2);
        // The frame header's height is the whole picture's.
        for (unsigned long p = 2; p + 4 <= sos;) {
            const unsigned long len = (b.joined[p + 2] << 8) | b.joined[p + 3];
            if (b.joined[p + 1] == 0xC0) {
                b.joined[p + 5] = uchar(h >> 8);
                b.joined[p + 6] = uchar(h);
            }
            p += 2 + len;
        }
    }
    const size_t size = size_t(at - b.joined.data());
    const QByteArray temp = out + ".part";
    const int fd = ::open(temp.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0)
        return false;
    const bool written = ::write(fd, b.joined.data(), size) == ssize_t(size);
    return ::close(fd) == 0 && written && ::rename(temp.constData(), out.constData()) == 0;
}

// ---- libvips ---------------------------------------------------------------

bool vipsRound(const Case &c, const QByteArray &out)
{
    VipsImage *in =
        vips_image_new_from_buffer(c.jpeg.constData(), size_t(c.jpeg.size()), "", "access",
                                   VIPS_ACCESS_SEQUENTIAL, "fail", TRUE, nullptr);
    if (!in)
        return false;
    VipsImage *flipped = nullptr;
    bool ok = vips_flip(in, &flipped, VIPS_DIRECTION_HORIZONTAL, nullptr) == 0 &&
              vips_jpegsave(flipped, out.constData(), "Q", 90, "subsample_mode",
                            VIPS_FOREIGN_SUBSAMPLE_OFF, "strip", TRUE, nullptr) == 0;
    if (flipped)
        g_object_unref(flipped);
    g_object_unref(in);
    return ok;
}

// ---- the station -----------------------------------------------------------

// What the shot's critical path does once its buffers are prepared (in the
// pause before the fetch): the decode into them, the edit copy and its
// write. The picture and the encoded copy are left for the caller to drop,
// as the shot does after showing the picture.
bool stationRound(const Case &c, const ModuleValues &values, imaging::ShotBuffers &buffers,
                  QImage &picture, image_store::EditCopy &copy)
{
    imaging::Decoded decoded = imaging::decodePicture(c.jpeg, buffers);
    if (!decoded.ok())
        return false;
    picture = std::move(decoded.image);
    copy = image_store::makeEditCopy(picture, values, c.raw, g_state.editDayFolder, &buffers);
    return !image_store::fileEditCopy(copy, values, c.raw).editFailed;
}

double cpuMs()
{
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

QByteArray contentOf(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

struct Row {
    std::string name;
    PairedTimes floor, vips;
    PairedTimes cpu; // the station's with its buffers' preparation and release, the floor's
};
// --side=station|floor|vips runs that side alone, for counting its
// instructions (valgrind --tool=callgrind --toggle-collect='*BM_EditStep*').
int g_onlySide = -1;
std::vector<Row> g_rows;

void BM_EditStep(benchmark::State &state)
{
    const Case &c = g_cases.at(size_t(state.range(0)));
    const ModuleValues values = editValues();
    const QString name = image_store::pictureName(c.raw);
    const QString date = image_store::stampDate(name), time = image_store::stampTime(name);
    const QString editCopy = image_store::editCopyPath(g_state.editDayFolder, c.raw);
    const QString floorOut = g_state.editDayFolder + QStringLiteral("/floor.jpg");
    const QString vipsOut = g_state.editDayFolder + QStringLiteral("/vips.jpg");
    const int threads = process_policy::pictureThreads();
    FloorBuffers buffers;
    imaging::ShotBuffers shotBuffers;
    Row row;
    row.name = std::to_string((qint64(c.width) * c.height + 500'000) / 1'000'000) + "MP_" +
               std::to_string(threads) + "core";
    int round = 0;
    for (auto _ : state) {
        double ms[3] = {}, cpu[2] = {};
        for (int k = 0; k < 3; ++k) {
            const int side = (k + round) % 3;
            if (g_onlySide >= 0 && side != g_onlySide)
                continue;
            bool ok = false;
            const double cpu0 = cpuMs();
            if (side == 0) {
                // Untimed, as the shot does it in its pause before the fetch.
                shotBuffers.prepare();
                QImage picture;
                image_store::EditCopy copy;
                const auto t0 = std::chrono::steady_clock::now();
                ok = stationRound(c, values, shotBuffers, picture, copy);
                ms[0] = msSince(t0);
                // After the shot.
                shotBuffers.release();
                picture = QImage();
                copy = {};
            } else if (side == 1) {
                const auto t0 = std::chrono::steady_clock::now();
                ok = floorRound(c, threads, date, time, QFile::encodeName(floorOut), buffers);
                ms[1] = msSince(t0);
            } else {
                const auto t0 = std::chrono::steady_clock::now();
                ok = vipsRound(c, QFile::encodeName(vipsOut));
                ms[2] = msSince(t0);
            }
            if (side < 2)
                cpu[side] = cpuMs() - cpu0;
            if (!ok)
                state.SkipWithError("a round failed");
        }
        ++round;
        state.PauseTiming();
        const QByteArray station = contentOf(editCopy);
        if (g_onlySide < 0 && (station.isEmpty() || station != contentOf(floorOut)))
            state.SkipWithError("the floor wrote other bytes than the station");
        if (g_onlySide < 0 && contentOf(vipsOut).size() < 1000)
            state.SkipWithError("libvips wrote no picture");
        for (const QString &f : {editCopy, floorOut, vipsOut})
            QFile::remove(f);
        state.ResumeTiming();
        row.floor.add(ms[0], ms[1]);
        row.vips.add(ms[0], ms[2]);
        row.cpu.add(cpu[0], cpu[1]);
    }
    state.counters["edit_ms"] = median(row.floor.measured);
    state.counters["floor_ms"] = median(row.floor.baseline);
    state.counters["vips_ms"] = median(row.vips.baseline);
    g_rows.push_back(row);
}

// What a filed picture costs the station for its products: the measures
// (meridian, quarter-size copy, sun, cover), which the shot waits for, and
// the files (keogram, cloud figures, plot) written after it, for a day of
// one-minute shots, so the keogram is a whole day wide. The shots are
// daylit (from 10:00, the first of them the day's first, which finds the
// disc): a night minute is given no cover and measures next to nothing.
void BM_SkyProducts(benchmark::State &state)
{
    // Arg 1: a station restarted, its disc kept in its state folder from
    // an earlier run (the common case); 0: a new station, nothing kept.
    const bool kept = state.range(0) == 1;
    const std::string key = kept ? "" : "_new_station";
    const Case &c = g_cases.at(2);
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
    QTemporaryDir stateDir;
    if (kept) {
        const SkyDisc d = findSkyDisc(*picture);
        QDir(stateDir.path()).mkpath(QStringLiteral("products"));
        QFile f(stateDir.filePath(QStringLiteral("products/sky_disc.txt")));
        f.open(QIODevice::WriteOnly);
        f.write(QByteArray::number(d.cx, 'f', 2) + ',' + QByteArray::number(d.cy, 'f', 2) + ',' +
                QByteArray::number(d.radius, 'f', 2) + ',' +
                QByteArray::number(picture->width()) + ',' +
                QByteArray::number(picture->height()) + '\n');
        f.close();
    }
    const QString statePath = stateDir.path();
    SkyProducts products({log, settings, values, rec, [data] { return data; },
                          [statePath] { return statePath; }});
    // The station's loop hands control to events between its start and
    // its first shot.
    QCoreApplication::processEvents();
    // Two days of half an hour each: the process's first shot pays for
    // what is set up once a run, the second day's first only for the day.
    int shot = 0;
    double cloud = 0;
    for (auto _ : state) {
        const int minute = 10 * 60 + shot % 30;
        const QDateTime due(QDate(2005, 6, 3).addDays(shot / 30 % 2),
                            QTime(minute / 60, minute % 60));
        ++shot;
        auto t0 = std::chrono::steady_clock::now();
        cloud = products.pictureFiled(due, *picture);
        record("products_measure" + key, std::chrono::steady_clock::now() - t0);
        t0 = std::chrono::steady_clock::now();
        products.flush();
        record("products_files" + key, std::chrono::steady_clock::now() - t0);
    }
    state.counters["cloud_percent"] = cloud;
}

} // namespace

int main(int argc, char **argv)
{
    process_policy::apply();
    // --repeat=N: N times the rounds, for rows a loaded machine makes noisy.
    const int repeat = std::max(1, argValue(argc, argv, "repeat", 1));
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg.rfind("--side=", 0) != 0 && arg.rfind("--repeat=", 0) != 0)
            continue;
        if (arg.rfind("--side=", 0) == 0) {
            const std::string side = arg.substr(7);
            g_onlySide = side == "station" ? 0 : side == "floor" ? 1 : side == "vips" ? 2 : -1;
        }
        std::copy(argv + i + 1, argv + argc + 1, argv + i);
        --argc;
        --i;
    }
    QGuiApplication app(argc, argv); // fonts for the stamp
    if (VIPS_INIT(argv[0]) != 0)
        return 1;
    vips_concurrency_set(process_policy::pictureThreads());
    vips_cache_set_max(0);
    QTemporaryDir dir;
    image_store::prepareDayFolders(dir.path(), QDate(2005, 6, 3), g_state);
    const QSize sizes[] = {{1152, 864}, {1632, 1224}, {2592, 1944}, {4000, 3000}, {5664, 4248}};
    int minute = 0;
    for (const QSize s : sizes) {
        Case c;
        c.width = s.width();
        c.height = s.height();
        c.jpeg = imaging::encodeJpeg(skyPicture(s.width(), s.height()), {TJSAMP_420, 92, false});
        c.raw = g_state.dayFolder +
                QStringLiteral("20050603_14%1_00.jpg")
                    .arg(QString::number(minute++).rightJustified(2, '0') + QStringLiteral("00"));
        QFile f(c.raw);
        f.open(QIODevice::WriteOnly);
        f.write(c.jpeg);
        f.close();
        std::printf("sky %dx%d: %.2f MB\n", c.width, c.height, c.jpeg.size() / 1e6);
        g_cases.push_back(c);
    }
    const int rounds[] = {30, 24, 16, 10, 8};
    for (size_t i = 0; i < g_cases.size(); ++i)
        benchmark::RegisterBenchmark("BM_EditStep", BM_EditStep)
            ->Arg(int(i))
            ->Iterations(rounds[i] * repeat)
            ->Unit(benchmark::kMillisecond);
    // Each a process of its own for a true first shot:
    // --benchmark_filter=BM_SkyProducts/1, then /0.
    benchmark::RegisterBenchmark("BM_SkyProducts", BM_SkyProducts)
        ->Arg(1)
        ->Arg(0)
        ->Iterations(60)
        ->Unit(benchmark::kMillisecond);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    for (const Row &r : g_rows) {
        reportFigure("edit_step_" + r.name, r.floor, 1.05,
                     "same_threads_band_decode_banded_encode_floor");
        // A reference: other encoder, no stamp; no target.
        reportFigure("edit_step_vs_vips_" + r.name, r.vips, 0, "libvips_flip_jpegsave_in_process");
        // A reference: all the CPU time the station spends on the edit step,
        // its buffers' preparation in the pause and their release included,
        // against the floor's, whose buffers stay from round to round.
        reportFigure("edit_step_cpu_with_preparation_" + r.name, r.cpu, 0,
                     "same_threads_floor_cpu_time");
    }
    // Against the budget a 5 MP shot may spend on its products: 10 ms.
    if (!g_products["products_measure"].empty()) {
        const double measure = median(g_products["products_measure"]);
        const double files = median(g_products["products_files"]);
        std::printf("sky products 2592 (medians): measures %.2f ms in the shot, files %.2f ms "
                    "after it (baseline: the 10 ms budget)\n",
                    measure, files);
        reportFigure({"sky_products_2592", measure / 10.0, 1.0, "budget_10ms", measure, 10.0});
        // Every shot must keep to it, the day's first included.
        const std::vector<double> &all = g_products["products_measure"];
        const double worst = *std::max_element(all.begin(), all.end());
        std::printf("sky products 2592: the run's first shot %.2f ms, the second day's first "
                    "%.2f ms\n",
                    all.front(), all.size() > 30 ? all[30] : 0.0);
        reportFigure({"sky_products_2592_worst", worst / 10.0, 1.0, "budget_10ms", worst, 10.0});
        reportFigure({"sky_product_files_2592", files / 10.0, 1.0, "budget_10ms", files, 10.0});
    }
    if (!g_products["products_measure_new_station"].empty()) {
        // A new station's first shot finds the disc and makes its grid.
        const std::vector<double> &all = g_products["products_measure_new_station"];
        const double worst = *std::max_element(all.begin(), all.end());
        std::printf("sky products 2592, a new station: its first shot %.2f ms, the second "
                    "day's first %.2f ms, median %.2f ms\n",
                    all.front(), all.size() > 30 ? all[30] : 0.0, median(all));
        reportFigure({"sky_products_2592_new_station_worst", worst / 10.0, 1.0, "budget_10ms",
                      worst, 10.0});
    }
    vips_shutdown();
    return 0;
}
