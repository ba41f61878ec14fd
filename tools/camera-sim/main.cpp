// camera-sim: the simulated camera as a program, for the demo and by hand.
//   camera-sim [--port N] [--width W] [--height H] [--quality Q] [--noise A]
//              [--pool K] [--3mb] [--recordings N] [--step SECONDS] [--clouds PERCENT]
//              [--ignore-stdin]
// Prints "PORT <n>" as its first line, then serves on 127.0.0.1 until SIGTERM,
// SIGINT or the end of its standard input (unless --ignore-stdin).
// --recordings N puts N recorded pictures into the recorder, one every
// --step seconds (default 60), the newest at the time of start.
// --clouds serves a known-truth sky with that share of cloud and the sun
// 45 degrees up in the south.

#include "camera_sim.h"

#include <QDateTime>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>
#include <thread>

#ifndef _WIN32
#include <csignal>
#include <pthread.h>
#include <unistd.h>
#endif

namespace {

const char kUsage[] =
    "usage: camera-sim [--port N] [--width W] [--height H] [--quality Q] [--noise A]\n"
    "                  [--pool K] [--3mb] [--recordings N] [--step SECONDS] "
    "[--clouds PERCENT] [--ignore-stdin]\n";

const char kHelp[] =
    "A simulated network camera for the station, on 127.0.0.1 only.\n"
    "Prints \"PORT <n>\" first, then serves /Images/full.jpg, the recorder and its\n"
    "CGI requests until SIGTERM, SIGINT or the end of its standard input.\n"
    "\n"
    "  --port N          listen on port N (default: a free one)\n"
    "  --width W, --height H, --quality Q, --noise A, --pool K\n"
    "                    the pictures it serves: size, JPEG quality, noise, how many\n"
    "                    different ones it cycles through\n"
    "  --3mb             pictures of about 3 MB\n"
    "  --recordings N    N recorded pictures in the recorder, one every --step\n"
    "                    SECONDS (default 60), the newest at the time of start\n"
    "  --clouds PERCENT  a known-truth sky with that share of cloud, the sun 45\n"
    "                    degrees up in the south\n"
    "  --ignore-stdin    keep serving when standard input ends\n"
    "  --help            this text\n";

void usage()
{
    std::fputs(kUsage, stderr);
}

} // namespace

int main(int argc, char **argv)
{
    camsim::PictureOptions picture;
    int port = 0, recordings = 0, step = 60, clouds = -1;
    bool watchStdin = true;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--help" || a == "-h") {
            std::fputs(kUsage, stdout);
            std::fputs(kHelp, stdout);
            return 0;
        }
        auto value = [&](int &out) {
            if (i + 1 >= argc)
                return false;
            char *end = nullptr;
            const long v = std::strtol(argv[++i], &end, 10);
            if (!end || *end)
                return false;
            out = int(v);
            return true;
        };
        bool ok = true;
        if (a == "--port")
            ok = value(port);
        else if (a == "--width")
            ok = value(picture.width);
        else if (a == "--height")
            ok = value(picture.height);
        else if (a == "--quality")
            ok = value(picture.quality);
        else if (a == "--noise")
            ok = value(picture.noise);
        else if (a == "--pool")
            ok = value(picture.pool);
        else if (a == "--recordings")
            ok = value(recordings);
        else if (a == "--step")
            ok = value(step);
        else if (a == "--clouds")
            ok = value(clouds) && clouds >= 0 && clouds <= 100;
        else if (a == "--3mb")
            picture = camsim::PictureOptions::threeMegabytes();
        else if (a == "--ignore-stdin")
            watchStdin = false;
        else
            ok = false;
        if (!ok || port < 0 || port > 65535) {
            usage();
            return 2;
        }
    }

#ifndef _WIN32
    // Signals are taken by sigwait below; the server threads never see them.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
#endif

    camsim::CameraSim sim(picture);
    if (clouds >= 0) {
        camsim::TruthSky sky;
        sky.cloudCover = clouds / 100.0;
        sim.setTruthSky(sky);
    }
    if (recordings > 0) {
        const QDateTime now = QDateTime::currentDateTime();
        const QDateTime newest = now.addMSecs(-now.time().msec());
        sim.addRecordingSpan(newest.addSecs(-qint64(step) * (recordings - 1)), newest, step);
    }
    if (!sim.start(port)) {
        std::fprintf(stderr, "camera-sim: cannot listen on 127.0.0.1:%d\n", port);
        return 1;
    }
    std::printf("PORT %d\n", sim.port());
    std::fflush(stdout);

#ifndef _WIN32
    if (watchStdin) {
        std::thread([] {
            char buf[256];
            while (::read(STDIN_FILENO, buf, sizeof buf) > 0) {
            }
            ::kill(::getpid(), SIGTERM);
        }).detach();
    }
    int sig = 0;
    sigwait(&stopSignals, &sig);
#else
    std::string line;
    while (std::getline(std::cin, line)) {
    }
#endif
    sim.stop();
    return 0;
}
