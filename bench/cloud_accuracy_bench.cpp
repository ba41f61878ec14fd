// Cloud cover against known truth: the station's products code, as the
// recording loop drives it, on physically modelled skies (tools/camera-sim
// sky_model: clear and hazy air, cumulus, cirrus, cirrostratus, overcast,
// twilight, night with stars, moon and town glow, raindrops, a dirty dome,
// the dome the same all day),
// on a 1920 x 1920 disc and a 2592 x 1944 one. The sun stands where the
// site's sun stands at each minute. Each station first lives through a few
// clear days (it learns its clear-sky reference from them as it would), then
// through days of each kind of weather, scored. Against the textbook count,
// red/blue at or above 0.6, on the same pictures and the same counted sky.
//
// Prints the mean absolute error per class and overall (and over the
// minutes the station did not flag `dome`), the share of
// daytime minutes within one okta, whether night and twilight were ever
// given a cover, and the product work per shot (the measures and the files
// written after them), the first shot of each day included.
//
// Run on two cores: taskset -c 0,1 cloud_accuracy_bench [--quick] [--dump DIR]
// [--only CLASS,...]
// (--profile prints the generator's clear-sky red/blue along the sun's
// vertical, to hold against published sky colours; CLOUD_DEBUG=1 prints
// every scored minute and every shot over 8 ms.)

#include "bench_support.h"

#include "products/cloud_cover.h"
#include "products/sky_products.h"
#include "settings/module_values.h"
#include "settings/setting_keys.h"
#include "settings/settings_store.h"
#include "sky_model.h"
#include "sky_picture.h"
#include "station/error_log.h"
#include "station/recording_state.h"
#include "station/sun_times.h"
#include "store/imaging.h"
#include "virtual_clock.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QTemporaryDir>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace {

using camsim::SkyKind;

struct Weather {
    std::string name;
    SkyKind kind;
    double aerosol, cover, depth;
    int raindrops;
    double dirt;
};

// The scored days, one kind of weather each.
const std::vector<Weather> &scoredDays()
{
    static const std::vector<Weather> days = {
        {"clear", SkyKind::Clear, 0.07, 0, 1, 0, 0},
        {"clear", SkyKind::Clear, 0.15, 0, 1, 0, 0},
        {"hazy", SkyKind::Clear, 0.4, 0, 1, 0, 0},
        {"cumulus", SkyKind::Cumulus, 0.1, 0.08, 1, 0, 0},
        {"cumulus", SkyKind::Cumulus, 0.12, 0.35, 1, 0, 0},
        {"cumulus", SkyKind::Cumulus, 0.1, 0.7, 1, 0, 0},
        {"cirrus", SkyKind::Cirrus, 0.1, 0.3, 1, 0, 0},
        {"cirrostratus", SkyKind::Cirrostratus, 0.1, 1, 1, 0, 0},
        {"overcast", SkyKind::Overcast, 0.15, 1, 1, 0, 0},
        {"raindrops", SkyKind::Cumulus, 0.15, 0.5, 1.5, 60, 0},
        {"dirty dome", SkyKind::Cumulus, 0.1, 0.25, 1, 0, 0.25},
    };
    return days;
}

struct Score {
    double station = 0, baseline = 0;
    int n = 0, withinOkta = 0, baselineWithinOkta = 0;
    // The minutes the station flagged `dome`, and the error of the others.
    int flagged = 0;
    double unflagged = 0;
    void add(double truth, double got, double base, bool dome)
    {
        station += std::fabs(got - truth);
        baseline += std::fabs(base - truth);
        withinOkta += std::abs(oktasOf(got) - oktasOf(truth)) <= 1;
        baselineWithinOkta += std::abs(oktasOf(base) - oktasOf(truth)) <= 1;
        ++n;
        flagged += dome;
        if (!dome)
            unflagged += std::fabs(got - truth);
    }
    void add(const Score &o)
    {
        station += o.station;
        baseline += o.baseline;
        n += o.n;
        withinOkta += o.withinOkta;
        baselineWithinOkta += o.baselineWithinOkta;
        flagged += o.flagged;
        unflagged += o.unflagged;
    }
    double unflaggedMae() const { return n > flagged ? unflagged / (n - flagged) : 0; }
};

struct Station {
    int width, height;
    QPointF discOffset;
    double north;
    bool mirrored;
};

struct Run {
    std::map<std::string, Score> byClass;
    Score day;
    int nightGiven = 0, nightShots = 0, twilightGiven = 0, twilightShots = 0;
    int missingDay = 0;
    std::vector<double> ms;
    std::vector<double> firstMs;
    double passMs = 0; // the slowest pass before a shot (a day finished)
};

// --only CLASS[,CLASS]: the scored days of these classes only (the clear
// days before them are lived all the same).
QString onlyClass;

void simulate(const Station &st, bool quick, const QString &dump, Run &run)
{
    QTemporaryDir dir;
    const QString data = dir.path() + "/data", state = dir.path() + "/state";
    QDir().mkpath(data);
    QDir().mkpath(state);
    VirtualClock clock;
    ErrorLog log(clock, state);
    SettingsStore settings;
    // The camera's turn, as its keeper would set it.
    settings.write(keys::NorthAngle, QString::number(st.north));
    settings.write(keys::Mirrored, st.mirrored ? QStringLiteral("1") : QStringLiteral("0"));
    ModuleValues values; // the default site and zone
    RecordingState rec;
    rec.startTime = QTime(0, 0);
    rec.endTime = QTime(23, 59);
    rec.interval = QTime(0, 1);
    SkyProducts products(
        {log, settings, values, rec, [data] { return data; }, [state] { return state; }});

    const int step = quick ? 60 : 30; // minutes between shots
    QDate date(2005, 6, 1);
    int shot = 0;
    auto live = [&](const Weather &w, bool scored) {
        for (int minute = 0; minute < 24 * 60; minute += step, ++shot) {
            const QDateTime due(date, QTime(minute / 60, minute % 60));
            const SolarPosition sun =
                solarPositionAt(due, values.Latitude, values.Longitude, values.Tz);
            // Night is the same whatever the weather; a few are enough.
            if (sun.altitude < -6 && minute % (quick ? 360 : 180) != 0)
                continue;
            camsim::SkyScene sc;
            sc.kind = w.kind;
            sc.aerosol = w.aerosol;
            sc.cover = w.cover;
            sc.cloudDepth = w.depth;
            sc.raindrops = w.raindrops;
            sc.dirt = w.dirt;
            // The day's dome: its dust and drops stay put from minute to minute.
            sc.domeSeed = quint32(date.toJulianDay() * 7 + st.width);
            sc.sunAltitude = sun.altitude;
            sc.sunAzimuth = sun.azimuth;
            sc.northAngle = st.north;
            sc.mirrored = st.mirrored;
            sc.discOffset = st.discOffset;
            sc.moon = shot % 2 == 0;
            sc.moonAltitude = 35;
            sc.moonAzimuth = 140;
            sc.townGlow = 0.6;
            sc.seed = quint32(shot * 31 + st.width);
            const camsim::SceneTruth t = camsim::renderScene(st.width, st.height, sc);
            // Through the camera's JPEG, as the station gets it.
            const imaging::Decoded d = imaging::decodePicture(camsim::encodeJpeg(t.image, 90));
            if (!dump.isEmpty() && scored && (minute / step) % 8 == 3)
                d.image.save(dump + QStringLiteral("/%1_%2_%3.jpg")
                                        .arg(st.width)
                                        .arg(QString::fromStdString(w.name).replace(' ', '_'))
                                        .arg(minute, 4, 10, QLatin1Char('0')),
                             "JPEG", 85);
            // The loop's passes before the shot; a day left behind is
            // finished there, not in the shot.
            QElapsedTimer pass;
            pass.start();
            products.passAt(due, true);
            run.passMs = std::max(run.passMs, pass.nsecsElapsed() / 1e6);
            QElapsedTimer timer;
            timer.start();
            const bool first = minute == 0;
            const double got = products.pictureFiled(due, d.image);
            const double measureMs = timer.nsecsElapsed() / 1e6;
            // The files, as the loop's events write them after the shot.
            QCoreApplication::processEvents();
            const double ms = timer.nsecsElapsed() / 1e6;
            if (qEnvironmentVariableIsSet("CLOUD_DEBUG") && ms > 8)
                std::printf("slow shot %s %02d:%02d alt %.1f: measure %.2f ms, files %.2f ms\n",
                            w.name.c_str(), minute / 60, minute % 60, sun.altitude, measureMs,
                            ms - measureMs);
            run.ms.push_back(ms);
            if (first)
                run.firstMs.push_back(ms);
            if (!scored)
                continue;
            if (sun.altitude < kNight) {
                ++run.nightShots;
                run.nightGiven += got >= 0;
            } else if (sun.altitude < kDaylight) {
                ++run.twilightShots;
                run.twilightGiven += got >= 0;
            } else if (got < 0) {
                ++run.missingDay;
            } else {
                const SkyDisc disc = products.disc();
                const double base =
                    measureFixedRatio(d.image, disc, {st.north, st.mirrored}, sun, CoverSettings{})
                        .cloud;
                const bool dome = products.skyOf(due).quality == QLatin1String("dome");
                run.byClass[w.name].add(t.cloudPercent, got, base, dome);
                if (qEnvironmentVariableIsSet("CLOUD_DEBUG")) {
                    const CoverResult f = measureFixedRatio(d.image, disc, {st.north, st.mirrored},
                                                            sun, CoverSettings{});
                    std::printf("%-12s alt %5.1f truth %5.1f got %5.1f base %5.1f texture %.4f "
                                "bluest %.3f %s\n",
                                w.name.c_str(), sun.altitude, t.cloudPercent, got, base, f.texture,
                                f.bluest, products.skyOf(due).quality.toUtf8().constData());
                }
                run.day.add(t.cloudPercent, got, base, dome);
            }
        }
        date = date.addDays(1);
    };
    // A few clear days before the scored ones: the station has been running.
    for (double aerosol : quick ? std::vector<double>{0.1} : std::vector<double>{0.06, 0.12, 0.2})
        live({"warm-up", SkyKind::Clear, aerosol, 0, 1, 0, 0}, false);
    for (const Weather &w : scoredDays())
        if (onlyClass.isEmpty() || onlyClass.split(',').contains(QString::fromStdString(w.name)))
            live(w, true);
    products.flush();
    // The last days' keograms and plots, to look at.
    if (!dump.isEmpty())
        for (const QFileInfo &f : QDir(data + "/products").entryInfoList({"*.jpg", "*.png"}))
            QFile::copy(f.filePath(), dump + QStringLiteral("/%1_").arg(st.width) + f.fileName());
}

} // namespace

int main(int argc, char **argv)
{
    QGuiApplication app(argc, argv); // fonts for the plot's axes
    bool quick = false;
    QString dump;
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--quick"))
            quick = true;
        else if (!std::strcmp(argv[i], "--only") && i + 1 < argc)
            onlyClass = QString::fromLocal8Bit(argv[++i]);
        else if (!std::strcmp(argv[i], "--dump") && i + 1 < argc)
            dump = QString::fromLocal8Bit(argv[++i]);
    }
    if (!dump.isEmpty())
        QDir().mkpath(dump);
    if (argc > 1 && !std::strcmp(argv[1], "--profile")) {
        // The generator's clear sky: red/blue along the sun's vertical.
        for (double aerosol : {0.05, 0.1, 0.2, 0.4})
            for (double alt : {10.0, 30.0, 60.0}) {
                camsim::SkyScene sc;
                sc.sunAltitude = alt;
                sc.sunAzimuth = 180;
                sc.aerosol = aerosol;
                const camsim::SceneTruth t = camsim::renderScene(480, 480, sc);
                std::printf("aerosol %.2f sun %2.0f:", aerosol, alt);
                // From the northern horizon over the zenith to the southern one.
                for (double e : {5.0, 15.0, 30.0, 60.0, 90.0, -60.0, -30.0, -15.0, -5.0}) {
                    const double rho = t.radius * (90 - std::fabs(e)) / 90;
                    const QRgb v =
                        t.image.pixel(int(t.centre.x()), int(t.centre.y() + (e < 0 ? rho : -rho)));
                    std::printf(" %5.2f(%3d)", qRed(v) / double(std::max(1, qBlue(v))), qBlue(v));
                }
                std::printf("\n");
            }
        return 0;
    }
    const std::vector<Station> stations = {
        {1920, 1920, {0, 0}, 0, false},
        {2592, 1944, {14, -9}, 30, false},
    };
    Run all;
    for (const Station &st : stations) {
        Run run;
        simulate(st, quick, dump, run);
        std::printf("station %dx%d: %d daytime minutes scored\n", st.width, st.height, run.day.n);
        for (const auto &[name, s] : run.byClass) {
            std::printf("  %-13s n=%3d  MAE station %5.2f  fixed 0.6 %5.2f  within 1 okta %3.0f %%  "
                        "dome %3d\n",
                        name.c_str(), s.n, s.station / s.n, s.baseline / s.n,
                        100.0 * s.withinOkta / s.n, s.flagged);
            all.byClass[name].add(s);
        }
        all.day.add(run.day);
        all.nightGiven += run.nightGiven;
        all.nightShots += run.nightShots;
        all.twilightGiven += run.twilightGiven;
        all.twilightShots += run.twilightShots;
        all.missingDay += run.missingDay;
        all.ms.insert(all.ms.end(), run.ms.begin(), run.ms.end());
        all.firstMs.insert(all.firstMs.end(), run.firstMs.begin(), run.firstMs.end());
        std::printf("  per shot: median %.2f ms, max %.2f ms; first of the day max %.2f ms; "
                    "finishing a day at midnight %.2f ms\n",
                    median(run.ms), *std::max_element(run.ms.begin(), run.ms.end()),
                    *std::max_element(run.firstMs.begin(), run.firstMs.end()), run.passMs);
    }
    std::printf("all stations:\n");
    for (const auto &[name, s] : all.byClass)
        std::printf("  %-13s n=%3d  MAE station %5.2f  fixed 0.6 %5.2f  within 1 okta %3.0f %% "
                    "(fixed %3.0f %%)  dome %3d, MAE of the others %5.2f\n",
                    name.c_str(), s.n, s.station / s.n, s.baseline / s.n,
                    100.0 * s.withinOkta / s.n, 100.0 * s.baselineWithinOkta / s.n, s.flagged,
                    s.unflaggedMae());
    const Score &d = all.day;
    std::printf("  daytime       n=%3d  MAE station %5.2f  fixed 0.6 %5.2f  within 1 okta %3.0f %% "
                "(fixed %3.0f %%)  dome %3d, MAE of the others %5.2f\n",
                d.n, d.station / d.n, d.baseline / d.n, 100.0 * d.withinOkta / d.n,
                100.0 * d.baselineWithinOkta / d.n, d.flagged, d.unflaggedMae());
    std::printf("  night given a cover %d of %d, twilight %d of %d; daytime without one %d\n",
                all.nightGiven, all.nightShots, all.twilightGiven, all.twilightShots,
                all.missingDay);
    auto mae = [&](const char *name) {
        const Score &s = all.byClass[name];
        return s.n ? s.station / s.n : 0;
    };
    auto baseMae = [&](const char *name) {
        const Score &s = all.byClass[name];
        return s.n ? s.baseline / s.n : 0;
    };
    reportFigure({"cloud_mae_daytime", d.station / d.n / 4, 1, "fixed_ratio_0.6", d.station / d.n,
                  d.baseline / d.n, "points"});
    // The same minutes less those flagged `dome`: a reference, the target
    // is on all of them.
    reportFigure({"cloud_mae_daytime_not_flagged", d.unflaggedMae() / 4, 0, "fixed_ratio_0.6",
                  d.unflaggedMae(), d.baseline / d.n, "points"});
    auto classFigure = [&](const char *figure, const char *name) {
        const Score &s = all.byClass[name];
        const double got = s.n ? s.station / s.n : 0, base = s.n ? s.baseline / s.n : 0;
        reportFigure({figure, base > 0 ? got / base : 0, 0, "fixed_ratio_0.6", got, base,
                      "points"});
    };
    classFigure("cloud_mae_hazy", "hazy");
    classFigure("cloud_mae_cirrus", "cirrus");
    classFigure("cloud_mae_cirrostratus", "cirrostratus");
    classFigure("cloud_mae_overcast", "overcast");
    classFigure("cloud_mae_raindrops", "raindrops");
    classFigure("cloud_mae_dirty_dome", "dirty dome");
    const Score &dirty = all.byClass["dirty dome"];
    reportFigure({"cloud_dome_flagged_dirty", dirty.n ? double(dirty.flagged) / dirty.n : 0, 0,
                  "dirty_dome_minutes", double(dirty.flagged), double(dirty.n), "minutes"});
    const Score &wet = all.byClass["raindrops"];
    reportFigure({"cloud_dome_flagged_wet", wet.n ? double(wet.flagged) / wet.n : 0, 0,
                  "raindrop_minutes", double(wet.flagged), double(wet.n), "minutes"});
    reportFigure({"cloud_dome_flagged_clean", double(d.flagged - all.byClass["dirty dome"].flagged -
                                                     all.byClass["raindrops"].flagged),
                  0, "none", double(d.flagged - all.byClass["dirty dome"].flagged -
                                    all.byClass["raindrops"].flagged),
                  double(d.n - all.byClass["dirty dome"].n - all.byClass["raindrops"].n), "minutes"});
    reportFigure({"cloud_mae_clear", mae("clear") / 3, 1, "fixed_ratio_0.6", mae("clear"),
                  baseMae("clear"), "points"});
    reportFigure({"cloud_mae_cumulus", mae("cumulus") / 3, 1, "fixed_ratio_0.6", mae("cumulus"),
                  baseMae("cumulus"), "points"});
    const double share = 100.0 * d.withinOkta / d.n;
    reportFigure({"cloud_within_one_okta", 90 / std::max(share, 1e-9), 1, "fixed_ratio_0.6", share,
                  100.0 * d.baselineWithinOkta / d.n, "percent"});
    reportFigure({"cloud_night_twilight_given", double(all.nightGiven + all.twilightGiven), 0,
                  "none", double(all.nightGiven + all.twilightGiven),
                  double(all.nightShots + all.twilightShots), "minutes"});
    const double worst = *std::max_element(all.ms.begin(), all.ms.end());
    reportFigure({"cloud_products_per_shot_max", worst / 10, 1, "budget_10ms", worst, 10, "ms"});
    return 0;
}
