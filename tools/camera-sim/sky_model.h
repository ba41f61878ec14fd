#pragma once
// Physically modelled whole-sky pictures with known cloud, for measuring a
// cloud classifier: written from the physics of the sky, not from any
// classifier's rules.
//
// The clear sky is single scattering by air molecules (Rayleigh, optical
// depth falling with the fourth power of the wavelength) and aerosol
// (Henyey-Greenstein, Angstrom exponent 1.3) in a plane-parallel atmosphere,
// with Kasten-Young air masses, a little multiple scattering, and the
// camera's own colour matrix, exposure and sRGB curve: the sky is bluest
// overhead and away from the sun and turns whiter toward the horizon and the
// sun, more so in hazy air. Clouds are fractal optical-depth fields on a
// horizontal layer seen through the fisheye (so distant clouds crowd toward
// the horizon), lit by the sun (bright toward it, grey at a thick base),
// with the air between the camera and the cloud in front of them. The lens
// flares around the sun. Night has sensor noise, stars, the moon and town
// glow; raindrops and a dirty dome lie on the dome over everything.
//
// The truth counts what an observer would call cloud: cloud optical depth of
// at least 0.1 (opaque from 3), over the sky a measure counts: above
// `horizonDegrees`, outside `sunMaskDegrees` around the sun and the
// obstruction mask. Same scene, same picture.

#include <QImage>
#include <QPointF>
#include <QtGlobal>

namespace camsim {

enum class SkyKind { Clear, Cumulus, Cirrus, Cirrostratus, Overcast };

struct SkyScene {
    SkyKind kind = SkyKind::Clear;
    double sunAltitude = 40; // degrees
    double sunAzimuth = 180; // from north through east
    double northAngle = 0;   // the camera's turn, as the station's setting
    bool mirrored = false;
    double aerosol = 0.1;  // aerosol optical depth at 550 nm: 0.05 very clear, 0.4 hazy
    double cover = 0.3;    // wanted share of cloud (cumulus and cirrus)
    double cloudDepth = 1; // scales the clouds' optical depth
    // On the dome.
    int raindrops = 0;
    double dirt = 0; // 0..1, a film of dust on the dome
    // The dome's own dust and drops stay where they are from minute to
    // minute: the same dome seed, the same dome. 0: the scene's seed.
    quint32 domeSeed = 0;
    // At night.
    bool moon = false;
    double moonAltitude = 30, moonAzimuth = 120;
    double townGlow = 0; // 0..1, light of a town low in the sky
    double townAzimuth = 250;
    // Trees and a building along part of the horizon, into the counted sky.
    bool obstruction = false;
    // The disc: radius as a share of the picture's smaller side, centre offset in pixels.
    double discScale = 0.47;
    QPointF discOffset;
    // The sky that the truth counts.
    double horizonDegrees = 15;
    double sunMaskDegrees = 20;
    quint32 seed = 1;
};

struct SceneTruth {
    QImage image;             // Format_RGB32
    QImage mask;              // Grayscale8, the picture's size: 0 where not sky
    double cloudPercent = 0;  // optical depth >= 0.1 over the counted sky
    double opaquePercent = 0; // optical depth >= 3
    int counted = 0;          // pixels of the counted sky
    QPointF centre;
    double radius = 0;
};

SceneTruth renderScene(int width, int height, const SkyScene &scene);

} // namespace camsim
