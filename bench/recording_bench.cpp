// The recording loop's own cost:
//  - a shot, from the start of its due minute until the thumbnails are drawn,
//    against the sum of its parts measured alone (fetch, copy, showing with
//    the edit step, six thumbnails), for a 3 MB picture from the simulator;
//  - the station armed and waiting between shots, in real time: CPU against
//    0.5 % of one core;
//  - the resident size across 100 shots on the virtual clock.
#include "bench_support.h"

#include "camera/camera_http.h"
#include "camera_sim.h"
#include "panel/operation_panel.h"
#include "recording/recording_loop.h"
#include "scripted_prompter.h"
#include "settings/setting_keys.h"
#include "settings/settings_store.h"
#include "shell/main_window.h"
#include "shell/station_shell.h"
#include "station/clock.h"
#include "station/station.h"
#include "store/image_store.h"
#include "store/picture_display.h"
#include "store/thumbnail_list.h"
#include "temp_profile.h"
#include "virtual_clock.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTimer>

#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <vector>

namespace {

using Clock_ = std::chrono::steady_clock;

double msSince(Clock_::time_point t)
{
    return std::chrono::duration<double, std::milli>(Clock_::now() - t).count();
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

long residentKb()
{
    std::ifstream statm("/proc/self/statm");
    long pages = 0, resident = 0;
    statm >> pages >> resident;
    return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

double cpuSeconds()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_utime.tv_sec + u.ru_stime.tv_sec + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

void seed(const TempProfile &p, int port, const QString &startHour, const QString &interval)
{
    p.store(keys::Operation, "StartHour", startHour);
    p.store(keys::Operation, "StartMinute", "0");
    p.store(keys::Operation, "EndHour", "23");
    p.store(keys::Operation, "EndMinute", "59");
    p.store(keys::Operation, "IntervalMinute", interval);
    p.store(keys::Settings, "IP", "127.0.0.1");
    p.store(keys::Settings, "IP-Port", QString::number(port));
    p.store(keys::Settings, "RawFlg", "1");
    p.store(keys::DataPath, "PathDataFile", p.dataDir());
}

// Real milliseconds of each shot, from its first step to the drawn
// thumbnails; the fixed pauses cost nothing on the virtual clock.
std::vector<double> timeShots(camsim::CameraSim &camera, int shots, long *rssAt10, long *rssAtEnd)
{
    TempProfile profile;
    seed(profile, camera.port(), "0", "1");
    VirtualClock clock(QDateTime(QDate(2005, 6, 3), QTime(8, 59, 59)));
    ScriptedPrompter prompter;
    SettingsStore settings;
    Station station(clock, prompter, settings, profile.programDir());
    StationShell shell(station);
    station.state.setRecording(true);
    RecordingLoop loop(station);

    std::vector<double> times;
    Clock_::time_point shotStart{};
    bool inShot = false;
    int counted = 0;
    bool stop = false;
    clock.onTick = [&] {
        if (!station.panel)
            return;
        if (!inShot && station.state.status() == QLatin1String("Recording Now...")) {
            // The first pause of a shot: its second before the fetch.
            inShot = true;
            shotStart = Clock_::now();
        }
        if (inShot && station.rec.capturedFrames != counted) {
            times.push_back(msSince(shotStart));
            counted = station.rec.capturedFrames;
            inShot = false;
            if (counted == 10 && rssAt10)
                *rssAt10 = residentKb();
            if (counted >= shots)
                stop = true;
        }
        if (station.panel && counted == 0 && !station.values.LrFlg) {
            // Mirror and stamp every picture, as a station that keeps edit copies does.
            station.values.LrFlg = true;
            station.values.DateFlg = true;
        }
    };
    loop.stopWhen = [&] { return stop; };
    loop.run();
    clock.onTick = nullptr;
    if (rssAtEnd)
        *rssAtEnd = residentKb();
    return times;
}

// The parts of a shot, each alone, on the same kind of picture.
double partsAlone(camsim::CameraSim &camera, int rounds)
{
    TempProfile profile;
    seed(profile, camera.port(), "0", "1");
    VirtualClock clock(QDateTime(QDate(2005, 6, 3), QTime(9, 0)));
    ScriptedPrompter prompter;
    SettingsStore settings;
    Station station(clock, prompter, settings, profile.programDir());
    StationShell shell(station);
    RecordingLoop loop(station);
    loop.startStation();
    station.values.LrFlg = true;
    station.values.DateFlg = true;
    const QString folder = profile.programDir() + "/";
    std::vector<double> fetch, copy, show, thumbs, paint;
    for (int i = 0; i < rounds; ++i) {
        const QDateTime when = clock.now().addSecs(60 * i);
        auto t0 = Clock_::now();
        DownloadFile(livePictureUrl(camera.baseUrl()), folder, "full.jpg", station.download);
        fetch.push_back(msSince(t0));
        image_store::prepareDayFolders(profile.dataDir(), when.date(), station.store);
        t0 = Clock_::now();
        const std::optional<QString> raw =
            image_store::fileLiveCapture(folder + "full.jpg", when, station.store);
        copy.push_back(msSince(t0));
        station.store.currentPicturePath = raw.value_or(QString());
        station.store.fromCapture = true;
        t0 = Clock_::now();
        showPicture(station);
        show.push_back(msSince(t0));
        shiftThumbnailList(station.thumbs);
        setThumbnail(station.thumbs, 0, raw.value_or(QString()), true, station.store.editDayFolder,
                     station.log);
        t0 = Clock_::now();
        drawThumbnails(station, 1);
        thumbs.push_back(msSince(t0));
        t0 = Clock_::now();
        QCoreApplication::processEvents();
        paint.push_back(msSince(t0));
    }
    std::printf(
        "parts alone (median ms): fetch %.1f, copy %.1f, show and edit %.1f, thumbnails %.1f, "
        "painting the windows %.1f\n",
        median(fetch), median(copy), median(show), median(thumbs), median(paint));
    return median(fetch) + median(copy) + median(show) + median(thumbs) + median(paint);
}

// Armed, between shots, on the real clock: the next shot is hours away.
void idleCpu(camsim::CameraSim &camera, int seconds, double *cpuPercent)
{
    TempProfile profile;
    const int later = (QTime::currentTime().hour() + 2) % 24;
    seed(profile, camera.port(), QString::number(later), "59");
    SystemClock clock;
    ScriptedPrompter prompter;
    SettingsStore settings;
    Station station(clock, prompter, settings, profile.programDir());
    StationShell shell(station);
    station.state.setRecording(true);
    RecordingLoop loop(station);
    double cpuStart = 0;
    QElapsedTimer wall;
    loop.stopWhen = [&] {
        if (!wall.isValid()) {
            wall.start();
            cpuStart = cpuSeconds();
        }
        return wall.elapsed() >= seconds * 1000;
    };
    loop.run();
    *cpuPercent = 100.0 * (cpuSeconds() - cpuStart) / (wall.elapsed() / 1000.0);
}

} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    int idleSeconds = 60;
    for (int i = 1; i < argc; ++i)
        if (std::string(argv[i]).rfind("--idle-seconds=", 0) == 0)
            idleSeconds = std::atoi(argv[i] + 15);

    camsim::CameraSim camera(camsim::PictureOptions::threeMegabytes());
    if (!camera.start())
        return 1;

    const double parts = partsAlone(camera, 15);
    const std::vector<double> shots = timeShots(camera, 15, nullptr, nullptr);
    std::printf("shot to thumbnails (median of %zu): %.1f ms, parts alone %.1f ms\n", shots.size(),
                median(shots), parts);

    long rss10 = 0, rss100 = 0;
    timeShots(camera, 100, &rss10, &rss100);
    std::printf("resident size after 10 shots %ld KB, after 100 shots %ld KB\n", rss10, rss100);

    double cpu = 0;
    idleCpu(camera, idleSeconds, &cpu);
    std::printf("armed and waiting for %d s: %.3f %% of one core\n", idleSeconds, cpu);

    reportFigure("shot_overhead", parts > 0 ? median(shots) / parts : 0, 1.2);
    // Allocator noise aside (2 %), 100 shots must not grow the process.
    reportFigure("idle_rss_growth", rss10 > 0 ? rss100 / (rss10 * 1.02) : 0, 1.0);
    reportFigure("idle_cpu", cpu / 0.5, 1.0);
    return 0;
}
