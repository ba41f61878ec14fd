// The recording loop's own cost at 5 MP (2592x1944, about 3 MB a picture from
// the camera simulator, which runs as a process of its own so that the
// station's CPU time and resident size are its own), mirroring and stamping
// every picture as a station that keeps edit copies does, in the station's
// process configuration, its windows on the display it is given (bench/run:
// Xvfb) or offscreen:
//  - 1000 shots at interval 1 on the virtual clock: the resident size after
//    the 30th shot against 75 MB and its high-water mark against 85 MB; the
//    size after the 1000th against 75 MB; the growth from shot 10 to shot
//    1000 against 1 % of the size at shot 10, each size taken between shots
//    (see steadySize); the computing time of a shot, i.e. of a minute at
//    interval 1;
//  - a shot against the sum of its parts measured alone (fetch, decode, live
//    picture, filing, showing with the edit step and thumbnails, painting),
//    alternating shot by shot, on the virtual clock;
//  - shot latency on the real clock: from the pass that finds a minute due
//    (the loop's sleep ends as the minute begins) to the edit copy on disk,
//    against the 1.3 s of fixed pauses plus 60 ms;
//  - the station armed and waiting between shots, in real time, in a process
//    of its own beside the long run, from 5 s after its start: CPU against
//    0.05 % of one core.
#include "bench_support.h"
#include "camera_process.h"

#include "camera/camera_http.h"
#include "panel/operation_panel.h"
#include "recording/recording_loop.h"
#include "scripted_prompter.h"
#include "settings/setting_keys.h"
#include "settings/settings_store.h"
#include "shell/main_window.h"
#include "shell/station_shell.h"
#include "station/clock.h"
#include "station/process_policy.h"
#include "station/station.h"
#include "station/trusted_write.h"
#include "store/image_store.h"
#include "store/imaging.h"
#include "store/picture_display.h"
#include "store/thumbnail_list.h"
#include "temp_profile.h"
#include "virtual_clock.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QProcess>

#include <poll.h>
#include <sys/inotify.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

namespace {

using Steady = std::chrono::steady_clock;

// Resident size, all of it and the anonymous part (the heap; the rest is
// mapped files such as the libraries' code and the fonts).
struct Resident {
    long kb = 0, anonKb = 0, highWaterKb = 0;
};
Resident resident()
{
    std::ifstream status("/proc/self/status");
    Resident r;
    std::string key;
    long value = 0;
    while (status >> key) {
        if (key == "VmRSS:" && status >> value)
            r.kb = value;
        else if (key == "RssAnon:" && status >> value)
            r.anonKb = value;
        else if (key == "VmHWM:" && status >> value)
            r.highWaterKb = value;
    }
    return r;
}

double cpuMs()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return (u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1e3 +
           (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e3;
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

// Mirror and stamp every picture, as a station that keeps edit copies does
// (start-up always switches the edit copy off).
void keepEditCopies(Station &station)
{
    station.values.LrFlg = true;
    station.values.DateFlg = true;
}

// A long run would fill the disk: all but the newest few pictures go (the
// thumbnails show the six before the newest).
void dropOldPictures(const Station &station)
{
    for (const QString &folder : {station.store.dayFolder, station.store.editDayFolder}) {
        if (folder.isEmpty())
            continue;
        QDir dir(folder);
        const QStringList names = dir.entryList({QStringLiteral("*.jpg")}, QDir::Files, QDir::Name);
        for (qsizetype i = 0; i + 8 < names.size(); ++i)
            dir.remove(names[i]);
    }
}

// --- shots on the virtual clock ---------------------------------------------

struct VirtualRun {
    std::vector<double> shotMs;          // real time from "Recording Now..." to the shot counted
    std::vector<double> minuteMs;        // CPU time from one shot's start to the next one's
    Resident rssAt10, rssAt30, rssAtEnd; // as each shot is counted
    // betweenKb[n]: the resident size after shot n's minute, as shot n + 1
    // begins, before anything is prepared for it: shot n's buffers are gone
    // and its cool-down has given back the free pages.
    std::vector<long> betweenKb;
};

// The steady size at shot n, for the growth: the median of the sizes
// between shots over the ten from shot n on. A shot's own buffers are
// still held as it is counted, and one shot in five (the keogram's and the
// plot's) may still be encoding them beside the loop as the next begins:
// a single sample swings by a megabyte with either.
long steadySize(const VirtualRun &run, int n)
{
    std::vector<double> sizes;
    for (int k = n; k < n + 10 && k < int(run.betweenKb.size()); ++k)
        if (k > 0 && run.betweenKb[size_t(k)] > 0)
            sizes.push_back(double(run.betweenKb[size_t(k)]));
    return long(median(sizes));
}

// `shots` shots at interval 1; `between` runs once in each cool-down,
// outside the timing.
VirtualRun virtualShots(const CameraProcess &camera, int shots,
                        const std::function<void()> &between = {})
{
    VirtualRun out;
    // Its own records are sized first: they are not the station's growth.
    out.betweenKb.reserve(size_t(shots) + 2);
    out.shotMs.reserve(size_t(shots) + 2);
    out.minuteMs.reserve(size_t(shots) + 2);
    TempProfile profile;
    seed(profile, camera.port(), "0", "1");
    VirtualClock clock(QDateTime(QDate(2005, 6, 3), QTime(0, 0, 0)).addSecs(-1));
    ScriptedPrompter prompter;
    SettingsStore settings;
    Station station(clock, prompter, settings, profile.programDir());
    StationShell shell(station);
    station.state.setRecording(true);
    RecordingLoop loop(station);

    Steady::time_point shotStart{};
    double cpuAtStart = -1, ownCpu = 0; // ownCpu: the bench's own work in between
    bool inShot = false, wasShooting = false, stop = false;
    int counted = 0;
    // The size between shots is read as the shot is marked begun, before
    // its buffers are prepared: the first pause, where it was read before,
    // runs beside the worker that maps and faults in the decoded picture
    // (20 MB at 5 MP), which some samples caught and others did not.
    bool sampledShooting = false;
    QObject sampler;
    QObject::connect(&station.state, &StationState::recordingChanged, &sampler, [&] {
        const bool begins = station.rec.shooting && !sampledShooting;
        sampledShooting = station.rec.shooting;
        if (begins && counted > 0) {
            out.betweenKb.resize(size_t(counted) + 1);
            out.betweenKb[size_t(counted)] = resident().kb;
        }
    });
    clock.onTick = [&] {
        if (!station.panel)
            return;
        if (counted == 0 && !station.values.LrFlg)
            keepEditCopies(station);
        const bool shotBegins = station.rec.shooting && !wasShooting;
        wasShooting = station.rec.shooting;
        if (shotBegins) {
            // The first pause of a shot: its second before the fetch.
            inShot = true;
            shotStart = Steady::now();
            const double cpu = cpuMs();
            if (cpuAtStart >= 0)
                out.minuteMs.push_back(cpu - cpuAtStart - ownCpu);
            cpuAtStart = cpu;
            ownCpu = 0;
        }
        if (inShot && station.rec.capturedFrames != counted) {
            out.shotMs.push_back(msSince(shotStart));
            counted = station.rec.capturedFrames;
            inShot = false;
            const double cpu0 = cpuMs();
            if (counted == 10)
                out.rssAt10 = resident();
            if (counted == 30)
                out.rssAt30 = resident();
            if (counted >= shots) {
                out.rssAtEnd = resident();
                stop = true;
            }
            dropOldPictures(station);
            if (between && !stop)
                between();
            ownCpu += cpuMs() - cpu0;
        }
    };
    loop.stopWhen = [&] { return stop; };
    loop.run();
    clock.onTick = nullptr;
    return out;
}

// One shot's parts, each step as the loop takes it, on a station of its own.
class PartsAlone {
public:
    explicit PartsAlone(const CameraProcess &camera)
        : clock_(QDateTime(QDate(2005, 6, 3), QTime(9, 0))),
          station_(clock_, prompter_, settings_, profile_.programDir()), loop_(station_),
          url_(livePictureUrl(camera.baseUrl()))
    {
        seed(profile_, camera.port(), "0", "1");
        loop_.startStation();
        keepEditCopies(station_);
    }

    double round()
    {
        const QDateTime due = clock_.now().addSecs(60 * rounds_++);
        const auto t0 = Steady::now();
        // As the loop makes it ready before the fetch (on the virtual clock
        // its pause takes no time, so the shot waits for it).
        prepareBodyRoom();
        FetchResult fetched = fetchBody(url_, station_.download);
        imaging::Decoded picture = imaging::decodePicture(fetched.body);
        trusted_write::writeFile(profile_.programDir() + QStringLiteral("/full.jpg"),
                                 {QByteArrayView(fetched.body)});
        image_store::prepareDayFolders(profile_.dataDir(), due.date(), station_.store);
        const image_store::Filing filing =
            image_store::fileCapture(fetched.body, due, station_.store);
        const bool fetchedOk = fetched.ok();
        fetched.body = QByteArray();
        releaseBodyRoom();
        station_.store.currentPicturePath = filing.path;
        const image_store::Kept kept =
            image_store::runEditStep(picture.image, station_.values, station_.store);
        presentNewPicture(station_, kept, &picture.image);
        QCoreApplication::processEvents();
        const double ms = msSince(t0);
        if (!fetchedOk || !filing.ok())
            std::fprintf(stderr, "a part failed\n");
        dropOldPictures(station_);
        return ms;
    }

private:
    TempProfile profile_;
    VirtualClock clock_;
    ScriptedPrompter prompter_;
    SettingsStore settings_;
    Station station_;
    RecordingLoop loop_;
    QString url_;
    int rounds_ = 0;
};

// --- shots on the real clock -------------------------------------------------

// The system's clock, except that it does not sit out a cool-down: once the
// shot has been counted, the loop's next pause moves the clock to the end of
// the minute at once. Everything from the pass to the edit copy runs in real
// time with real pauses; only the idle wait for the next minute is skipped,
// so a shot a minute costs about 1.5 s here instead of 60.
class HurriedClock final : public Clock {
public:
    explicit HurriedClock(QDateTime start) : start_(std::move(start)) { elapsed_.start(); }

    QDateTime now() const override { return start_.addMSecs(elapsed_.elapsed() + skippedMs_); }
    void pause(int ms) override
    {
        if (hurry && hurry()) {
            const QDateTime t = now();
            const QDateTime minute(t.date(), QTime(t.time().hour(), t.time().minute()));
            skippedMs_ += t.msecsTo(minute.addSecs(60));
            return;
        }
        real_.pause(ms);
        lastPauseEnd = Steady::now();
    }
    void processEvents() override { real_.processEvents(); }
    void waitForEvents(int maxMs) override { real_.waitForEvents(maxMs); }
    std::unique_ptr<ClockTimer> createTimer(QObject *parent) override
    {
        return real_.createTimer(parent);
    }
    void sleepUntil(qint64 steadyMs) override
    {
        // Not hurried, but asked all the same: the hurry learns that the
        // shot before is over.
        if (hurry)
            hurry();
        real_.sleepUntil(steadyMs);
        lastPauseEnd = Steady::now();
    }
    void wake() override { real_.wake(); }

    std::function<bool()> hurry; // asked before every pause: skip to the minute's end?
    Steady::time_point lastPauseEnd{};

private:
    SystemClock real_;
    QDateTime start_;
    QElapsedTimer elapsed_;
    qint64 skippedMs_ = 0;
};

// When each file arrived in a folder under its final name (a rename into
// place), on the steady clock.
class ArrivalWatch {
public:
    explicit ArrivalWatch(const QString &folder)
    {
        fd_ = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
        if (fd_ < 0 ||
            inotify_add_watch(fd_, QFile::encodeName(folder).constData(), IN_MOVED_TO) < 0 ||
            ::pipe(stop_) != 0)
            return;
        thread_ = std::thread([this] { watch(); });
    }
    ~ArrivalWatch()
    {
        if (thread_.joinable()) {
            [[maybe_unused]] const ssize_t n = ::write(stop_[1], "x", 1);
            thread_.join();
        }
        for (int fd : {fd_, stop_[0], stop_[1]})
            if (fd >= 0)
                ::close(fd);
    }
    bool ok() const { return thread_.joinable(); }
    std::optional<Steady::time_point> arrival(const QString &name)
    {
        std::lock_guard lock(m_);
        const auto it = arrivals_.find(name);
        if (it == arrivals_.end())
            return std::nullopt;
        return it->second;
    }

private:
    void watch()
    {
        alignas(inotify_event) char buf[4096];
        for (;;) {
            pollfd fds[2] = {{fd_, POLLIN, 0}, {stop_[0], POLLIN, 0}};
            if (::poll(fds, 2, -1) < 0)
                continue;
            const Steady::time_point at = Steady::now();
            if (fds[1].revents)
                return;
            const ssize_t n = ::read(fd_, buf, sizeof buf);
            for (ssize_t off = 0; n > 0 && off < n;) {
                const auto *e = reinterpret_cast<const inotify_event *>(buf + off);
                if (e->len > 0) {
                    std::lock_guard lock(m_);
                    arrivals_.emplace(QFile::decodeName(e->name), at);
                }
                off += ssize_t(sizeof(inotify_event) + e->len);
            }
        }
    }

    int fd_ = -1;
    int stop_[2] = {-1, -1};
    std::thread thread_;
    std::mutex m_;
    std::map<QString, Steady::time_point> arrivals_;
};

// Milliseconds from each shot's pass to its edit copy on disk; the first
// shot warms up and is left out.
std::vector<double> realLatency(const CameraProcess &camera, int shots)
{
    TempProfile profile;
    seed(profile, camera.port(), "0", "1");
    const QDate day(2005, 6, 3);
    const QString editDay = profile.dataDir() + QStringLiteral("/Edit/20050603");
    QDir().mkpath(editDay);
    ArrivalWatch arrivals(editDay);
    if (!arrivals.ok())
        return {};
    HurriedClock clock(QDateTime(day, QTime(8, 59, 59)));
    ScriptedPrompter prompter;
    SettingsStore settings;
    Station station(clock, prompter, settings, profile.programDir());
    StationShell shell(station);
    station.state.setRecording(true);
    RecordingLoop loop(station);

    struct Shot {
        QString name;
        Steady::time_point passed;
    };
    std::vector<Shot> started;
    bool wasShooting = false;
    int countAtStart = 0;
    clock.hurry = [&] {
        if (!station.rec.shooting) {
            wasShooting = false;
            return false;
        }
        if (!wasShooting) {
            // The shot's first pause; its pass began when the loop's sleep ended.
            wasShooting = true;
            countAtStart = station.rec.capturedFrames;
            if (!station.values.LrFlg)
                keepEditCopies(station);
            started.push_back({image_store::captureName(clock.now()), clock.lastPauseEnd});
        }
        return station.rec.capturedFrames > countAtStart;
    };
    loop.stopWhen = [&] {
        if (station.rec.capturedFrames > 0)
            dropOldPictures(station);
        return station.rec.capturedFrames >= shots;
    };
    loop.run();
    clock.hurry = nullptr;

    std::vector<double> ms;
    for (size_t i = 1; i < started.size(); ++i)
        if (const auto at = arrivals.arrival(started[i].name))
            ms.push_back(
                std::chrono::duration<double, std::milli>(*at - started[i].passed).count());
    return ms;
}

// Armed, between shots, on the real clock: the next shot is hours away.
double idleCpuPercent(int cameraPort, int seconds)
{
    TempProfile profile;
    const int later = (QTime::currentTime().hour() + 2) % 24;
    seed(profile, cameraPort, QString::number(later), "59");
    SystemClock clock;
    ScriptedPrompter prompter;
    SettingsStore settings;
    Station station(clock, prompter, settings, profile.programDir());
    StationShell shell(station);
    station.state.setRecording(true);
    RecordingLoop loop(station);
    // The first seconds are the start, not idle: the windows mapped and
    // painted, the caches filled. Counting begins at the first pass after.
    constexpr qint64 kSettleMs = 5000;
    double cpuStart = 0;
    QElapsedTimer since, wall;
    loop.stopWhen = [&] {
        if (!since.isValid())
            since.start();
        if (!wall.isValid() && since.elapsed() >= kSettleMs) {
            wall.start();
            cpuStart = cpuMs();
        }
        return wall.isValid() && wall.elapsed() >= seconds * 1000;
    };
    loop.run();
    return 100.0 * (cpuMs() - cpuStart) / double(wall.elapsed());
}

} // namespace

int main(int argc, char **argv)
{
    process_policy::apply();
    // bench/run shows the windows on Xvfb; offscreen where no display is set.
    if (qEnvironmentVariableIsEmpty("DISPLAY") || qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const int idleSeconds = argValue(argc, argv, "idle-seconds", 30);
    if (const int port = argValue(argc, argv, "idle-only", 0)) {
        std::printf("idle %.4f\n", idleCpuPercent(port, idleSeconds));
        return 0;
    }
    const int longShots = argValue(argc, argv, "shots", 1000);
    const int rounds = argValue(argc, argv, "rounds", 20);
    const int realShots = argValue(argc, argv, "real-shots", 11);

    CameraProcess camera;
    if (!camera.start()) {
        std::fprintf(stderr, "camera simulator did not start\n");
        return 1;
    }
    // The idle station runs beside the long run below, as a process of its
    // own so that its CPU time is its own: it only waits, and the bench
    // saves the time.
    QProcess idle;
    idle.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    idle.start(QCoreApplication::applicationFilePath(),
               {QStringLiteral("--idle-only=%1").arg(camera.port()),
                QStringLiteral("--idle-seconds=%1").arg(idleSeconds)});

    // First, while the process holds nothing else.
    const VirtualRun longRun = virtualShots(camera, longShots);
    // Shots 10-19 against the ten before the last.
    const long steadyAt10 = steadySize(longRun, 10);
    const long steadyAtEnd = steadySize(longRun, longShots - 10);
    const double growthKb = double(steadyAtEnd - steadyAt10);
    std::printf("resident size after 10 shots %ld KB (heap %ld KB), after %d shots %ld KB (heap "
                "%ld KB); a shot %.1f ms, computing time per shot (a minute at interval 1) %.1f "
                "ms = %.3f %% of one core\n",
                longRun.rssAt10.kb, longRun.rssAt10.anonKb, longShots, longRun.rssAtEnd.kb,
                longRun.rssAtEnd.anonKb, median(longRun.shotMs), median(longRun.minuteMs),
                median(longRun.minuteMs) / 600.0);
    std::printf("between shots (median of ten): %ld KB after shots 10-19, %ld KB after shots "
                "%d-%d\n",
                steadyAt10, steadyAtEnd, longShots - 10, longShots - 1);

    double cpu = -1;
    if (idle.state() == QProcess::NotRunning || idle.waitForFinished(idleSeconds * 1000 + 120000)) {
        const QByteArray out = idle.readAllStandardOutput();
        const qsizetype at = out.lastIndexOf("idle ");
        if (at >= 0)
            cpu = out.mid(at + 5).trimmed().toDouble();
    }
    std::printf("armed and waiting for %d s: %.3f %% of one core\n", idleSeconds, cpu);

    PairedTimes overhead;
    {
        PartsAlone parts(camera);
        for (int i = 0; i < 2; ++i)
            parts.round();
        std::vector<double> alone;
        const VirtualRun run =
            virtualShots(camera, rounds + 2, [&] { alone.push_back(parts.round()); });
        for (size_t i = 2; i < run.shotMs.size() && i < alone.size(); ++i)
            overhead.add(run.shotMs[i], alone[i]);
    }

    const std::vector<double> latency = realLatency(camera, realShots);
    std::printf("pass to edit copy on disk, real clock (%zu shots): median %.1f ms, min %.1f, max "
                "%.1f\n",
                latency.size(), median(latency),
                latency.empty() ? 0 : *std::min_element(latency.begin(), latency.end()),
                latency.empty() ? 0 : *std::max_element(latency.begin(), latency.end()));

    reportFigure("shot_overhead", overhead, 1.2, "parts_alone");
    const double allowanceKb = 0.01 * double(steadyAt10);
    reportFigure({"idle_rss_growth", allowanceKb > 0 ? growthKb / allowanceKb : 0, 1.0,
                  "one_percent_of_resident_size", growthKb, allowanceKb, "kb"});
    // The night's shots come first: the high-water mark of a day with its
    // daylit shots (the cloud cover measured) is the one after the last.
    std::printf("platform %s; after 30 shots resident %ld KB, high-water %ld KB; high-water "
                "after %d shots %ld KB\n",
                qPrintable(QGuiApplication::platformName()), longRun.rssAt30.kb,
                longRun.rssAt30.highWaterKb, longShots, longRun.rssAtEnd.highWaterKb);
    reportFigure({"resident_size_30_shots", double(longRun.rssAt30.kb) / (75 * 1024.0), 1.0,
                  "75_mb", double(longRun.rssAt30.kb), 75 * 1024.0, "kb"});
    reportFigure({"resident_high_water_30_shots",
                  double(longRun.rssAt30.highWaterKb) / (85 * 1024.0), 1.0, "85_mb",
                  double(longRun.rssAt30.highWaterKb), 85 * 1024.0, "kb"});
    reportFigure({"resident_size", double(longRun.rssAtEnd.kb) / (75 * 1024.0), 1.0, "75_mb",
                  double(longRun.rssAtEnd.kb), 75 * 1024.0, "kb"});
    const double latencyMs = median(latency);
    reportFigure({"shot_latency", latency.empty() ? 99 : latencyMs / 1360.0, 1.0,
                  "fixed_pauses_1300ms_plus_60ms", latencyMs, 1360.0, "ms"});
    reportFigure({"idle_cpu", cpu < 0 ? 99 : cpu / 0.05, 1.0, "a_twentieth_percent_of_one_core",
                  cpu, 0.05, "pct"});
    return 0;
}
