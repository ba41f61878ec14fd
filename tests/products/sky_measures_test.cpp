// The measures of one picture: the quarter-size copy, the sky disc, the sun's
// place and the cloud cover, on the camera simulator's known-truth skies.

#include "products/clear_sky.h"
#include "products/cloud_cover.h"
#include "products/product_settings.h"
#include "products/sky_disc.h"
#include "settings/setting_keys.h"
#include "settings/settings_store.h"
#include "sky_picture.h"
#include "temp_profile.h"
#include "truth_sky.h"

#include <QPainter>
#include <gtest/gtest.h>

namespace {

// Red climbs by 16 a column, green by 32 a row, and blue alternates between 0 and 255, so swapped
// axes, a shifted block or plain subsampling would each give other values. The first block's mean
// is red 24, green 48 and blue 127.
TEST(QuarterScale, EachPixelIsTheMeanOfItsBlock)
{
    QImage picture(16, 8, QImage::Format_RGB32);
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 16; ++x)
            picture.setPixel(x, y, qRgb(x * 16, y * 32, (x + y) % 2 ? 255 : 0));
    const QImage q = quarterScale(picture, picture.rect());
    ASSERT_EQ(q.size(), QSize(4, 2));
    for (int j = 0; j < 2; ++j)
        for (int i = 0; i < 4; ++i) {
            int r = 0, g = 0, b = 0;
            for (int y = 4 * j; y < 4 * j + 4; ++y)
                for (int x = 4 * i; x < 4 * i + 4; ++x) {
                    r += qRed(picture.pixel(x, y));
                    g += qGreen(picture.pixel(x, y));
                    b += qBlue(picture.pixel(x, y));
                }
            // Integer division fixes the rounding: eight of the sixteen blues are 255, and 2040 /
            // 16 = 127.5 has to come out as 127.
            EXPECT_EQ(q.pixel(i, j), qRgb(r / 16, g / 16, b / 16)) << i << "," << j;
        }
    // Part of a picture, clipped to it; white stays white.
    QImage white(10, 10, QImage::Format_RGB32);
    white.fill(Qt::white);
    // The rectangle covers columns -4 to 7 and rows 2 to 21. Clipped to the picture, columns 0 to
    // 7 and rows 2 to 9 are left, 8 by 8 pixels or two blocks each way.
    const QImage part = quarterScale(white, QRect(-4, 2, 12, 20));
    EXPECT_EQ(part.size(), QSize(2, 2));
    EXPECT_EQ(part.pixel(1, 1), qRgb(255, 255, 255));
    // Three pixels a side hold no whole block of four, and the answer is a null image rather than
    // a partial mean.
    EXPECT_TRUE(quarterScale(white, QRect(0, 0, 3, 3)).isNull());
}

struct DiscCase {
    const char *name;
    int width, height;
    bool labels; // the camera's counter and time in the corners
};
// GoogleTest finds this by its name and prints the case's name in a failure instead of the
// struct's raw bytes.
void PrintTo(const DiscCase &c, std::ostream *os)
{
    *os << c.name;
}

class Discs : public ::testing::TestWithParam<DiscCase> {};

// The finder gets only the pixels, and its centre and radius are held against those the simulator
// drew with. The tolerance goes by the disc's radius, not the picture's size, so it scales with
// each case.
TEST_P(Discs, AreFoundWithinTwoPercentOfTheirSize)
{
    const DiscCase &c = GetParam();
    camsim::TruthPicture t = camsim::renderTruthSky(c.width, c.height, {});
    if (c.labels) {
        // The labels scale with the picture: at 240 rows h is 10, the counter starts at 5,5 and
        // the time at row 225. Being bright and outside the sky, they must not pull the disc
        // towards the corners.
        const int h = c.height / 24;
        camsim::drawSegmentText(t.image, "1234", h / 2, h / 2, h, qRgb(255, 255, 0));
        camsim::drawSegmentText(t.image, "2005/06/03 09:00:00", h / 2, c.height - 3 * h / 2, h,
                                qRgb(255, 255, 255));
    }
    const SkyDisc d = findSkyDisc(t.image);
    ASSERT_TRUE(d.valid());
    EXPECT_NEAR(d.cx, t.centre.x(), 0.02 * t.radius);
    EXPECT_NEAR(d.cy, t.centre.y(), 0.02 * t.radius);
    EXPECT_NEAR(d.radius, t.radius, 0.02 * t.radius);
}

// The tests are named by index because GoogleTest allows only letters, digits and underscores in a
// parameter's name, and the case names have spaces.
INSTANTIATE_TEST_SUITE_P(Table, Discs,
                         ::testing::Values(DiscCase{"small", 320, 240, false},
                                           DiscCase{"small with labels", 320, 240, true},
                                           DiscCase{"square", 400, 400, true},
                                           DiscCase{"upright", 240, 320, true}),
                         [](const auto &info) { return std::to_string(info.index); });

TEST(Discs, ACutOffDiscKeepsItsWidth)
{
    // Taller than the picture: the top and bottom of the sky are cut off.
    QImage picture(400, 240, QImage::Format_RGB32);
    picture.fill(Qt::black);
    QPainter p(&picture);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(60, 110, 210));
    // The circle reaches from row -30 to 270 but from column 50 to 350, so only its width shows
    // the true radius. Half the visible height would give 120 instead of 150.
    p.drawEllipse(QPointF(200, 120), 150, 150);
    p.end();
    const SkyDisc d = findSkyDisc(picture);
    ASSERT_TRUE(d.valid());
    EXPECT_NEAR(d.cx, 200, 3);
    EXPECT_NEAR(d.cy, 120, 3);
    EXPECT_NEAR(d.radius, 150, 4);
}

TEST(Discs, NoneInTheDarkOrInASpot)
{
    QImage night(320, 240, QImage::Format_RGB32);
    night.fill(qRgb(5, 5, 12));
    EXPECT_FALSE(findSkyDisc(night).valid());
    QPainter p(&night);
    // The lamp is 600 of 76800 pixels, under one percent: brightness alone must not make a disc.
    p.fillRect(10, 10, 30, 20, Qt::white); // a lamp, not a sky
    p.end();
    EXPECT_FALSE(findSkyDisc(night).valid());
    EXPECT_FALSE(findSkyDisc(QImage()).valid());
}

TEST(SunSpot, FollowsTheOrientation)
{
    const SkyDisc disc{200, 150, 90};
    struct Row {
        double north;
        bool mirrored;
        double azimuth;
        double dx, dy; // direction from the centre
    };
    // Seen from below, the direction clockwise from the picture's top is north minus azimuth;
    // mirrored, it is north plus azimuth. So {90, false, 90} gives 0, straight up, and {-90, true,
    // 270} gives 180, straight down. Picture rows grow downwards, hence dy of -1 for up.
    const Row rows[] = {
        {0, false, 0, 0, -1},   {0, false, 90, -1, 0},  {0, true, 90, 1, 0},
        {0, false, 180, 0, 1},  {90, false, 0, 1, 0},   {90, false, 90, 0, -1},
        {-90, true, 270, 0, 1}, {45, false, 45, 0, -1},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(testing::Message() << r.north << " " << r.mirrored << " " << r.azimuth);
        const SunSpot s = sunSpot(disc, {r.north, r.mirrored}, {30, r.azimuth}, 10);
        ASSERT_TRUE(s.up);
        // 30 degrees up: two thirds of the radius out.
        EXPECT_NEAR(s.centre.x(), 200 + r.dx * 60, 1e-6);
        EXPECT_NEAR(s.centre.y(), 150 + r.dy * 60, 1e-6);
        // The disc's 90 pixels of radius span 90 degrees of altitude, so a mask of 10 degrees is
        // 10 pixels here.
        EXPECT_NEAR(s.radius, 10, 1e-9);
    }
    // There is no spot for a sun below the horizon, nor for one whose mask has no size, though
    // that sun stands at 40 degrees.
    EXPECT_FALSE(sunSpot(disc, {}, {-20, 180}, 10).up);
    EXPECT_FALSE(sunSpot(disc, {}, {40, 180}, 0).up);
}

struct CoverCase {
    double cover;
    double north;
    bool mirrored;
    double sunAltitude, sunAzimuth;
};

class Cover : public ::testing::TestWithParam<CoverCase> {};

// Runs the whole chain on a simulated sky: the disc is found, not given, so an error of the finder
// shows up in the cover too.
TEST_P(Cover, IsWithinFivePointsOfTheTruth)
{
    const CoverCase &c = GetParam();
    camsim::TruthSky sky;
    sky.cloudCover = c.cover;
    sky.northAngle = c.north;
    sky.mirrored = c.mirrored;
    sky.sunAltitude = c.sunAltitude;
    sky.sunAzimuth = c.sunAzimuth;
    // Matches the 10 degrees given to the measure below, so that truth and measurement leave out
    // the same sky round the sun.
    sky.sunMaskDegrees = 10;
    // Gives each row of the table its own repeatable seed, for example 0.75 * 100 + 200 = 275.
    sky.seed = quint32(c.cover * 100 + c.north);
    const camsim::TruthPicture t = camsim::renderTruthSky(320, 240, sky);
    // Checks the simulator first: it must have drawn the cover asked for, or the comparison below
    // would say nothing about the measure.
    EXPECT_NEAR(t.cloudPercent, c.cover * 100, 1.0);
    const SkyDisc disc = findSkyDisc(t.image);
    const SkyOrientation o{c.north, c.mirrored};
    // The old generator's counted sky: 5 degrees up, 10 around the sun.
    const CoverResult measured = measureFixedRatio(t.image, disc, o, {c.sunAltitude, c.sunAzimuth},
                                                   CoverSettings{5, 10, 0.6});
    // A percentage from a handful of pixels could land near the truth by luck.
    EXPECT_GT(measured.counted, 1000);
    EXPECT_NEAR(measured.cloud, t.cloudPercent, 5.0);
}

INSTANTIATE_TEST_SUITE_P(
    Table, Cover,
    ::testing::Values(CoverCase{0.0, 0, false, 50, 120}, CoverCase{0.1, 0, false, 30, 200},
                      CoverCase{0.3, 90, false, 60, 150}, CoverCase{0.5, 0, true, 20, 100},
                      CoverCase{0.75, 200, false, 45, 250}, CoverCase{1.0, 0, false, 70, 180},
                      CoverCase{0.4, 0, false, -30, 0}));

// Measures the same cloudless picture twice. With the sun's true place the mask hides it; with the
// azimuth turned by 180 degrees, 135 to 315, the mask falls on clear sky and the sun's own pixels
// are counted as cloud.
TEST(Cover, TheSunUnmaskedCountsAsCloud)
{
    camsim::TruthSky sky;
    sky.cloudCover = 0;
    sky.sunAltitude = 40;
    sky.sunAzimuth = 135;
    const camsim::TruthPicture t = camsim::renderTruthSky(320, 240, sky);
    const SkyDisc disc = findSkyDisc(t.image);
    const CoverSettings cs{5, 10, 0.6};
    const double masked = measureFixedRatio(t.image, disc, {}, {40, 135}, cs).cloud;
    // Told the opposite sky.
    const double unmasked = measureFixedRatio(t.image, disc, {}, {40, 315}, cs).cloud;
    EXPECT_LT(masked, 0.2);
    EXPECT_GT(unmasked, masked + 0.5);
}

TEST(Cover, TheThresholdDecides)
{
    // A sky of red/blue 0.5 everywhere: cloud below that threshold, clear above.
    QImage picture(200, 200, QImage::Format_RGB32);
    picture.fill(qRgb(100, 120, 200));
    const SkyDisc disc{100, 100, 90};
    const SolarPosition down{-90, 0};
    EXPECT_DOUBLE_EQ(measureFixedRatio(picture, disc, {}, down, {15, 20, 0.45}).cloud, 100);
    EXPECT_DOUBLE_EQ(measureFixedRatio(picture, disc, {}, down, {15, 20, 0.6}).cloud, 0);
    // Without a valid disc or a picture the cover is negative, which keeps "not measured" apart
    // from a clear sky's 0.
    EXPECT_LT(measureFixedRatio(picture, SkyDisc{}, {}, down, {}).cloud, 0);
    EXPECT_LT(measureFixedRatio(QImage(), disc, {}, down, {}).cloud, 0);
}

// Thin and opaque by the clear-sky reference: a sky of red/blue 0.5 where
// the reference says 0.5, with stripes of 0.58, 0.7 and 2.0 (excess 0.08,
// 0.2 and 1.5), each whole blocks of the measure's grid. Whatever the
// thresholds, near or far apart, a block is cloud at excess thin and up,
// opaque at excess opaque and up, as the fixed ratio 0.5 + threshold counts.
struct ReferenceCase {
    double thin, opaque;
};

class ReferenceThresholds : public ::testing::TestWithParam<ReferenceCase> {};

TEST_P(ReferenceThresholds, SayWhatIsThinAndWhatIsOpaque)
{
    const ReferenceCase &c = GetParam();
    // Fills every cell of the reference with the ratio 0.5, so that the excess of a block does not
    // depend on where it lies in the sky.
    QByteArray text = "band,gamma,elevation,ratio,minutes\n";
    for (int b = 0; b < ClearSkyReference::kBands; ++b)
        for (int g = 0; g < ClearSkyReference::kGamma; ++g)
            for (int e = 0; e < ClearSkyReference::kElevation; ++e)
                text += QByteArray::number(b) + ',' + QByteArray::number(g) + ',' +
                        QByteArray::number(e) + ",0.5,20\n";
    const std::optional<ClearSkyReference> reference = ClearSkyReference::parse(text);
    ASSERT_TRUE(reference);

    const SkyDisc disc{160, 160, 150};
    const SkyGrid grid(disc, {320, 320}, {}, 15, QImage());
    ASSERT_TRUE(grid.valid());
    QImage picture(320, 320, QImage::Format_RGB32);
    picture.fill(qRgb(100, 120, 200));
    QPainter p(&picture);
    // The stripes start from the grid's own left edge in steps of 4 pixels. Off that raster a
    // block would mix stripe and sky, and its ratio would fall between the intended ones.
    const int x0 = grid.area.x();
    p.fillRect(x0 + 4 * 10, 0, 4 * 8, 320, qRgb(116, 120, 200));
    p.fillRect(x0 + 4 * 30, 0, 4 * 6, 320, qRgb(140, 120, 200));
    p.fillRect(x0 + 4 * 50, 0, 4 * 5, 320, qRgb(200, 120, 100));
    p.end();
    // Below the horizon, so that neither its ring nor its glare counts.
    const SolarPosition sun{-30, 0};
    // The expected share comes from the same measure over the same grid without a reference, so
    // both count the same blocks and can be compared exactly.
    auto share = [&](double ratio) {
        return measureCover(picture, grid, sun, CoverSettings{15, 0, ratio}, nullptr).cloud;
    };
    // The fixed ratio 0.6 must play no part once there is a reference: with thin at 0.05 the 0.58
    // stripe is cloud, which 0.6 would miss.
    CoverSettings settings{15, 0, 0.6, c.thin, c.opaque};
    const CoverResult r = measureCover(picture, grid, sun, settings, &*reference);
    ASSERT_TRUE(r.reference);
    EXPECT_DOUBLE_EQ(r.cloud, share(0.5 + c.thin));
    // An opaque threshold below the thin one is raised to it, so opaque never exceeds cloud: thin
    // 0.3 with opaque 0.1 counts both from 0.8. With 0.05 and 1.2, all three stripes are cloud and
    // only the 2.0 one is opaque.
    EXPECT_DOUBLE_EQ(r.opaque, share(0.5 + std::max(c.thin, c.opaque)));
    EXPECT_DOUBLE_EQ(r.thin, r.cloud - r.opaque);
    // Holds for every row, as the strongest stripe's excess of 1.5 is above the largest thin
    // threshold, 1.0. It keeps the equalities above from passing on nothing counted.
    EXPECT_GT(r.cloud, 0);
}

INSTANTIATE_TEST_SUITE_P(Table, ReferenceThresholds,
                         ::testing::Values(ReferenceCase{0.05, 0.10}, ReferenceCase{0.05, 1.2},
                                           ReferenceCase{0.1, 5.0}, ReferenceCase{0.15, 0.15},
                                           ReferenceCase{0.3, 0.1}, ReferenceCase{1.0, 1.0}));

// The texts are what is stored, where null means no entry at all and "" an empty one; the other
// fields are what must be read back.
struct SettingsCase {
    const char *center, *radius, *north, *mirrored, *sun, *threshold;
    std::optional<SkyDisc> disc;
    double northAngle;
    bool isMirrored;
    double sunDegrees, cloudThreshold;
};

TEST(ProductSettings, ReadWithTheirDefaults)
{
    // Bad text falls back to the default field by field: a sun mask of 95 or nan gives 20, a
    // threshold of 0 or -1 gives 0.6. A mask of 0 is kept, and a north of 370 is wrapped to 10
    // rather than refused.
    const SettingsCase rows[] = {
        // Nothing stored: the disc is found, north up, seen from below.
        {nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, std::nullopt, 0, false, 20, 0.6},
        {"640,480", "450", "30", "1", "12.5", "0.7", SkyDisc{640, 480, 450}, 30, true, 12.5, 0.7},
        {"640, 480", "450.5", "-90", "0", "0", "0.55", SkyDisc{640, 480, 450.5}, -90, false, 0,
         0.55},
        // Like every flag of the store, only "0" is false.
        {"640 480", "", "370", "", "", "", std::nullopt, 10, true, 20, 0.6},
        {"640", "450", "north", "yes", "95", "-1", std::nullopt, 0, true, 20, 0.6},
        {"a,b", "450", "", "0", "nan", "0", std::nullopt, 0, false, 20, 0.6},
    };
    for (const SettingsCase &r : rows) {
        SCOPED_TRACE(testing::Message()
                     << (r.center ? r.center : "-") << " / " << (r.radius ? r.radius : "-"));
        // A new profile for each row, so that no entry of an earlier row hides a default.
        TempProfile p;
        auto put = [&](const keys::Key &k, const char *v) {
            if (v)
                p.store(k.section, k.name, v);
        };
        put(keys::DiscCenter, r.center);
        put(keys::DiscRadius, r.radius);
        put(keys::NorthAngle, r.north);
        put(keys::Mirrored, r.mirrored);
        put(keys::SunMaskRadius, r.sun);
        put(keys::CloudThreshold, r.threshold);
        SettingsStore store;
        const ProductSettings s = ProductSettings::read(store);
        // Has to stop the test on a mismatch, because the block below dereferences the disc that
        // was read.
        ASSERT_EQ(s.disc.has_value(), r.disc.has_value());
        if (r.disc) {
            EXPECT_DOUBLE_EQ(s.disc->cx, r.disc->cx);
            EXPECT_DOUBLE_EQ(s.disc->cy, r.disc->cy);
            EXPECT_DOUBLE_EQ(s.disc->radius, r.disc->radius);
        }
        EXPECT_DOUBLE_EQ(s.orientation.northAngle, r.northAngle);
        EXPECT_EQ(s.orientation.mirrored, r.isMirrored);
        EXPECT_DOUBLE_EQ(s.cover.sunMaskDegrees, r.sunDegrees);
        EXPECT_DOUBLE_EQ(s.cover.fixedRatio, r.cloudThreshold);
    }
}

} // namespace

namespace {

// An okta is 12.5 percent, so 18.7 is 1.496 oktas and gives 1, while 18.8 is 1.504 and gives 2.
// The tenths are rounded first: 0.05 counts as 0.1 and gives 1, 99.95 counts as 100 and gives 8.
// Values outside 0 to 100 are held to the ends.
TEST(Oktas, FollowTheWmoRule)
{
    // Cover as reported (tenths of a percent) -> oktas: 0 only for no cloud,
    // 8 only for no blue, otherwise rounded and held to 1..7.
    const std::pair<double, int> rows[] = {
        {0.0, 0},   {0.04, 0},  {0.05, 1}, {0.1, 1},  {6.2, 1},  {18.7, 1},
        {18.8, 2},  {50.0, 4},  {81.2, 6}, {81.3, 7}, {93.7, 7}, {99.9, 7},
        {99.94, 7}, {99.95, 8}, {100, 8},  {-3, 0},   {120, 8},
    };
    for (const auto &[percent, oktas] : rows)
        EXPECT_EQ(oktasOf(percent), oktas) << percent;
}

TEST(ClearSkyReference, ComesBackFromItsTextAndRefusesJunk)
{
    ClearSkyReference r;
    ClearSkySums sums;
    sums.sunZenith = 42;
    // A sum of 5.0 over a count of 10 makes a mean ratio of 0.5, the level the last check builds
    // on.
    sums.sum[10] = 5.0;
    sums.count[10] = 10;
    r.learn(sums, 0.25);
    EXPECT_FALSE(r.empty());
    const std::optional<ClearSkyReference> back = ClearSkyReference::parse(r.text());
    ASSERT_TRUE(back);
    EXPECT_EQ(back->text(), r.text());
    EXPECT_EQ(back->known(42), 1);
    // Refused in turn are a band outside the table, a ratio that is not a number, and a wrong
    // header.
    EXPECT_FALSE(ClearSkyReference::parse("band,gamma,elevation,ratio,minutes\n99,0,0,0.5,1\n"));
    EXPECT_FALSE(ClearSkyReference::parse("band,gamma,elevation,ratio,minutes\n1,0,0,nan,1\n"));
    EXPECT_FALSE(ClearSkyReference::parse("something else\n"));
    // A clear minute far above what is known is not learnt.
    ClearSkySums white = sums;
    // The mean is now 0.9, which is 0.4 above the known 0.5 and so beyond the 0.25 allowed. The
    // text must stay as it was, or cloud taken for clear sky would raise the reference.
    white.sum[10] = 9.0;
    r.learn(white, 0.25);
    EXPECT_EQ(r.text(), back->text());
}

} // namespace
