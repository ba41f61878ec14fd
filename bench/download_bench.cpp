// DownloadFile against the curl command-line tool: both fetch the same 3 MB
// picture from the simulated camera over loopback into the same folder. The
// curl figure includes its process start-up; that is the comparison we want
// (a station could shell out to curl instead). Figure: median DownloadFile
// time over median curl time, measured in alternation.

#include "bench_support.h"
#include "camera/camera_http.h"

#include "camera_sim.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

camsim::CameraSim *sim = nullptr;
QString folder;

QString url()
{
    return livePictureUrl(sim->baseUrl());
}

bool runCurl()
{
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char *v : {"http_proxy", "HTTP_PROXY", "all_proxy", "ALL_PROXY"})
        env.remove(QLatin1String(v));
    p.setProcessEnvironment(env);
    p.start(QStringLiteral("curl"), {QStringLiteral("-s"), QStringLiteral("-o"),
                                     folder + QStringLiteral("curl.jpg"), url()});
    return p.waitForFinished(30000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

void BM_DownloadFile(benchmark::State &state)
{
    for (auto _ : state)
        if (!DownloadFile(url(), folder, QStringLiteral("full.jpg")))
            state.SkipWithError("DownloadFile failed");
    state.SetBytesProcessed(int64_t(state.iterations()) *
                            QFileInfo(folder + QStringLiteral("full.jpg")).size());
}
BENCHMARK(BM_DownloadFile)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_CurlCommand(benchmark::State &state)
{
    for (auto _ : state)
        if (!runCurl())
            state.SkipWithError("curl failed");
    state.SetBytesProcessed(int64_t(state.iterations()) *
                            QFileInfo(folder + QStringLiteral("curl.jpg")).size());
}
BENCHMARK(BM_CurlCommand)->Unit(benchmark::kMillisecond)->UseRealTime();

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QTemporaryDir dir;
    folder = dir.path() + QLatin1Char('/');
    camsim::CameraSim camera(camsim::PictureOptions::threeMegabytes());
    if (!camera.start()) {
        std::fprintf(stderr, "camera simulator did not start\n");
        return 1;
    }
    sim = &camera;

    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    std::vector<double> ours, theirs;
    QElapsedTimer t;
    for (int i = 0; i < 21; ++i) {
        t.start();
        const bool a = DownloadFile(url(), folder, QStringLiteral("full.jpg"));
        ours.push_back(double(t.nsecsElapsed()));
        t.start();
        const bool b = runCurl();
        theirs.push_back(double(t.nsecsElapsed()));
        if (!a || !b) {
            std::fprintf(stderr, "a transfer failed\n");
            return 1;
        }
    }
    std::printf("picture %lld bytes; median DownloadFile %.2f ms, curl %.2f ms\n",
                QFileInfo(folder + QStringLiteral("full.jpg")).size(), median(ours) / 1e6,
                median(theirs) / 1e6);
    reportFigure("download_vs_curl", median(ours) / median(theirs), 1.1);
    return 0;
}
