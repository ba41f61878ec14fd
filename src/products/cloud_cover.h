#pragma once
// Cloud cover of one whole-sky picture: the share of the sky pixels whose
// red/blue ratio says cloud. Clear sky scatters blue far more than red;
// cloud is white or grey, red close to blue. Pixels outside the disc, within
// 5 degrees of the horizon and around the sun do not count. The fisheye is
// taken as equidistant: the distance from the centre grows with the zenith
// angle, the disc's edge at 90 degrees.

#include "products/sky_disc.h"
#include "station/sun_times.h"

#include <QImage>
#include <QPointF>

struct SkyOrientation {
    double northAngle = 0; // degrees clockwise from the picture's top to north
    bool mirrored = false; // false: seen from below, east left of north-up
};

// The sun's mask: centre and radius in picture pixels; none below the horizon.
struct SunSpot {
    bool up = false;
    QPointF centre;
    double radius = 0;
};

// Where the sky direction (altitude, azimuth) falls in the picture.
QPointF skyPoint(const SkyDisc &disc, const SkyOrientation &orientation, double altitude,
                 double azimuth);

SunSpot sunSpot(const SkyDisc &disc, const SkyOrientation &orientation, const SolarPosition &sun,
                double maskDegrees);

struct CloudCover {
    double percent = -1; // < 0: no sky pixel counted
    int counted = 0;     // pixels of the quarter-size copy that counted
    int cloudy = 0;
};

// Measured on a quarter-size box-filtered copy of the disc's part of the
// picture. `threshold`: red/blue at or above it is cloud (about 0.6).
CloudCover measureCloudCover(const QImage &picture, const SkyDisc &disc, const SunSpot &sun,
                             double threshold);

// Zenith angle of the lowest sky that counts.
inline constexpr double kHorizonMarginDegrees = 5;
