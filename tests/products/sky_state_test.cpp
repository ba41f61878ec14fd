// What the sky products keep between runs in the station's state folder (the
// sky disc, the clear-sky reference), the daily check of the disc, and the
// obstruction mask, on physically modelled skies through SkyProducts itself.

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

#include <QBuffer>
#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <gtest/gtest.h>

namespace {

QByteArray contentOf(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

class SkyState : public ::testing::Test {
protected:
    SkyState()
    {
        rec.startTime = QTime(0, 0);
        rec.endTime = QTime(23, 59);
        rec.interval = QTime(0, 1);
    }

    std::unique_ptr<SkyProducts> products()
    {
        settings = std::make_unique<SettingsStore>();
        return std::make_unique<SkyProducts>(
            ProductsContext{log, *settings, values, rec, [this] { return profile.dataDir(); },
                            [this] { return profile.programDir(); }});
    }

    // The sky at this moment at the default site, as the camera sees it.
    camsim::SceneTruth sky(const QDateTime &at, camsim::SkyKind kind, QPointF offset = {})
    {
        const SolarPosition sun = solarPositionAt(at, values.Latitude, values.Longitude, values.Tz);
        camsim::SkyScene sc;
        sc.kind = kind;
        sc.cover = 0.3;
        sc.sunAltitude = sun.altitude;
        sc.sunAzimuth = sun.azimuth;
        sc.townGlow = 1;
        sc.discOffset = offset;
        sc.discScale = 0.4;
        sc.seed = quint32(at.time().msecsSinceStartOfDay() / 60000 + at.date().day());
        return camsim::renderScene(320, 320, sc);
    }

    // A clear sky with its north, the rows above 150, under an overcast.
    QImage northUnderCloud(const QDateTime &at)
    {
        QImage picture = sky(at, camsim::SkyKind::Clear).image;
        const QImage overcast = sky(at, camsim::SkyKind::Overcast).image;
        for (int y = 0; y < 150; ++y)
            for (int x = 0; x < 320; ++x)
                picture.setPixel(x, y, overcast.pixel(x, y));
        return picture;
    }

    QString logText() const
    {
        return QString::fromUtf8(contentOf(profile.programDir() + "/ERROR.LOG"));
    }

    TempProfile profile;
    VirtualClock clock;
    ErrorLog log{clock, profile.programDir()};
    std::unique_ptr<SettingsStore> settings;
    ModuleValues values;
    RecordingState rec;
};

TEST_F(SkyState, TheDiscIsFoundByDayCheckedEachDayAndKept)
{
    const QDate day(2005, 6, 3);
    {
        auto p = products();
        // A night with a town's glow on one side: no disc is taken from it.
        p->pictureFiled(QDateTime(day, QTime(0, 30)),
                        sky(QDateTime(day, QTime(0, 30)), camsim::SkyKind::Clear).image);
        EXPECT_FALSE(p->disc().valid());
        const camsim::SceneTruth t = sky(QDateTime(day, QTime(9, 0)), camsim::SkyKind::Cumulus);
        p->pictureFiled(QDateTime(day, QTime(9, 0)), t.image);
        ASSERT_TRUE(p->disc().valid());
        EXPECT_NEAR(p->disc().cx, t.centre.x(), 0.02 * t.radius);
        EXPECT_NEAR(p->disc().radius, t.radius, 0.02 * t.radius);
    }
    EXPECT_FALSE(contentOf(profile.programDir() + "/products/sky_disc.txt").isEmpty());

    // The next day the camera's picture has moved by a tenth of its width:
    // refused and said, the kept disc stays.
    auto p = products();
    const QDate next = day.addDays(1);
    p->pictureFiled(QDateTime(next, QTime(0, 30)),
                    sky(QDateTime(next, QTime(0, 30)), camsim::SkyKind::Clear).image);
    ASSERT_TRUE(p->disc().valid()); // from the state folder, at night
    const SkyDisc kept = p->disc();
    const camsim::SceneTruth moved =
        sky(QDateTime(next, QTime(9, 0)), camsim::SkyKind::Cumulus, QPointF(24, 0));
    p->pictureFiled(QDateTime(next, QTime(9, 0)), moved.image);
    EXPECT_DOUBLE_EQ(p->disc().cx, kept.cx);
    EXPECT_TRUE(logText().contains("sky disc refused")) << logText().toStdString();
    // Found the same way the day after: the camera has moved, and the
    // station follows.
    const QDate third = next.addDays(1);
    p->pictureFiled(
        QDateTime(third, QTime(9, 0)),
        sky(QDateTime(third, QTime(9, 0)), camsim::SkyKind::Cumulus, QPointF(24, 0)).image);
    EXPECT_NEAR(p->disc().cx, moved.centre.x(), 0.02 * moved.radius);
    EXPECT_TRUE(logText().contains("sky disc moved")) << logText().toStdString();
}

TEST_F(SkyState, ARestartReadsItsFirstSkyAsOneThatMadeNothingBeforehand)
{
    // What a restarted station makes before its first shot (from the kept
    // disc) leaves that shot's reading as it would be made on the shot.
    const QDate day(2005, 6, 3);
    {
        auto p = products();
        p->pictureFiled(QDateTime(day, QTime(9, 0)),
                        sky(QDateTime(day, QTime(9, 0)), camsim::SkyKind::Cumulus).image);
        ASSERT_TRUE(p->disc().valid());
    }
    const QDate next = day.addDays(1);
    for (const QTime at : {QTime(9, 0), QTime(0, 30)}) {
        auto prepared = products();
        QCoreApplication::processEvents(); // the station starting up
        SkyProducts onTheShot(ProductsContext{log, *settings, values, rec,
                                              [this] { return profile.dataDir(); },
                                              [this] { return profile.programDir(); }});
        const QDateTime due(next, at);
        const QImage picture = sky(due, camsim::SkyKind::Cumulus).image;
        const double cloud = prepared->pictureFiled(due, picture);
        EXPECT_EQ(cloud, onTheShot.pictureFiled(due, picture)) << at.toString().toStdString();
        EXPECT_EQ(prepared->skyOf(due), onTheShot.skyOf(due));
        EXPECT_DOUBLE_EQ(prepared->disc().cx, onTheShot.disc().cx);
        EXPECT_DOUBLE_EQ(prepared->disc().radius, onTheShot.disc().radius);
        if (at == QTime(9, 0)) {
            EXPECT_GE(cloud, 0);
        }
    }
}

TEST_F(SkyState, WithNoStateFolderTheDiscIsFoundAndNothingIsKept)
{
    settings = std::make_unique<SettingsStore>();
    SkyProducts p(ProductsContext{log, *settings, values, rec, [this] { return profile.dataDir(); }});
    const QDate day(2005, 6, 3);
    for (const QTime at : {QTime(9, 0), QTime(9, 1)}) {
        const camsim::SceneTruth t = sky(QDateTime(day, at), camsim::SkyKind::Cumulus);
        EXPECT_GE(p.pictureFiled(QDateTime(day, at), t.image), 0);
    }
    EXPECT_TRUE(p.disc().valid());
    EXPECT_FALSE(QFileInfo::exists(profile.programDir() + "/products/sky_disc.txt"));
}

TEST_F(SkyState, TheClearSkyReferenceIsLearntKeptAndUsed)
{
    const QDate day(2005, 6, 3);
    {
        auto p = products();
        for (int minute = 8 * 60; minute <= 12 * 60; minute += 20) {
            const QDateTime at(day, QTime(minute / 60, minute % 60));
            p->pictureFiled(at, sky(at, camsim::SkyKind::Clear).image);
            // Until it knows the sky, the fixed ratio decides, and says so.
            if (minute == 8 * 60) {
                EXPECT_EQ(p->skyOf(at).quality, "no reference");
            }
        }
    }
    const QByteArray table = contentOf(profile.programDir() + "/products/clear_sky.csv");
    ASSERT_TRUE(table.startsWith("band,gamma,elevation,ratio,minutes\n"));
    ASSERT_TRUE(ClearSkyReference::parse(table));

    // Another run, the next day: a clear sky reads clear by the reference.
    auto p = products();
    const QDateTime at(day.addDays(1), QTime(10, 10));
    const double cover = p->pictureFiled(at, sky(at, camsim::SkyKind::Clear).image);
    EXPECT_EQ(p->skyOf(at).quality, "ok");
    EXPECT_GE(cover, 0);
    EXPECT_LT(cover, 5);
    EXPECT_GE(p->skyOf(at).thin, 0);
    EXPECT_EQ(p->skyOf(at).oktas, oktasOf(cover));
}

TEST_F(SkyState, AMaskThatIsNoPngOrNotThePicturesSizeIsNotUsed)
{
    struct Case {
        QByteArray bytes;
        const char *why;
    } cases[] = {
        {"not a picture", "not a PNG"},
        {[] {
             QImage small(10, 10, QImage::Format_Grayscale8);
             small.fill(255);
             QByteArray png;
             QBuffer b(&png);
             b.open(QIODevice::WriteOnly);
             small.save(&b, "PNG");
             return png;
         }(),
         "10x10, the pictures are 320x320"},
    };
    const QDate day(2005, 6, 3);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.why);
        const QString path = profile.root() + "/mask.png";
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(c.bytes);
        f.close();
        profile.store(keys::MaskFile.section, keys::MaskFile.name, path);
        auto p = products();
        const QDateTime at(day, QTime(9, 0));
        EXPECT_GE(p->pictureFiled(at, sky(at, camsim::SkyKind::Cumulus).image), 0);
        EXPECT_TRUE(logText().contains(path + "] mask not used: " + c.why))
            << logText().toStdString();
    }
}

TEST_F(SkyState, TheMaskTakesTheSkyItCoversOutOfTheCount)
{
    // A mask that leaves only the southern half: the cover of an overcast
    // stays whole, and a north half of cloud is not seen.
    const QDateTime at(QDate(2005, 6, 3), QTime(9, 0));
    QImage mask(320, 320, QImage::Format_Grayscale8);
    mask.fill(0);
    for (int y = 160; y < 320; ++y)
        std::fill(mask.scanLine(y), mask.scanLine(y) + 320, 255);
    const QString path = profile.root() + "/mask.png";
    ASSERT_TRUE(mask.save(path, "PNG"));
    const QImage picture = northUnderCloud(at);
    const double unmasked = products()->pictureFiled(at, picture);
    profile.store(keys::MaskFile.section, keys::MaskFile.name, path);
    auto p = products();
    const double masked = p->pictureFiled(at, picture);
    EXPECT_GE(masked, 0);
    EXPECT_LT(masked, unmasked - 15);
    EXPECT_FALSE(logText().contains("mask not used")) << logText().toStdString();

    // Drawn on the products: the keogram's northern rows, and the north of
    // the chart beside the plot, darkened.
    EXPECT_NEAR(double(p->keogram().masked().count()), 180, 4);
    EXPECT_TRUE(p->keogram().masked().test(10));
    EXPECT_FALSE(p->keogram().masked().test(300));
    p->flush();
    const QImage plot(product_files::cloudPlot(profile.dataDir(), at.date()));
    ASSERT_EQ(plot.size(), QSize(CloudPlot::kWidth, CloudPlot::kHeight));
    auto grey = [&](double altitude, double azimuth) {
        const QPointF at = QPointF(CloudPlot::kChartAt) + SkyChart::chartPoint(altitude, azimuth);
        return qGray(plot.pixel(at.toPoint()));
    };
    EXPECT_LT(grey(45, 0) * 2, grey(45, 180));
}

TEST_F(SkyState, AMaskSetOrChangedWhileTheStationRunsCountsFromItsNextPicture)
{
    // The north under cloud; a mask that leaves the south, then one that
    // leaves all of it, then none.
    const QDate day(2005, 6, 3);
    auto saveMask = [&](int firstSkyRow) {
        QImage mask(320, 320, QImage::Format_Grayscale8);
        mask.fill(0);
        for (int y = firstSkyRow; y < 320; ++y)
            std::fill(mask.scanLine(y), mask.scanLine(y) + 320, 255);
        ASSERT_TRUE(mask.save(profile.root() + "/mask.png", "PNG"));
    };
    auto p = products();
    const QDateTime first(day, QTime(9, 0));
    const double unmasked = p->pictureFiled(first, northUnderCloud(first));
    ASSERT_GE(unmasked, 20);

    // Set in the settings: from the next day's first picture.
    saveMask(160);
    profile.store(keys::MaskFile.section, keys::MaskFile.name, profile.root() + "/mask.png");
    const QDateTime next(day.addDays(1), QTime(9, 0));
    const double masked = p->pictureFiled(next, northUnderCloud(next));
    EXPECT_LT(masked, unmasked - 30);

    // The file mended in place: from the next picture on.
    saveMask(0);
    QFile mask(profile.root() + "/mask.png");
    ASSERT_TRUE(mask.open(QIODevice::ReadWrite));
    ASSERT_TRUE(mask.setFileTime(QDateTime::currentDateTime().addSecs(5),
                                 QFileDevice::FileModificationTime));
    mask.close();
    const QDateTime later = next.addSecs(60);
    EXPECT_GT(p->pictureFiled(later, northUnderCloud(later)), masked + 15);

    // The setting taken away: the next day counts the whole sky.
    saveMask(160);
    profile.store(keys::MaskFile.section, keys::MaskFile.name, QString());
    const QDateTime third(day.addDays(2), QTime(9, 0));
    EXPECT_GT(p->pictureFiled(third, northUnderCloud(third)), masked + 15);
    EXPECT_FALSE(logText().contains("mask not used")) << logText().toStdString();
}

// How the station reads modelled skies once it has lived through a few
// clear days and learnt its reference from them, as it would: each case
// is a morning of four pictures a quarter of an hour apart, the last one
// scored.
struct SkyCase {
    const char *name;
    camsim::SkyKind kind;
    double aerosol;
    double dirt;
    int raindrops;
    int hour;            // of the morning scored
    double least, most;  // the cover read, percent; both < 0: none at all
    const char *quality; // of the last picture
    int size = 320;      // of the morning's pictures: the sun's glare is a few pixels across
};
void PrintTo(const SkyCase &c, std::ostream *os)
{
    *os << c.name;
}

class SkyReadings : public SkyState, public ::testing::WithParamInterface<SkyCase> {};

TEST_P(SkyReadings, FollowTheSkyAndFlagWhatTheyCannotTrust)
{
    const SkyCase &c = GetParam();
    auto p = products();
    auto picture = [&](const QDateTime &at, camsim::SkyKind kind, double aerosol, double dirt,
                       int raindrops, int size) {
        const SolarPosition sun = solarPositionAt(at, values.Latitude, values.Longitude, values.Tz);
        camsim::SkyScene sc;
        sc.kind = kind;
        sc.cover = 0.3;
        sc.aerosol = aerosol;
        sc.dirt = dirt;
        sc.raindrops = raindrops;
        sc.domeSeed = 7; // the same dome all morning
        sc.sunAltitude = sun.altitude;
        sc.sunAzimuth = sun.azimuth;
        sc.townGlow = 1;
        sc.moon = true;
        sc.seed = quint32(at.time().msecsSinceStartOfDay() / 60000 + at.date().day());
        return camsim::renderScene(size, size, sc).image;
    };
    // Two clear days in ordinary air, a picture every hour.
    const QDate day(2005, 6, 3);
    for (int d = 0; d < 2; ++d)
        for (int minute = 7 * 60 + 20 * d; minute <= 17 * 60; minute += 60) {
            const QDateTime at(day.addDays(d), QTime(minute / 60, minute % 60));
            p->pictureFiled(at, picture(at, camsim::SkyKind::Clear, 0.12, 0, 0, 320));
        }
    double cover = 0;
    QDateTime at;
    for (int k = 0; k < 4; ++k) {
        at = QDateTime(day.addDays(2), QTime(c.hour, 15 * k));
        cover = p->pictureFiled(at, picture(at, c.kind, c.aerosol, c.dirt, c.raindrops, c.size));
    }
    const ledger::SkyFields sky = p->skyOf(at);
    EXPECT_EQ(sky.quality, c.quality);
    if (c.most < 0) {
        EXPECT_LT(cover, 0);
        EXPECT_LT(sky.oktas, 0);
        return;
    }
    EXPECT_GE(cover, c.least);
    EXPECT_LE(cover, c.most);
    EXPECT_EQ(sky.oktas, oktasOf(cover));
}

INSTANTIATE_TEST_SUITE_P(
    Table, SkyReadings,
    ::testing::Values(
        SkyCase{"clear", camsim::SkyKind::Clear, 0.1, 0, 0, 10, 0, 3, "ok"},
        SkyCase{"hazy", camsim::SkyKind::Clear, 0.4, 0, 0, 10, 0, 8, "ok"},
        SkyCase{"veil", camsim::SkyKind::Cirrostratus, 0.1, 0, 0, 10, 90, 100, "ok"},
        SkyCase{"overcast", camsim::SkyKind::Overcast, 0.15, 0, 0, 10, 95, 100, "ok"},
        SkyCase{"night", camsim::SkyKind::Clear, 0.1, 0, 0, 1, -1, -1, "night"},
        SkyCase{"dirty dome", camsim::SkyKind::Clear, 0.1, 0.3, 0, 8, 0, 100, "dome", 640},
        SkyCase{"raindrops", camsim::SkyKind::Clear, 0.1, 0, 200, 9, 0, 100, "dome", 960}),
    [](const auto &info) { return std::to_string(info.index); });

} // namespace
