#pragma once
// The day's cloud cover against time, as a small picture: 0 to 100 % up,
// the window's minutes across, hour ticks along the bottom. Measures of
// consecutive due minutes are joined; a missing one breaks the line. A new
// measure is drawn onto the picture as it comes, so a day of one-minute
// shots costs no more per shot at its end than at its start.

#include "products/keogram.h"

#include <QImage>
#include <QRect>
#include <map>

class CloudPlot {
public:
    static constexpr int kWidth = 720;
    static constexpr int kHeight = 200;

    // Draws everything anew for this layout and these measures
    // (minute of the day -> percent).
    void reset(const KeogramLayout &layout, const std::map<int, double> &cover);
    // One more measure, later than all before it.
    void add(int minute, double percent);

    const QImage &image() const { return image_; }

private:
    QPointF at(int minute, double percent) const;
    void drawPoint(int minute, double percent);

    KeogramLayout layout_;
    QImage image_;
    QRect plot_;
    int first_ = 0;
    double perMinute_ = 1;
    int lastMinute_ = -1;
    double lastPercent_ = 0;
};
