#pragma once
// The day's cloud cover against time, as a picture: the window's minutes
// across, 0 to 100 % up on the left and 0 to 8 oktas on the right. Each
// measured minute is a bar, opaque cloud at its foot and thin cloud stacked
// on it (one colour where the two were not told apart, before the station
// had a clear-sky reference), and the oktas a line over them. Minutes
// without a measure (night, twilight, no picture) stay blank. The date is
// in the title. A new measure is drawn onto the picture as it comes, so a
// day of one-minute shots costs no more per shot at its end than at its
// start.

#include "products/keogram.h"

#include <QDate>
#include <QImage>
#include <QRect>
#include <map>

struct PlotPoint {
    double cloud = -1;  // percent
    double opaque = -1; // percent; < 0: not told apart from thin
    int oktas = -1;
};

class CloudPlot {
public:
    static constexpr int kWidth = 720;
    static constexpr int kHeight = 360;

    // Draws everything anew for this layout, day and these measures
    // (minute of the day -> point).
    void reset(const KeogramLayout &layout, const std::map<int, PlotPoint> &points,
               const QDate &day = {});
    // One more measure, later than all before it.
    void add(int minute, const PlotPoint &point);

    const QImage &image() const { return image_; }

private:
    double xOf(int minute) const;
    int yOf(double percent) const;

    KeogramLayout layout_;
    QImage image_;
    QRect plot_;
    int first_ = 0;
    double perMinute_ = 1;
    int lastMinute_ = -1;
    int lastOktas_ = -1;
};
