// The keogram's time axis, its columns and gaps, the meridian it takes from
// each picture and the bar of the rows the cover counts; the cloud plot's
// bars, its shading where the sun is too low, the place of the counted sky's
// chart and the colours it is saved in.

#include "products/cloud_plot.h"
#include "products/keogram.h"
#include "settings/module_values.h"
#include "station/recording_state.h"

#include <gtest/gtest.h>

namespace {

KeogramLayout layout(QTime start, QTime end, int interval)
{
    RecordingState rec;
    rec.startTime = start;
    rec.endTime = end;
    rec.interval = QTime(0, interval, 0);
    return KeogramLayout::of(rec);
}

struct LayoutCase {
    const char *name;
    QTime start, end;
    int interval;
    int width;
    std::vector<std::array<int, 3>> columns; // minute of the day, x, span
};
void PrintTo(const LayoutCase &c, std::ostream *os)
{
    *os << c.name;
}

class Layouts : public ::testing::TestWithParam<LayoutCase> {};

TEST_P(Layouts, PlaceEachDueMinute)
{
    const LayoutCase &c = GetParam();
    const KeogramLayout l = layout(c.start, c.end, c.interval);
    EXPECT_EQ(l.width(), c.width);
    for (const auto &[minute, x, span] : c.columns) {
        SCOPED_TRACE(minute);
        EXPECT_TRUE(l.isDue(minute));
        EXPECT_EQ(l.x(minute), x);
        EXPECT_EQ(l.span(minute), span);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, Layouts,
    ::testing::Values(
        // One pixel per due minute at one minute.
        LayoutCase{"every minute", QTime(9, 0), QTime(10, 0), 1, 60, {{540, 0, 1}, {599, 59, 1}}},
        // Ten minutes: the first shot at 09:10, each ten pixels wide.
        LayoutCase{
            "ten from 09:05", QTime(9, 5), QTime(10, 0), 10, 50, {{550, 0, 10}, {590, 40, 10}}},
        // Seven minutes: the last shot of the hour is four wide.
        LayoutCase{
            "seven", QTime(9, 0), QTime(11, 0), 7, 120, {{540, 0, 7}, {596, 56, 4}, {600, 60, 7}}},
        LayoutCase{
            "a whole day", QTime(0, 0), QTime(23, 59), 1, 1439, {{0, 0, 1}, {1438, 1438, 1}}},
        LayoutCase{"nothing due", QTime(9, 0), QTime(9, 0), 5, 0, {}}),
    [](const auto &info) { return std::to_string(info.index); });

bool isGap(QRgb v)
{
    return v == Keogram::kGap || v == Keogram::kGapHatch;
}

TEST(Keogram, ColumnsGapsAndTheAxis)
{
    Keogram k;
    k.setLayout(layout(QTime(9, 0), QTime(11, 0), 10));
    k.setDay(QDate(2005, 6, 3));
    const QRect sky = k.sky();
    ASSERT_EQ(sky.size(), QSize(120, Keogram::kSkyHeight));
    ASSERT_TRUE(k.image().rect().contains(sky));
    EXPECT_EQ(sky, Keogram::skyFor(k.layout()));
    auto at = [&](const Keogram &g, int x, int y) {
        return g.image().pixel(g.sky().left() + x, g.sky().top() + y);
    };
    std::vector<QRgb> column(Keogram::kSkyHeight);
    for (int y = 0; y < Keogram::kSkyHeight; ++y)
        column[size_t(y)] = qRgb(0, y % 256, 200);
    k.setColumn(9 * 60 + 10, column);
    k.setGap(9 * 60 + 20);
    k.setGap(9 * 60 + 10); // a picture is never painted over
    for (int x = 10; x < 20; ++x)
        for (int y : {0, 100, Keogram::kSkyHeight - 1})
            EXPECT_EQ(at(k, x, y), qRgb(0, y % 256, 200)) << x << "," << y;
    // Hatched dark magenta, both shades in every gap.
    int hatch = 0;
    for (int x = 20; x < 30; ++x) {
        EXPECT_TRUE(isGap(at(k, x, 50))) << x;
        hatch += at(k, x, 50) == Keogram::kGapHatch;
    }
    EXPECT_GT(hatch, 0);
    EXPECT_LT(hatch, 10);
    // Not reached yet: black.
    EXPECT_EQ(at(k, 0, 50), qRgb(0, 0, 0));
    EXPECT_EQ(at(k, 35, 50), qRgb(0, 0, 0));
    // The 10:00 tick, 60 pixels in, in the strip below the sky.
    EXPECT_NE(k.image().pixel(sky.left() + 60, sky.bottom() + 3), qRgb(0, 0, 0));
    EXPECT_EQ(k.image().pixel(sky.left() + 59, sky.bottom() + 3), qRgb(0, 0, 0));
    // The key above the sky shows the gap's colours.
    int key = 0;
    for (int y = 0; y < sky.top(); ++y)
        for (int x = 0; x < k.image().width(); ++x)
            key += isGap(k.image().pixel(x, y));
    EXPECT_GT(key, 20);

    // A new window keeps what it can show.
    k.setLayout(layout(QTime(9, 10), QTime(10, 0), 10));
    EXPECT_EQ(k.sky().width(), 50);
    EXPECT_EQ(at(k, 0, 100), qRgb(0, 100, 200));
    EXPECT_TRUE(isGap(at(k, 10, 100)));

    // After a restart: the columns come back from the earlier file.
    Keogram again;
    again.setLayout(k.layout());
    EXPECT_TRUE(again.adopt(k.image(), {9 * 60 + 10}));
    EXPECT_TRUE(again.hasColumn(9 * 60 + 10));
    EXPECT_EQ(at(again, 5, 100), qRgb(0, 100, 200));
    EXPECT_FALSE(again.adopt(QImage(10, 10, QImage::Format_RGB32), {9 * 60 + 20}));
}

struct AxisCase {
    const char *name;
    QTime start, end;
};

class ShortWindows : public ::testing::TestWithParam<AxisCase> {};

// A window without a whole hour in it still has a labelled time axis.
TEST_P(ShortWindows, HaveTicksAndLabels)
{
    Keogram k;
    k.setLayout(layout(GetParam().start, GetParam().end, 1));
    const QRect sky = k.sky();
    int ink = 0;
    for (int y = sky.bottom() + 1; y < k.image().height(); ++y)
        for (int x = sky.left(); x < k.image().width(); ++x)
            ink += qGray(k.image().pixel(x, y)) > 100;
    EXPECT_GT(ink, 40);
}

INSTANTIATE_TEST_SUITE_P(Table, ShortWindows,
                         ::testing::Values(AxisCase{"forty minutes", QTime(9, 10), QTime(9, 50)},
                                           AxisCase{"ninety", QTime(12, 40), QTime(14, 10)},
                                           AxisCase{"ten minutes", QTime(12, 0), QTime(12, 10)},
                                           AxisCase{"across midnight's edge", QTime(23, 0),
                                                    QTime(23, 59)}),
                         [](const auto &info) { return std::to_string(info.index); });

TEST(Meridian, RunsNorthToSouthThroughTheCentre)
{
    // Rows coloured by height, columns by width: the meridian shows rows.
    QImage picture(200, 200, QImage::Format_RGB32);
    for (int y = 0; y < 200; ++y)
        for (int x = 0; x < 200; ++x)
            picture.setPixel(x, y, qRgb(y, x, 100));
    const SkyDisc disc{100, 100, 80};
    const std::vector<QRgb> up = meridianColumn(picture, disc, 0, 160);
    ASSERT_EQ(up.size(), 160u);
    EXPECT_NEAR(qRed(up.front()), 20, 1);
    EXPECT_NEAR(qRed(up.back()), 179, 1);
    EXPECT_EQ(qGreen(up[80]), 100);
    // North to the right: the column runs from right to left.
    const std::vector<QRgb> east = meridianColumn(picture, disc, 90, 160);
    EXPECT_NEAR(qGreen(east.front()), 179, 1);
    EXPECT_NEAR(qGreen(east.back()), 20, 1);
    EXPECT_EQ(qRed(east[80]), 100);
    // Scaled to any height; outside the picture black.
    const std::vector<QRgb> tall = meridianColumn(picture, SkyDisc{100, 100, 150}, 0, 360);
    EXPECT_EQ(tall.size(), 360u);
    EXPECT_EQ(tall.front(), qRgb(0, 0, 0));
    EXPECT_EQ(meridianColumn(QImage(), disc, 0, 10), std::vector<QRgb>(10, qRgb(0, 0, 0)));
    // A radius far beyond the picture, as a mistyped setting gives: black,
    // and at once.
    const std::vector<QRgb> huge = meridianColumn(picture, SkyDisc{100, 100, 1e9}, 0, 360);
    EXPECT_EQ(huge.front(), qRgb(0, 0, 0));
}

TEST(CloudPlot, StacksOpaqueAndThinAndLeavesTheNightBlank)
{
    CloudPlot plot;
    const KeogramLayout l = layout(QTime(0, 0), QTime(23, 59), 30);
    plot.reset(l, {{9 * 60, {0.0, 0.0, 0}}, {9 * 60 + 30, {100.0, 60.0, 8}}}, QDate(2005, 6, 3));
    ASSERT_EQ(plot.image().size(), QSize(CloudPlot::kWidth, CloudPlot::kHeight));
    const QImage before = plot.image();
    plot.add(10 * 60, {50, 20, 4});
    EXPECT_NE(plot.image(), before);
    // Count the colours in the column of a minute.
    auto shades = [&](int minute) {
        const QRect r = CloudPlot::kPlot;
        const int x = r.left() + int((minute + 10) * r.width() / 1439.0);
        std::map<QRgb, int> seen;
        for (int y = r.top() + 2; y < r.bottom() - 2; ++y)
            ++seen[plot.image().pixel(x, y)];
        return seen;
    };
    // 09:30: opaque below thin, both there, apart from the background.
    int bars = 0;
    for (const auto &[colour, n] : shades(9 * 60 + 30))
        bars += qRed(colour) < 200 && n > 10;
    EXPECT_EQ(bars, 2);
    // Night (02:00) has no measure: only the background and grid lines.
    for (const auto &[colour, n] : shades(2 * 60))
        EXPECT_GE(qRed(colour), 200) << std::hex << colour;
}

TEST(CloudPlot, ShadesWhereTheSunIsTooLowAndShowsTheChart)
{
    const ModuleValues site;
    CloudPlot plot;
    plot.setSite(site.Latitude, site.Longitude, site.Tz);
    plot.reset(layout(QTime(0, 0), QTime(23, 59), 10), {{12 * 60, {40, 30, 3}}}, QDate(2005, 6, 3));
    const QRect r = CloudPlot::kPlot;
    auto background = [&](QTime t) {
        const int x = r.left() + int((t.hour() * 60 + t.minute()) * r.width() / 1439.0);
        return plot.image().pixel(x, r.top() + r.height() / 3);
    };
    // Shaded in the night and the early twilight (the sun rises at about
    // 4:25 there), white by day.
    const QRgb shade = background(QTime(2, 0));
    EXPECT_NE(shade, qRgb(255, 255, 255));
    EXPECT_GT(qGray(shade), 200);
    EXPECT_EQ(background(QTime(4, 30)), shade);
    EXPECT_EQ(background(QTime(22, 0)), shade);
    EXPECT_EQ(background(QTime(9, 0)), qRgb(255, 255, 255));
    EXPECT_EQ(background(QTime(16, 0)), qRgb(255, 255, 255));

    // The chart goes right of the oktas, on the copy that is saved.
    QImage chart(SkyChart::kWidth, SkyChart::kHeight, QImage::Format_RGB32);
    chart.fill(qRgb(0, 200, 0));
    QImage saved = plot.image();
    CloudPlot::addChart(saved, chart);
    auto green = [&](const QImage &image) {
        int n = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = r.right() + 1; x < image.width(); ++x)
                n += image.pixel(x, y) == qRgb(0, 200, 0);
        return n;
    };
    EXPECT_EQ(green(saved), SkyChart::kWidth * SkyChart::kHeight);
    EXPECT_EQ(green(plot.image()), 0);
}

TEST(CloudPlot, KeepsItsColoursInThePaletteItIsSavedWith)
{
    const ModuleValues site;
    CloudPlot plot;
    plot.setSite(site.Latitude, site.Longitude, site.Tz);
    plot.reset(layout(QTime(0, 0), QTime(23, 59), 10),
               {{9 * 60, {60, 30, 5}}, {10 * 60, {50, -1, 4}}}, QDate(2005, 6, 3));
    const QImage indexed = plot.image().convertToFormat(
        QImage::Format_Indexed8, CloudPlot::palette(), Qt::ThresholdDither | Qt::AvoidDither);
    EXPECT_LE(CloudPlot::palette().size(), 256);
    // Every flat colour of the plot (bars, shading, grid, keys) comes back
    // exactly; only the letters' soft edges may move.
    std::map<QRgb, int> count;
    for (int y = 0; y < plot.image().height(); ++y)
        for (int x = 0; x < plot.image().width(); ++x)
            ++count[plot.image().pixel(x, y)];
    int flat = 0;
    for (const auto &[colour, n] : count) {
        if (n < 400)
            continue;
        ++flat;
        EXPECT_TRUE(CloudPlot::palette().contains(colour)) << std::hex << colour;
    }
    EXPECT_GE(flat, 6);
    for (int y = 0; y < plot.image().height(); y += 3) {
        for (int x = 0; x < plot.image().width(); x += 3) {
            if (count[plot.image().pixel(x, y)] >= 400) {
                ASSERT_EQ(indexed.pixel(x, y), plot.image().pixel(x, y)) << x << "," << y;
            }
        }
    }
}

TEST(Keogram, ItsBarShowsTheRowsTheCoverCounts)
{
    Keogram k;
    k.setLayout(layout(QTime(9, 0), QTime(11, 0), 10));
    k.setHorizon(15);
    // A mask over the picture's top quarter: north of the zenith, half way.
    QImage mask(400, 300, QImage::Format_Grayscale8);
    mask.fill(255);
    for (int y = 0; y < 80; ++y)
        std::fill(mask.scanLine(y), mask.scanLine(y) + 400, 0);
    const std::bitset<360> masked = meridianMasked(mask, SkyDisc{200, 150, 140}, 0);
    // Rows 0 .. 90: from the disc's top (y 10) down to y 80.
    EXPECT_EQ(masked.count(), 90u);
    EXPECT_TRUE(masked.test(0));
    EXPECT_TRUE(masked.test(89));
    EXPECT_FALSE(masked.test(90));
    EXPECT_EQ(meridianMasked(QImage(), SkyDisc{200, 150, 140}, 0).count(), 0u);
    k.setMasked(masked);

    const QRect sky = k.sky();
    // The bar: just right of the sky.
    auto bar = [&](int row) { return qGray(k.image().pixel(sky.right() + 5, sky.top() + row)); };
    const struct {
        int row;
        bool counted;
    } rows[] = {{5, false},  {60, false},  {100, true}, {180, true},
                {320, true}, {335, false}, {359, false}};
    for (const auto &r : rows) {
        SCOPED_TRACE(r.row);
        if (r.counted)
            EXPECT_GT(bar(r.row), 120);
        else
            EXPECT_LT(bar(r.row), 80);
    }
    // The limit is labelled beside the bar, on both sides.
    auto ink = [&](int row) {
        int n = 0;
        for (int y = row - 8; y <= row + 8; ++y)
            for (int x = sky.right() + 12; x < k.image().width(); ++x)
                n += qGray(k.image().pixel(x, sky.top() + y)) > 128;
        return n;
    };
    EXPECT_GT(ink(30), 10);
    EXPECT_GT(ink(330), 10);
    EXPECT_EQ(ink(180), 0);

    // A column set from now on is dimmed where masked, as it is elsewhere.
    k.setColumn(9 * 60 + 10, std::vector<QRgb>(Keogram::kSkyHeight, qRgb(200, 200, 200)));
    EXPECT_LT(qGray(k.image().pixel(sky.left() + 10, sky.top() + 40)), 130);
    EXPECT_EQ(k.image().pixel(sky.left() + 10, sky.top() + 200), qRgb(200, 200, 200));
    EXPECT_EQ(k.image().pixel(sky.left() + 10, sky.top() + 350), qRgb(200, 200, 200));
}

} // namespace
