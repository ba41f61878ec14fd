#pragma once
// The sky as the cloud cover counts it, drawn small beside the cloud plot:
// the whole sky seen from below, north up and east left, as sky charts have
// it. Behind it, in grey, the day's picture with the sun highest; the sky
// below the horizon limit and under the obstruction mask darkened, the
// limit's ring, and the band the sun's mask sweeps over the day's measured
// minutes. A reader sees at a glance which sky the figures are about.
//
// Each chart pixel's place in the picture is worked out once, when the disc,
// the orientation or the mask change; a new backdrop then costs one read
// per chart pixel, and the chart is drawn only when it is asked for (when
// the plot is next encoded), not at every shot.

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
    // backdrop's by a degree, or there is none.
    void offer(const QImage &picture, double sunAltitude);

    // Changed since it was last drawn.
    bool changed() const { return changed_; }
    // The chart, drawn afresh when it changed; null without a disc.
    const QImage &draw();

    // Where the sun's mask lies at the measured minutes: altitude and
    // azimuth, degrees, every ten minutes of the window with the sun at
    // least at kDaylight.
    static std::vector<QPointF> sunPath(const SkyChartSetup &setup);

private:
    bool sameSetup(const SkyChartSetup &other) const;

    SkyChartSetup setup_;
    bool hasSetup_ = false;
    bool changed_ = false;
    std::vector<qint32> source_; // per chart pixel: offset in the picture, -1 none
    std::vector<bool> counted_;  // per chart pixel
    std::vector<QPointF> path_;
    std::vector<quint8> backdrop_; // grey, per chart pixel
    double backdropSun_ = -90;
    QImage image_;
};
