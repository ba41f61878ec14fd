// The station page under load while the station shoots every minute, on the
// real clock against the camera simulator (a process of its own, so that the
// sizes below are the station's): first a stretch with no client,
// then one with 50 clients on loopback (in a process of their own), ten of
// them slow (a byte every 250 ms) and the rest asking for the page, the status,
// the metrics, thumbnails and pictures as fast as they are answered.
//  - how late each shot begins in its minute, against the same station with
//    no client: target 100 ms;
//  - the station's resident size, sampled every 5 s: its highest in the
//    second half of the load against its highest in the first, after 20 s
//    of warming up (every worker has served by then, the slow ones too):
//    flat. Highest, because the station hands free pages back every few
//    seconds, so a single sample says more about when it was taken.
//  - then, from another process: /metrics on one keep-alive connection
//    (target 2,000 a second), 1,000 connections at once (all answered
//    within 5 s), and eight header lines of up to 300 MB; the resident size
//    under every flood within 20 MB of the idle station's (both the highest
//    of samples every 200 ms, the idle one over a shot of its own).
//   web_load_bench [--seconds=N]   the length of each stretch (default 60)
#include "bench_support.h"
#include "camera_process.h"

#include "raw_http.h"
#include "recording/recording_loop.h"
#include "scripted_prompter.h"
#include "settings/setting_keys.h"
#include "settings/settings_store.h"
#include "shell/station_shell.h"
#include "station/clock.h"
#include "station/process_policy.h"
#include "station/station.h"
#include "temp_profile.h"
#include "web/station_page.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QHostAddress>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTcpSocket>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <optional>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

long residentKb()
{
    std::ifstream statm("/proc/self/statm");
    long pages = 0, resident = 0;
    statm >> pages >> resident;
    return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

// Milliseconds into its minute at which each shot began, by stretch.
struct ShotTimes {
    std::mutex m;
    std::vector<double> quiet, loaded;
};

// A client as fast as it is answered, through the whole page.
void busyClient(int port, int n, const std::atomic<bool> &stop, std::atomic<long> &answered,
                std::atomic<long> &failed)
{
    QByteArray thumb = "/api/status", picture = "/metrics";
    for (long i = n; !stop; ++i) {
        QByteArray target;
        switch (i % 5) {
        case 0:
            target = "/";
            break;
        case 1:
            target = "/api/status";
            break;
        case 2:
            target = "/metrics";
            break;
        case 3:
            target = thumb;
            break;
        default:
            target = picture;
            break;
        }
        // Spread over addresses: the page takes 8 connections from each.
        const RawReply r = rawGet(port, target, {}, QStringLiteral("127.0.1.%1").arg(1 + n % 40));
        (r.status == 200 ? answered : failed)++;
        if (target == "/api/status" && r.status == 200) {
            const QJsonArray recent = QJsonDocument::fromJson(r.body).object()["recent"].toArray();
            if (!recent.isEmpty()) {
                const QJsonObject p = recent[int(i % recent.size())].toObject();
                thumb = p["thumb"].toString().toUtf8();
                picture = p["url"].toString().toUtf8();
            }
        }
    }
}

// A client that trickles its request in, a byte every 250 ms, holding a
// worker for about 10 s per request without ever tripping the read time-out.
void slowClient(int port, int n, const std::atomic<bool> &stop)
{
    const QByteArray request = "GET /api/status HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    while (!stop) {
        QTcpSocket socket;
        socket.bind(QHostAddress(QStringLiteral("127.0.2.%1").arg(1 + n)));
        socket.connectToHost(QStringLiteral("127.0.0.1"), quint16(port));
        if (!socket.waitForConnected(2000))
            continue;
        for (char c : request) {
            if (stop || socket.state() != QAbstractSocket::ConnectedState)
                break;
            socket.write(&c, 1);
            socket.waitForBytesWritten(1000);
            std::this_thread::sleep_for(std::chrono::milliseconds(250));
        }
    }
}

// /metrics over one keep-alive connection for two seconds: requests a second.
double keepAliveRate(int port)
{
    QTcpSocket socket;
    socket.connectToHost(QStringLiteral("127.0.0.1"), quint16(port));
    if (!socket.waitForConnected(2000))
        return 0;
    socket.setSocketOption(QAbstractSocket::LowDelayOption, 1);
    const QByteArray request = "GET /metrics HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    QElapsedTimer t;
    t.start();
    long done = 0;
    QByteArray buffer;
    while (t.elapsed() < 2000) {
        socket.write(request);
        // One whole reply: its head, then Content-Length bytes.
        qsizetype end = -1;
        long length = -1;
        while (true) {
            if (end < 0 && (end = buffer.indexOf("\r\n\r\n")) >= 0) {
                const qsizetype at = buffer.indexOf("Content-Length: ");
                length = buffer.mid(at + 16, buffer.indexOf('\r', at) - at - 16).toLong();
            }
            if (end >= 0 && buffer.size() >= end + 4 + length)
                break;
            if (!socket.waitForReadyRead(2000))
                return 0;
            buffer += socket.readAll();
        }
        buffer.remove(0, end + 4 + length);
        ++done;
    }
    return double(done) * 1000.0 / double(t.elapsed());
}

// Eight connections at once, each sending one header line of up to 300 MB
// until the page closes it: how many bytes went out in all.
qint64 headerFlood(int port)
{
    std::atomic<qint64> sent{0};
    std::vector<std::thread> clients;
    for (int c = 0; c < 8; ++c)
        clients.emplace_back([&, c] {
            QTcpSocket socket;
            socket.bind(QHostAddress(QStringLiteral("127.0.4.%1").arg(1 + c)));
            socket.connectToHost(QStringLiteral("127.0.0.1"), quint16(port));
            if (!socket.waitForConnected(2000))
                return;
            socket.write("GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Long: ");
            const QByteArray block(64 * 1024, 'a');
            for (qint64 n = 0; n < (300LL << 20); n += block.size()) {
                if (socket.state() != QAbstractSocket::ConnectedState || socket.write(block) < 0 ||
                    !socket.waitForBytesWritten(2000))
                    break;
                sent += block.size();
            }
        });
    for (std::thread &c : clients)
        c.join();
    return sent.load();
}

// 1,000 connections at once, from 125 addresses, each with one request:
// how many are answered, and when the last one is.
std::pair<int, double> burst(int port)
{
    std::atomic<int> answered{0};
    QElapsedTimer t;
    t.start();
    std::vector<std::thread> clients;
    for (int c = 0; c < 1000; ++c)
        clients.emplace_back([&, c] {
            const QString from = QStringLiteral("127.0.3.%1").arg(1 + c / 8);
            if (rawGet(port, "/metrics", {}, from).status == 200)
                ++answered;
        });
    for (std::thread &c : clients)
        c.join();
    return {answered.load(), double(t.elapsed())};
}

} // namespace

// The clients' process: 50 of them for `seconds`, then their counts.
int runClients(int port, int seconds)
{
    std::atomic<bool> stop{false};
    std::atomic<long> answered{0}, failed{0};
    std::vector<std::thread> clients;
    for (int c = 0; c < 50; ++c)
        clients.emplace_back([&, c] {
            if (c < 10)
                slowClient(port, c, stop);
            else
                busyClient(port, c, stop, answered, failed);
        });
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    stop = true;
    for (std::thread &t : clients)
        t.join();
    std::printf("%ld %ld\n", answered.load(), failed.load());
    return 0;
}

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    int seconds = 60, clientsOf = 0;
    for (int i = 1; i < argc; ++i) {
        if (std::string(argv[i]).rfind("--floods=", 0) == 0) {
            QCoreApplication app(argc, argv);
            const int port = std::atoi(argv[i] + 9);
            const double rate = keepAliveRate(port);
            const auto [answered, ms] = burst(port);
            const qint64 flooded = headerFlood(port);
            std::printf("%.0f %d %.0f %lld\n", rate, answered, ms, static_cast<long long>(flooded));
            return 0;
        }
        if (std::string(argv[i]).rfind("--seconds=", 0) == 0)
            seconds = std::max(15, std::atoi(argv[i] + 10));
        if (std::string(argv[i]).rfind("--clients=", 0) == 0)
            clientsOf = std::atoi(argv[i] + 10);
    }
    if (clientsOf > 0) {
        QCoreApplication app(argc, argv);
        return runClients(clientsOf, seconds);
    }
    // The station's side runs as the station does; the clients' processes
    // above are no part of it.
    process_policy::apply();
    QApplication app(argc, argv);

    CameraProcess camera;
    if (!camera.start()) {
        std::fprintf(stderr, "camera simulator did not start\n");
        return 1;
    }
    TempProfile profile;
    profile.store(keys::Operation, "StartHour", "0");
    profile.store(keys::Operation, "StartMinute", "0");
    profile.store(keys::Operation, "EndHour", "23");
    profile.store(keys::Operation, "EndMinute", "59");
    profile.store(keys::Operation, "IntervalMinute", "1");
    profile.store(keys::Settings, "IP", "127.0.0.1");
    profile.store(keys::Settings, "IP-Port", QString::number(camera.port()));
    profile.store(keys::Settings, "RawFlg", "1");
    profile.store(keys::DataPath, "PathDataFile", profile.dataDir());

    SystemClock clock;
    ScriptedPrompter prompter;
    SettingsStore settings;
    Station station(clock, prompter, settings, profile.programDir());
    StationShell shell(station);
    StationPage page(station);
    RecordingLoop loop(station);
    station.state.setRecording(true);
    loop.afterStartStation = [&] {
        WebOptions o;
        o.port = 0;
        page.start(o);
    };

    ShotTimes shots;
    std::atomic<bool> loaded{false};
    std::atomic<int> shotsSeen{0};
    QObject::connect(&station.state, &StationState::statusChanged, &station.state,
                     [&](const QString &status) {
                         if (status != QLatin1String("Recording Now..."))
                             return;
                         // The first shot comes at start-up, not at its minute.
                         if (shotsSeen++ == 0)
                             return;
                         const QTime now = QTime::currentTime();
                         const double ms = now.second() * 1000.0 + now.msec();
                         std::lock_guard lk(shots.m);
                         (loaded ? shots.loaded : shots.quiet).push_back(ms);
                     });

    std::atomic<bool> stop{false};
    long answered = 0, failed = 0, idleKb = 0, floodKb = 0, floodedKb = 0;
    double rate = 0, burstMs = 0;
    int burstAnswered = 0;
    std::vector<long> series;
    const QString self = QCoreApplication::applicationFilePath();
    std::thread driver([&] {
        // Quiet first: the station alone. Its size is sampled as under the
        // floods, every 200 ms, from its first shot at a minute (not the
        // start-up's) to 5 s after that shot began: the idle station's
        // highest, its shot included, as the floods' highest may be.
        const auto quietEnd = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        std::optional<std::chrono::steady_clock::time_point> shotBegan;
        for (;;) {
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            const auto now = std::chrono::steady_clock::now();
            if (shotsSeen.load() >= 2) {
                if (!shotBegan)
                    shotBegan = now;
                idleKb = std::max(idleKb, residentKb());
            }
            if ((now >= quietEnd && shotBegan && now >= *shotBegan + std::chrono::seconds(5)) ||
                now >= quietEnd + std::chrono::seconds(70))
                break;
        }
        for (int i = 0; i < 600 && !page.isRunning(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        if (idleKb == 0)
            idleKb = residentKb();
        loaded = true;
        QProcess clients;
        clients.start(self, {QStringLiteral("--clients=%1").arg(page.port()),
                             QStringLiteral("--seconds=%1").arg(seconds)});
        clients.waitForStarted(10000);
        // Sampled every 5 s; the first 20 s warm the workers up.
        for (int t = 5; !clients.waitForFinished(5000) && t <= seconds + 60; t += 5) {
            const long kb = residentKb();
            if (t <= seconds)
                series.push_back(kb);
        }
        const QList<QByteArray> counts = clients.readAllStandardOutput().trimmed().split(' ');
        answered = counts.value(0).toLong();
        failed = counts.value(1).toLong();
        for (long kb : series)
            floodKb = std::max(floodKb, kb);
        // Then a keep-alive run and a burst of 1,000 connections.
        QProcess floods;
        floods.start(self, {QStringLiteral("--floods=%1").arg(page.port())});
        floods.waitForStarted(10000);
        while (!floods.waitForFinished(200))
            floodKb = std::max(floodKb, residentKb());
        const QList<QByteArray> f = floods.readAllStandardOutput().trimmed().split(' ');
        rate = f.value(0).toDouble();
        burstAnswered = f.value(1).toInt();
        burstMs = f.value(2).toDouble();
        floodedKb = f.value(3).toLongLong() / 1024;
        stop = true;
    });
    loop.stopWhen = [&] { return stop.load(); };
    loop.run();
    driver.join();
    page.stop();

    auto maxOf = [](const std::vector<double> &v) {
        return v.empty() ? 0.0 : *std::max_element(v.begin(), v.end());
    };
    const double quiet = maxOf(shots.quiet), busy = maxOf(shots.loaded);
    std::printf("shots begun into their minute: quiet (%zu) at most %.0f ms, under load (%zu) at "
                "most %.0f ms\n",
                shots.quiet.size(), quiet, shots.loaded.size(), busy);
    std::printf("requests answered %ld, failed %ld (10 of the 50 clients are slow)\n", answered,
                failed);
    // Samples 20 s in and after, split in two halves.
    const size_t warm = std::min<size_t>(4, series.size());
    const size_t half = warm + (series.size() - warm) / 2;
    const auto highest = [&](size_t from, size_t to) {
        return from < to ? *std::max_element(series.begin() + long(from), series.begin() + long(to))
                         : 0L;
    };
    const long rssEarly = highest(warm - (warm > 0 ? 1 : 0), half);
    const long rssEnd = highest(half, series.size());
    std::printf("resident size at most %ld KB from 20 s into the load to its middle, at most %ld "
                "KB after; every 5 s:",
                rssEarly, rssEnd);
    for (long kb : series)
        std::printf(" %ld", kb);
    std::printf("\n");
    std::printf("keep-alive /metrics %.0f requests/s; 1,000 connections at once: %d answered, the "
                "last after %.0f ms; 8 header lines of up to 300 MB took %ld KB before they were "
                "cut off; resident size idle %ld KB, at most %ld KB under the floods\n",
                rate, burstAnswered, burstMs, floodedKb, idleKb, floodKb);
    const bool measured = !shots.quiet.empty() && !shots.loaded.empty();
    // Target: at least 2,000 a second (the ratio is the target over the rate).
    reportFigure({"web_keepalive_metrics_rate", rate > 0 ? 2000.0 / rate : 99, 1.0,
                  "2000_requests_per_second", rate, 2000, "requests/s"});
    reportFigure({"web_burst_1000_last_answer", burstAnswered == 1000 ? burstMs / 5000.0 : 99, 1.0,
                  "5000_ms", burstMs, 5000});
    reportFigure({"web_flood_rss_over_idle", double(floodKb - idleKb) / (20 * 1024.0), 1.0,
                  "idle_rss_plus_20MB", double(floodKb), double(idleKb), "KB"});
    // Late by how much more than the same station with no client; baseline: quiet.
    reportFigure({"web_load_shot_lateness", measured ? std::max(0.0, busy - quiet) / 100.0 : 99,
                  1.0, "same_station_no_clients_plus_100ms", busy, quiet});
    // Flat: the second half's highest within 1 % of the first half's.
    reportFigure({"web_load_rss_growth", rssEarly > 0 ? double(rssEnd) / (rssEarly * 1.01) : 99,
                  1.0, "highest_rss_first_half_of_the_load_plus_1pct", double(rssEnd),
                  double(rssEarly), "KB"});
    return 0;
}
