#pragma once
// Known-truth skies for testing cloud measures: a fisheye disc on black with
// a clear-sky gradient (deep blue at the zenith, paler toward the horizon),
// a sun with its glare at a given altitude and azimuth, and hard-edged white
// and grey clouds covering a given share of the sky that a measure counts:
// the disc up to 5 degrees above the horizon, less the sun's mask. Clouds
// are kept off that mask, so the truth does not depend on how the sun is
// classified. Same parameters, same picture.
//
// The projection is equidistant (distance from the centre grows with the
// zenith angle, the disc's edge at the horizon); north lies `northAngle`
// degrees clockwise from the top; not mirrored, the sky is seen from below,
// so with north up east is on the left.

#include "sky_model.h"

#include <QImage>
#include <QPointF>
#include <QtGlobal>
#include <optional>

namespace camsim {

struct TruthSky {
    double cloudCover = 0.3; // wanted share of the counted sky, 0..1
    double sunAltitude = 45; // degrees; below -10 no sun is drawn
    double sunAzimuth = 180; // degrees from north through east
    double northAngle = 0;
    bool mirrored = false;
    double sunMaskDegrees = 10; // the measure's mask around the sun, for the truth
    quint32 seed = 1;
    // Set: the physically modelled sky of sky_model.h instead, whose truth
    // counts its own horizon limit and sun mask (the fields above are unused).
    std::optional<SkyScene> scene;
};

struct TruthPicture {
    QImage image;            // Format_RGB32
    double cloudPercent = 0; // the share the clouds really cover, in percent
    QPointF centre;          // of the disc
    double radius = 0;       // of the disc, at the horizon
    QPointF sun;             // where the sun was drawn
};

TruthPicture renderTruthSky(int width, int height, const TruthSky &sky);

} // namespace camsim
