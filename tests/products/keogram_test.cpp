// The keogram's time axis, its columns and gaps, the meridian it takes from
// each picture, and the cloud plot's size.

#include "products/cloud_plot.h"
#include "products/keogram.h"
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

TEST(Keogram, ColumnsGapsAndTheAxis)
{
    Keogram k;
    k.setLayout(layout(QTime(9, 0), QTime(11, 0), 10));
    ASSERT_EQ(k.image().size(), QSize(120, Keogram::kSkyHeight + Keogram::kAxisHeight));
    std::vector<QRgb> column(Keogram::kSkyHeight);
    for (int y = 0; y < Keogram::kSkyHeight; ++y)
        column[size_t(y)] = qRgb(0, y % 256, 200);
    k.setColumn(9 * 60 + 10, column);
    k.setGap(9 * 60 + 20);
    k.setGap(9 * 60 + 10); // a picture is never painted over
    for (int x = 10; x < 20; ++x)
        for (int y : {0, 100, Keogram::kSkyHeight - 1})
            EXPECT_EQ(k.image().pixel(x, y), qRgb(0, y % 256, 200)) << x << "," << y;
    for (int x = 20; x < 30; ++x)
        EXPECT_EQ(k.image().pixel(x, 50), Keogram::kGap) << x;
    // Not reached yet: black.
    EXPECT_EQ(k.image().pixel(0, 50), qRgb(0, 0, 0));
    EXPECT_EQ(k.image().pixel(35, 50), qRgb(0, 0, 0));
    // The 10:00 tick, 60 pixels in, in the strip below the sky.
    EXPECT_NE(k.image().pixel(60, Keogram::kSkyHeight + 1), qRgb(0, 0, 0));
    EXPECT_EQ(k.image().pixel(59, Keogram::kSkyHeight + 1), qRgb(0, 0, 0));

    // A new window keeps what it can show.
    k.setLayout(layout(QTime(9, 10), QTime(10, 0), 10));
    EXPECT_EQ(k.image().width(), 50);
    EXPECT_EQ(k.image().pixel(0, 100), qRgb(0, 100, 200));
    EXPECT_EQ(k.image().pixel(10, 100), Keogram::kGap);

    // After a restart: the columns come back from the earlier file.
    Keogram again;
    again.setLayout(k.layout());
    EXPECT_TRUE(again.adopt(k.image(), {9 * 60 + 10}));
    EXPECT_TRUE(again.hasColumn(9 * 60 + 10));
    EXPECT_EQ(again.image().pixel(5, 100), qRgb(0, 100, 200));
    EXPECT_FALSE(again.adopt(QImage(10, 10, QImage::Format_RGB32), {9 * 60 + 20}));
}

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

TEST(CloudPlot, DrawsMeasuresOfTheWindow)
{
    CloudPlot plot;
    plot.reset(layout(QTime(9, 0), QTime(17, 0), 30), {{9 * 60, 0.0}, {9 * 60 + 30, 100.0}});
    ASSERT_EQ(plot.image().size(), QSize(CloudPlot::kWidth, CloudPlot::kHeight));
    const QImage before = plot.image();
    plot.add(10 * 60, 50);
    EXPECT_NE(plot.image(), before);
    // Some of the line's blue.
    int blue = 0;
    for (int y = 0; y < plot.image().height(); ++y)
        for (int x = 0; x < plot.image().width(); ++x) {
            const QRgb v = plot.image().pixel(x, y);
            blue += qBlue(v) > 150 && qRed(v) < 120;
        }
    EXPECT_GT(blue, 20);
}

} // namespace
