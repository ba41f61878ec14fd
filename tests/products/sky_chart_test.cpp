// The chart of the counted sky beside the cloud plot: north up and east
// left whatever the camera's turn, the horizon limit and the mask darkened,
// the sun's band, and the day's picture with the sun highest behind it.

#include "products/sky_chart.h"
#include "settings/module_values.h"

#include <QPainter>
#include <gtest/gtest.h>

namespace {

const QDate kJune(2005, 6, 3);
const SkyDisc kDisc{200, 150, 140};

SkyChartSetup setupOf(SkyOrientation orientation, QImage mask = {}, int first = 9 * 60,
                      int end = 15 * 60)
{
    const ModuleValues site;
    return {kDisc, QSize(400, 300), orientation,    15,     20, mask, kJune, first,
            end,   site.Latitude,   site.Longitude, site.Tz};
}

// A picture of the setup's size, dark but for a bright spot at one direction.
QImage spotAt(const SkyOrientation &o, double altitude, double azimuth)
{
    QImage picture(400, 300, QImage::Format_RGB32);
    picture.fill(qRgb(20, 20, 20));
    QPainter p(&picture);
    p.setBrush(Qt::white);
    p.setPen(Qt::NoPen);
    p.drawEllipse(skyPoint(kDisc, o, altitude, azimuth), 6, 6);
    return picture;
}

// The middle of the chart's bright grey pixels (the letters are ink, the
// sun's band yellow), inside the horizon limit's ring, and how many.
std::pair<QPointF, int> brightest(const QImage &chart)
{
    QPointF sum;
    int n = 0;
    for (int y = 0; y < chart.height(); ++y)
        for (int x = 0; x < chart.width(); ++x) {
            const QRgb v = chart.pixel(x, y);
            if (qRed(v) == qBlue(v) && qGray(v) > 200 &&
                QLineF(QPointF(x + 0.5, y + 0.5), SkyChart::chartPoint(90, 0)).length() <
                    SkyChart::kDisc / 2.0 * 70 / 90) {
                sum += QPointF(x + 0.5, y + 0.5);
                ++n;
            }
        }
    return {n ? sum / n : QPointF(), n};
}

struct TurnCase {
    const char *name;
    SkyOrientation orientation;
};
void PrintTo(const TurnCase &c, std::ostream *os)
{
    *os << c.name;
}

class ChartTurns : public ::testing::TestWithParam<TurnCase> {};

// The chart is north up and east left however the camera is turned or
// mirrored: a bright spot in the east-south-east shows there.
TEST_P(ChartTurns, ShowTheSkyNorthUpAndEastLeft)
{
    const SkyOrientation o = GetParam().orientation;
    SkyChart chart;
    // A window with the sun under 5 degrees: no band over the spot.
    chart.setup(setupOf(o, {}, 0, 60));
    chart.offer(spotAt(o, 50, 110), 40);
    const QImage image = chart.draw();
    ASSERT_EQ(image.size(), QSize(SkyChart::kWidth, SkyChart::kHeight));
    const auto [at, bright] = brightest(image);
    EXPECT_GT(bright, 10);
    EXPECT_LT(QLineF(at, SkyChart::chartPoint(50, 110)).length(), 2.0) << at.x() << "," << at.y();
    // East is left of the centre, and this spot south of it.
    EXPECT_LT(at.x(), SkyChart::chartPoint(90, 0).x());
    EXPECT_GT(at.y(), SkyChart::chartPoint(90, 0).y());
}

INSTANTIATE_TEST_SUITE_P(Table, ChartTurns,
                         ::testing::Values(TurnCase{"north up", {0, false}},
                                           TurnCase{"turned 30", {30, false}},
                                           TurnCase{"turned 200", {200, false}},
                                           TurnCase{"mirrored", {0, true}},
                                           TurnCase{"mirrored, turned 75", {75, true}}),
                         [](const auto &info) { return std::to_string(info.index); });

TEST(SkyChart, DarkensWhatIsNotCountedAndDrawsTheSunsBand)
{
    // The mask takes out the picture's left half: with north up, the east.
    QImage mask(400, 300, QImage::Format_Grayscale8);
    mask.fill(255);
    for (int y = 0; y < 300; ++y)
        std::fill(mask.scanLine(y), mask.scanLine(y) + 200, 0);
    QImage picture(400, 300, QImage::Format_RGB32);
    picture.fill(qRgb(180, 180, 180));
    SkyChart chart;
    chart.setup(setupOf({0, false}, mask));
    chart.offer(picture, 60);
    const QImage image = chart.draw();
    auto grey = [&](double altitude, double azimuth) {
        const QPointF at = SkyChart::chartPoint(altitude, azimuth);
        return qGray(image.pixel(at.toPoint()));
    };
    const struct {
        double altitude, azimuth;
        bool counted;
    } rows[] = {
        {60, 330, true},  // north-north-west, high
        {30, 300, true},  // west-north-west
        {10, 315, false}, // under the horizon limit
        {60, 30, false},  // the mask's east
        {30, 60, false},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.azimuth);
        if (r.counted)
            EXPECT_GT(grey(r.altitude, r.azimuth), 150);
        else
            EXPECT_LT(grey(r.altitude, r.azimuth), 70);
    }
    // The sun's band, from 9:00 to 15:00 of a June day: high in the south.
    int sun = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            sun += image.pixel(x, y) == SkyChart::kSunColour;
    EXPECT_GT(sun, 200);
    EXPECT_EQ(image.pixel(SkyChart::chartPoint(10, 0).toPoint()) == SkyChart::kSunColour, false);

    // A window of night only has no band.
    SkyChart night;
    night.setup(setupOf({0, false}, mask, 21 * 60, 23 * 60));
    const QImage dark = night.draw();
    for (int y = 0; y < dark.height(); ++y)
        for (int x = 0; x < dark.width(); ++x)
            ASSERT_NE(dark.pixel(x, y), SkyChart::kSunColour) << x << "," << y;
}

TEST(SkyChart, KeepsThePictureWithTheSunHighestUntilTheDayChanges)
{
    const SkyOrientation o{0, false};
    SkyChart chart;
    chart.setup(setupOf(o, {}, 0, 60));
    EXPECT_TRUE(chart.changed());
    auto spot = [&] {
        chart.drawn();
        return brightest(chart.draw()).first;
    };
    auto near = [](QPointF a, QPointF b) { return QLineF(a, b).length() < 2; };
    chart.offer(spotAt(o, 50, 200), 40);
    const QPointF first = spot();
    EXPECT_TRUE(near(first, SkyChart::chartPoint(50, 200)));
    EXPECT_FALSE(chart.changed());
    // Lower sun, or not a degree higher: kept.
    chart.offer(spotAt(o, 50, 300), 30);
    chart.offer(spotAt(o, 50, 300), 40.5);
    EXPECT_FALSE(chart.changed());
    EXPECT_EQ(spot(), first);
    chart.offer(spotAt(o, 50, 300), 42);
    EXPECT_TRUE(chart.changed());
    EXPECT_TRUE(near(spot(), SkyChart::chartPoint(50, 300)));
    // The same setup again changes nothing; the next day starts afresh.
    chart.setup(setupOf(o, {}, 0, 60));
    EXPECT_FALSE(chart.changed());
    SkyChartSetup next = setupOf(o, {}, 0, 60);
    next.day = kJune.addDays(1);
    chart.setup(next);
    // A sun too low is no backdrop; the first one high enough is.
    chart.offer(spotAt(o, 50, 100), SkyChart::kBackdropSun - 1);
    EXPECT_LT(qGray(chart.draw().pixel(SkyChart::chartPoint(50, 100).toPoint())), 250);
    chart.offer(spotAt(o, 50, 100), SkyChart::kBackdropSun);
    EXPECT_TRUE(near(spot(), SkyChart::chartPoint(50, 100)));
}

} // namespace
