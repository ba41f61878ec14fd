#pragma once
// The day's cloud cover against time, as a picture: the window's minutes
// across, 0 to 100 % up on the left and 0 to 8 oktas on the right. Each
// measured minute is a bar, opaque cloud at its foot and thin cloud stacked
// on it (one colour where the two were not told apart, before the station
// had a clear-sky reference), and the oktas a line over them. Minutes
// without a measure (night, twilight, no picture) stay blank; where the sun
// is below the height cover is measured from, the plot is shaded and says
// so, so that a night is never read as a gap. The date is
// in the title; on the right, when saved, the sky the figures count
// (SkyChart). A new
// measure is drawn onto the picture as it comes, so a
// day of one-minute shots costs no more per shot at its end than at its
// start.

#include "products/keogram.h"
#include "products/sky_chart.h"

#include <QDate>
#include <QImage>
#include <QList>
#include <QRect>
#include <array>
#include <map>
#include <optional>

class QPainter;

struct PlotPoint {
    double cloud = -1;  // percent
    double opaque = -1; // percent; < 0: not told apart from thin
    int oktas = -1;
};

class CloudPlot {
public:
    static constexpr int kWidth = 960;
    static constexpr int kHeight = 360;
    // Where the cover's time axis lies, the rest being letters and the chart.
    static constexpr QRect kPlot{62, 58, 610, 262};
    // The top left corner of the counted sky's chart: right of the oktas.
    static constexpr QPoint kChartAt{kWidth - SkyChart::kWidth - 8, kPlot.top() - 4};

    // Draws everything anew for this layout, day and these measures
    // (minute of the day -> point).
    void reset(const KeogramLayout &layout, const std::map<int, PlotPoint> &points,
               const QDate &day = {});
    // The site, for the sun's height through the day: set before reset().
    void setSite(double latitude, double longitude, int tz);
    // One more measure, later than all before it.
    void add(int minute, const PlotPoint &point);
    // Draws the chart of the counted sky right of the oktas onto a copy of
    // the plot's image, as it is saved.
    static void addChart(QImage &plot, const QImage &chart);

    // The colours the plot is drawn in, and a grey ramp: the palette it is
    // saved with, so that its keys keep their colours exactly.
    static const QList<QRgb> &palette();

    const QImage &image() const { return image_; }

private:
    double xOf(int minute) const;
    int yOf(double percent) const;

    void shadeNoDaylight(QPainter &painter, const QDate &day, int last);

    KeogramLayout layout_;
    QImage image_;
    std::optional<std::array<double, 3>> site_; // latitude, longitude, tz
    QRect plot_;
    int first_ = 0;
    double perMinute_ = 1;
    int lastMinute_ = -1;
    int lastOktas_ = -1;
};
