// product_screens: the daily sky products of a few kinds of day, made by the
// station's own products code from physically modelled skies, and copied to
// a folder to be looked at and for the products guide. Each day runs in a
// throw-away profile (settings, state and data folders); nothing is fetched
// and no camera is asked.
//   product_screens OUTPUT_FOLDER [DAY...]
// DAY: full, short, gaps, mask, night (all when none is named).

#include "products/product_files.h"
#include "products/sky_products.h"
#include "settings/module_values.h"
#include "settings/setting_keys.h"
#include "settings/settings_store.h"
#include "sky_model.h"
#include "station/error_log.h"
#include "station/recording_state.h"
#include "station/sun_times.h"
#include "temp_profile.h"
#include "virtual_clock.h"

#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QPainter>
#include <cstdio>
#include <functional>
#include <set>

namespace {

const QDate kDay(2005, 6, 3);

struct Day {
    const char *name;
    QTime start, end;
    int interval;
    bool obstruction = false;
    std::set<int> failed = {}; // minutes of the day without a picture
    // The weather at a minute of the day.
    std::function<camsim::SkyKind(int)> sky = [](int minute) {
        if (minute < 9 * 60)
            return camsim::SkyKind::Clear;
        if (minute < 13 * 60)
            return camsim::SkyKind::Cumulus;
        if (minute < 15 * 60)
            return camsim::SkyKind::Cirrus;
        if (minute < 16 * 60)
            return camsim::SkyKind::Cirrostratus;
        return camsim::SkyKind::Overcast;
    };
};

bool copy(const QString &from, const QString &to)
{
    QFile::remove(to);
    if (QFile::copy(from, to))
        return true;
    std::fprintf(stderr, "product_screens: %s not made\n", qPrintable(from));
    return false;
}

bool run(const Day &d, const QString &out)
{
    TempProfile profile;
    VirtualClock clock;
    ErrorLog log{clock, profile.programDir()};
    ModuleValues values;
    RecordingState rec;
    rec.startTime = d.start;
    rec.endTime = d.end;
    rec.interval = QTime(0, d.interval);
    const QString maskPath = profile.root() + QStringLiteral("/mask.png");
    if (d.obstruction)
        profile.store(keys::MaskFile.section, keys::MaskFile.name, maskPath);
    // Beside the model's trees and building, a mast to the north, up to 30
    // degrees: across the meridian, so that the keogram shows it too.
    const QRect mast(320 - 12, 240 - 226, 24, 76);
    if (d.obstruction) {
        camsim::SkyScene sc;
        sc.obstruction = true;
        // The model's mask: black outside the disc and under its obstructions.
        QImage mask = camsim::renderScene(640, 480, sc).mask;
        for (int y = mast.top(); y <= mast.bottom(); ++y)
            std::fill(mask.scanLine(y) + mast.left(), mask.scanLine(y) + mast.right() + 1, 0);
        if (!mask.save(maskPath, "PNG"))
            return false;
    }
    SettingsStore settings;
    {
        SkyProducts products(ProductsContext{log, settings, values, rec,
                                             [&] { return profile.dataDir(); },
                                             [&] { return profile.programDir(); }});
        // Three clear days first, so that the reference knows the sky.
        for (int learn = 3; learn >= 0; --learn) {
            const QDate day = kDay.addDays(-learn);
            for (int m = d.start.hour() * 60 + d.start.minute();
                 m < d.end.hour() * 60 + d.end.minute(); ++m) {
                if ((m % 60) % d.interval)
                    continue;
                const QDateTime at(day, QTime(m / 60, m % 60));
                if (learn == 0 && d.failed.count(m)) {
                    ledger::Row row;
                    row.minute = m;
                    row.outcome = m % 2 ? QStringLiteral("missed") : QStringLiteral("failed");
                    products.minuteSettled(day, row);
                    continue;
                }
                const SolarPosition sun =
                    solarPositionAt(at, values.Latitude, values.Longitude, values.Tz);
                if (learn > 0 && sun.altitude < kDaylight)
                    continue;
                camsim::SkyScene sc;
                sc.kind = learn > 0 ? camsim::SkyKind::Clear : d.sky(m);
                sc.cover = 0.15 + 0.5 * ((m / 30) % 3) / 2.0;
                sc.sunAltitude = sun.altitude;
                sc.sunAzimuth = sun.azimuth;
                sc.obstruction = d.obstruction;
                sc.townGlow = 0.6;
                sc.moon = true;
                sc.seed = quint32(m + 7 * day.day());
                camsim::SceneTruth truth = camsim::renderScene(640, 480, sc);
                if (d.obstruction)
                    QPainter(&truth.image).fillRect(mast, QColor(40, 38, 36));
                products.pictureFiled(at, truth.image);
            }
            products.flush();
        }
    }
    const QString data = profile.dataDir();
    const QString prefix = out + QLatin1Char('/') + QLatin1String(d.name);
    bool ok = copy(product_files::keogram(data, kDay), prefix + QStringLiteral("_keogram.jpg"));
    // A lossless copy of the keogram, to look at.
    ok = QImage(prefix + QStringLiteral("_keogram.jpg"))
             .save(prefix + QStringLiteral("_keogram.png"), "PNG") &&
         ok;
    ok = copy(product_files::cloudPlot(data, kDay), prefix + QStringLiteral("_cloud.png")) && ok;
    ok = copy(product_files::cloudCsv(data, kDay), prefix + QStringLiteral("_cloud.csv")) && ok;
    for (const QString &line : profile.logMessages())
        std::fprintf(stderr, "%s: %s\n", d.name, qPrintable(line));
    return ok;
}

} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr,
                     "usage: product_screens OUTPUT_FOLDER [full|short|gaps|mask|night...]\n");
        return 2;
    }
    const QString out = QString::fromLocal8Bit(argv[1]);
    QDir().mkpath(out);
    std::set<int> gaps;
    for (int m = 10 * 60; m < 11 * 60; m += 5)
        gaps.insert(m);
    gaps.insert({13 * 60 + 30, 13 * 60 + 35, 15 * 60 + 5});
    const Day days[] = {
        {"full", QTime(0, 0), QTime(23, 59), 5},
        {"short", QTime(9, 10), QTime(10, 40), 1},
        {"gaps", QTime(6, 0), QTime(18, 0), 5, false, gaps},
        {"mask", QTime(4, 30), QTime(19, 30), 5, true},
        {"night", QTime(20, 0), QTime(23, 30), 2},
    };
    std::set<QString> wanted;
    for (int i = 2; i < argc; ++i)
        wanted.insert(QString::fromLocal8Bit(argv[i]));
    bool ok = true;
    for (const Day &d : days)
        if (wanted.empty() || wanted.count(QLatin1String(d.name)))
            ok = run(d, out) && ok;
    return ok ? 0 : 1;
}
