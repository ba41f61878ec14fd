// The day's video: 600 pictures of 5 MP (2592 x 1944) made into the
// time-lapse by ffmpeg on two cores, against the two minutes it may take; and
// a shot's picture work (decode, mirror, stamp, encode, sky products) while
// ffmpeg runs on those two cores, against the same work with them idle: the
// station keeps shooting on time (ffmpeg runs in the idle scheduling class
// and is held while a shot works).
#include "bench_support.h"

#include "products/product_files.h"
#include "products/sky_products.h"
#include "settings/module_values.h"
#include "settings/settings_store.h"
#include "sky_picture.h"
#include "station/error_log.h"
#include "station/process_policy.h"
#include "station/recording_state.h"
#include "store/image_store.h"
#include "store/imaging.h"
#include "truth_sky.h"
#include "virtual_clock.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QTemporaryDir>
#include <QThread>

#include <sched.h>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

// A 5 MP whole-sky frame with its own clouds and sensor noise: no two
// frames are alike, as in a real day (harder for the encoder, if anything).
QByteArray frame(int i)
{
    camsim::TruthSky sky;
    sky.cloudCover = 0.15 + 0.6 * (i % 7) / 7.0;
    sky.sunAltitude = 20 + i % 40;
    sky.sunAzimuth = 90 + 5 * i;
    sky.seed = quint32(i + 1);
    QImage image = camsim::renderTruthSky(2592, 1944, sky).image;
    quint32 state = 0x9e3779b9u ^ quint32(i * 7919);
    for (int y = 0; y < image.height(); ++y) {
        auto *line = reinterpret_cast<QRgb *>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            state ^= state << 13;
            state ^= state >> 17;
            state ^= state << 5;
            const int n = int(state % 13) - 6;
            const QRgb v = line[x];
            line[x] = qRgb(std::clamp(qRed(v) + n, 0, 255), std::clamp(qGreen(v) + n, 0, 255),
                           std::clamp(qBlue(v) + n, 0, 255));
        }
    }
    return camsim::encodeJpeg(image, 92);
}

struct ShotWork {
    ImageStoreState state;
    ModuleValues values;
    QByteArray jpeg;
    QString raw;
    imaging::ShotBuffers buffers;
};

// One shot's picture work, as the loop does it after the fetch, with the
// video held from the fetch to the edit copy on disk as the loop holds it.
// The decoded picture's buffer is made ready before, untimed, as the loop
// does in its pause before the fetch, and given back after.
double shotMs(ShotWork &w, SkyProducts &products, int minute)
{
    w.buffers.preparePicture();
    QElapsedTimer t;
    t.start();
    products.holdVideo(true);
    imaging::Decoded d = imaging::decodePicture(w.jpeg, w.buffers);
    products.pictureFiled(QDateTime(QDate(2005, 6, 3), QTime(minute / 60, minute % 60)), d.image);
    w.buffers.prepareOutput();
    const image_store::EditCopy copy = image_store::makeEditCopy(
        d.image, w.values, w.raw, w.state.editDayFolder, &w.buffers);
    image_store::fileEditCopy(copy, w.values, w.raw);
    products.holdVideo(false);
    products.flush();
    const double ms = t.nsecsElapsed() / 1e6;
    w.buffers.release();
    return ms;
}

} // namespace

int main(int argc, char **argv)
{
    QGuiApplication app(argc, argv); // fonts for the stamp and the axes
    const int pictures = argc > 1 ? std::max(1, atoi(argv[1])) : 600;
    // Two cores, as on a small station; ffmpeg inherits them. The last two
    // of those this process was given (bench/run's), not cores others use.
    cpu_set_t given, two;
    CPU_ZERO(&two);
    int kept = 0;
    if (sched_getaffinity(0, sizeof given, &given) == 0)
        for (int cpu = CPU_SETSIZE - 1; cpu >= 0 && kept < 2; --cpu)
            if (CPU_ISSET(cpu, &given)) {
                CPU_SET(cpu, &two);
                ++kept;
            }
    if (kept < 2 || sched_setaffinity(0, sizeof two, &two) != 0)
        std::printf("could not keep to two cores\n");
    process_policy::apply(); // the station's allocator and threads, on those cores

    QTemporaryDir dir;
    const QString data = dir.path();
    const QDate day(2005, 6, 3);
    QDir(data).mkpath(QStringLiteral("20050603"));
    // 24 different frames, each filed under many minutes' names as links:
    // ffmpeg decodes and encodes every one of them all the same.
    std::vector<QString> distinct;
    for (int i = 0; i < 24; ++i) {
        const QString path = data + QStringLiteral("/frame%1.jpg").arg(i);
        QFile f(path);
        f.open(QIODevice::WriteOnly);
        f.write(frame(i));
        distinct.push_back(path);
    }
    for (int i = 0; i < pictures; ++i) {
        const QDateTime when(day, QTime(6, 0).addSecs(60 * i));
        QFile::link(distinct[size_t(i) % distinct.size()],
                    data + QStringLiteral("/20050603/") + image_store::captureName(when));
    }

    VirtualClock clock;
    ErrorLog log(clock, data);
    SettingsStore settings;
    ModuleValues values;
    RecordingState rec;
    rec.startTime = QTime(0, 0);
    rec.endTime = QTime(23, 59);
    rec.interval = QTime(0, 1);
    SkyProducts products({log, settings, values, rec, [data] { return data; }});

    ShotWork work;
    image_store::prepareDayFolders(data, day.addDays(1), work.state);
    work.values.LrFlg = true;
    work.values.DateFlg = true;
    work.values.RawFlg = true;
    work.jpeg = frame(999);
    work.raw = work.state.dayFolder + QStringLiteral("20050604_120000_00.jpg");
    {
        QFile f(work.raw);
        f.open(QIODevice::WriteOnly);
        f.write(work.jpeg);
    }

    std::vector<double> idle, busy;
    for (int i = 0; i < 13; ++i) {
        const double ms = shotMs(work, products, i);
        if (i >= 3) // the first ones warm the caches up
            idle.push_back(ms);
    }

    Timelapse &lapse = products.timelapse(); // the one the shots hold
    QElapsedTimer timer;
    timer.start();
    lapse.make(data, day);
    int minute = 100;
    QElapsedTimer sinceShot;
    sinceShot.start();
    while (lapse.running()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        // A shot every two seconds while the video is made.
        if (sinceShot.elapsed() >= 2000) {
            busy.push_back(shotMs(work, products, minute++));
            sinceShot.restart();
        }
        QThread::msleep(20);
    }
    const double seconds = timer.elapsed() / 1000.0;
    const Timelapse::State &s = lapse.state();
    std::printf("time-lapse of %d pictures at 2592x1944 on two cores: %.1f s, %s, %d frames\n",
                pictures, seconds, s.phase == Timelapse::Phase::Done ? "done" : "FAILED", s.frames);
    if (s.phase != Timelapse::Phase::Done)
        std::printf("  %s\n", qPrintable(s.error));
    std::printf("a shot's picture work: %.1f ms with the cores idle, %.1f ms while ffmpeg runs "
                "(median of %zu and %zu)\n",
                median(idle), median(busy), idle.size(), busy.size());
    reportFigure(
        {"timelapse_600_5mp_two_cores", seconds / 120.0, 1.0, "budget_120s", seconds, 120.0, "s"});
    reportFigure({"shot_during_timelapse", median(idle) > 0 ? median(busy) / median(idle) : 0, 1.25,
                  "same_shot_cores_idle", median(busy), median(idle)});
    return s.phase == Timelapse::Phase::Done ? 0 : 1;
}
