#pragma once
// The sky as the cloud cover counts it, drawn small beside the cloud plot:
// the whole sky seen from below, north up and east left, as sky charts have
// it. Behind it, in grey, the day's picture with the sun highest; the sky
// below the horizon limit and under the obstruction mask darkened, the
// limit's ring, and the band the sun's mask sweeps over the day's measured
// minutes. A reader sees at a glance which sky the figures are about.
//
// A shot only hands in its picture now and then (a small grey copy of the
// disc is kept when the sun stands higher than before); the chart itself is
// drawn from a copy of this object when the plot is encoded, beside the
// loop, so it never holds up a shot.

#include "products/cloud_cover.h"
#include "products/sky_disc.h"

#include <QDate>
#include <QImage>
#include <QPointF>
#include <vector>

struct SkyChartSetup {
    SkyDisc disc;
    QSize picture;
    SkyOrientation orientation;
    double horizonDegrees = 15;
    double sunMaskDegrees = 20;
    QImage mask; // the obstruction mask, the picture's size; null: none
    // The sun's path: the day, its window (minutes of the day) and the site.
    QDate day;
    int firstMinute = 0, endMinute = 0;
    double latitude = 0, longitude = 0;
    int tz = 0; // minutes ahead of UT
};

class SkyChart {
public:
    static constexpr int kDisc = 180;  // the sky's diameter, pixels
    static constexpr int kWidth = 226; // of the whole chart with its letters
    static constexpr int kHeight = 266;
    // The sun's band, drawn in this colour.
    static constexpr QRgb kSunColour = 0xffffcc00;
    // Where a direction of the sky lies in the chart (north up, east left).
    static QPointF chartPoint(double altitude, double azimuth);

    void setup(const SkyChartSetup &setup);
    // A picture of the day (as decoded, the setup's size) with the sun at
    // `sunAltitude`: it becomes the backdrop when its sun is higher than the
    // backdrop's by a degree, or there is none. A sun under kBackdropSun is
    // not taken: its sky is too dim to show what stands in it, and the
    // day's first daylit shot, which finds the disc, is left alone.
    static constexpr double kBackdropSun = 10;
    void offer(const QImage &picture, double sunAltitude);

    // Changed since drawn() was last called.
    bool changed() const { return changed_; }
    void drawn() { changed_ = false; }
    // The chart; null without a disc. Safe on any thread for a copy.
    QImage draw() const;

    // Where the sun's mask lies at the measured minutes: altitude and
    // azimuth, degrees, every ten minutes of the window with the sun at
    // least at kDaylight.
    static std::vector<QPointF> sunPath(const SkyChartSetup &setup);

private:
    bool sameSetup(const SkyChartSetup &other) const;

    SkyChartSetup setup_;
    bool hasSetup_ = false;
    bool changed_ = false;
    // The disc's bounding square, kDisc pixels a side, in grey; null: none.
    QImage backdrop_;
    double backdropSun_ = -90;
};
