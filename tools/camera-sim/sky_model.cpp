/*
 * Renders an artificial fisheye picture of the sky together with the truth about its clouds.
 * renderScene builds a Model of sun, air and cloud, lets it fit the cloud level to the wanted
 * cover, and then works in linear light: smooth sky terms on a coarse lattice, cloud depth on a
 * half-size grid, both combined for each pixel. Night light, raindrops and dust are laid over that
 * in turn, and only the last step applies exposure, the sRGB curve and noise. The picture and the
 * cloud percentages come from the same depth grid, so they describe the same clouds. Randomness
 * comes from the scene's seeds, so a scene can be rendered again with the same result.
 */
#include "sky_model.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>
#include <thread>
#include <vector>

namespace camsim {

namespace {

constexpr double kPi = std::numbers::pi;
constexpr double kRad = kPi / 180;
constexpr double kAerosolAlbedo = 0.93;
constexpr double kAerosolG = 0.7;
// Used twice, and both uses should agree: for the glow around the sun in Model::terms and for the
// diffuse transmission in renderScene.
constexpr double kCloudG = 0.85;
// Optical depths of cloud an observer sees, and cannot see the sky through.
constexpr double kVisibleCloud = 0.1;
// Straight up, a depth of 3 lets exp(-3), about 5 % of the light, through.
constexpr double kOpaqueCloud = 3;

// Wavelengths 400..680 nm in steps of 20, the sun's spectrum above the air
// (W m-2 nm-1) and the CIE 1931 colour matching functions there.
constexpr int kBands = 15;
// Held in micrometres, the unit that rayleighDepth and the l / 0.55 aerosol law expect. The three
// tables share one index, so a change of bands must be made in all of them.
constexpr double kLambda[kBands] = {0.40, 0.42, 0.44, 0.46, 0.48, 0.50, 0.52, 0.54,
                                    0.56, 0.58, 0.60, 0.62, 0.64, 0.66, 0.68};
constexpr double kSun[kBands] = {1.69, 1.75, 1.81, 2.05, 2.03, 1.92, 1.83, 1.86,
                                 1.79, 1.77, 1.75, 1.67, 1.60, 1.53, 1.48};
constexpr double kCmf[kBands][3] = {
    {0.0143, 0.0004, 0.0679}, {0.1344, 0.0040, 0.6456}, {0.3483, 0.0230, 1.7471},
    {0.2908, 0.0600, 1.6692}, {0.0956, 0.1390, 0.8130}, {0.0049, 0.3230, 0.2720},
    {0.0633, 0.7100, 0.0782}, {0.2904, 0.9540, 0.0203}, {0.5945, 0.9950, 0.0039},
    {0.9163, 0.8700, 0.0017}, {1.0622, 0.6310, 0.0008}, {0.8544, 0.3810, 0.0002},
    {0.4479, 0.1750, 0.0000}, {0.1649, 0.0610, 0.0000}, {0.0468, 0.0170, 0.0000}};

using Spectrum = std::array<double, kBands>;
using Rgb = std::array<double, 3>;

double rayleighDepth(double lambda)
{
    const double l2 = lambda * lambda;
    return 0.008569 / (l2 * l2) * (1 + 0.0113 / l2 + 0.00013 / (l2 * l2));
}

// Kasten and Young's relative air mass at this elevation (degrees).
double airMass(double elevation)
{
    // Below about -6.08 degrees pow would get a negative base and return NaN, so elevations under
    // the horizon are treated as 0, where the result is about 38.
    const double e = std::max(elevation, 0.0);
    return 1 / (std::sin(e * kRad) + 0.50572 * std::pow(e + 6.07995, -1.6364));
}

// Scaled so that its mean over the sphere is 1; clearSpectrum therefore divides by 4 pi itself.
// Straight toward the sun it reaches (1 + g) / (1 - g)^2, about 19 for g = 0.7 and 82 for 0.85.
// The denominator stays above zero as long as g is below 1.
double henyeyGreenstein(double g, double cosine)
{
    const double d = 1 + g * g - 2 * g * cosine;
    return (1 - g * g) / (d * std::sqrt(d));
}

// Linear sRGB of a spectrum, through the CIE observer.
Rgb toRgb(const Spectrum &s)
{
    // The band width and any common scale are left out, because the results go through
    // Model::balance, where dividing by white cancels them. A strongly coloured spectrum can give
    // a negative channel.
    double x = 0, y = 0, z = 0;
    for (int i = 0; i < kBands; ++i) {
        x += s[size_t(i)] * kCmf[i][0];
        y += s[size_t(i)] * kCmf[i][1];
        z += s[size_t(i)] * kCmf[i][2];
    }
    return {3.2406 * x - 1.5372 * y - 0.4986 * z, -0.9689 * x + 1.8758 * y + 0.0415 * z,
            0.0557 * x - 0.2040 * y + 1.0570 * z};
}

// A pure function of cell and seed: neighbouring cells must get the same value for a shared
// corner, or the noise would show seams. The casts wrap negative coordinates into unsigned
// arithmetic, where overflow is defined.
quint32 hash(qint32 x, qint32 y, quint32 seed)
{
    quint32 h = quint32(x) * 0x8da6b343u ^ quint32(y) * 0xd8163841u ^ seed * 0xcb1ab31fu;
    h ^= h >> 13;
    h *= 0x5bd1e995u;
    h ^= h >> 15;
    return h;
}

double valueNoise(double x, double y, quint32 seed)
{
    // floor instead of a plain cast, which would round -0.3 and 0.3 to the same cell and fold the
    // pattern at zero.
    const double fx = std::floor(x), fy = std::floor(y);
    const qint32 ix = qint32(fx), iy = qint32(fy);
    double tx = x - fx, ty = y - fy;
    // Smoothstep: the weight has zero slope at 0 and 1, so the cell borders do not show as
    // creases.
    tx = tx * tx * (3 - 2 * tx);
    ty = ty * ty * (3 - 2 * ty);
    auto v = [&](qint32 a, qint32 b) { return (hash(a, b, seed) & 0xffff) / 65535.0; };
    const double a = v(ix, iy) + (v(ix + 1, iy) - v(ix, iy)) * tx;
    const double b = v(ix, iy + 1) + (v(ix + 1, iy + 1) - v(ix, iy + 1)) * tx;
    return a + (b - a) * ty;
}

// Fractal noise in [0, 1), mean about 0.5.
double fbm(double x, double y, int octaves, quint32 seed)
{
    double sum = 0, amp = 0.5, norm = 0;
    for (int o = 0; o < octaves; ++o) {
        // Each octave gets its own seed, so that the finer layers are not scaled copies of the
        // coarsest one.
        sum += amp * valueNoise(x, y, seed + quint32(o) * 7919u);
        norm += amp;
        // A factor slightly off 2 and the shifts keep the lattices of the octaves from lining up.
        x = x * 2.03 + 17.1;
        y = y * 2.03 - 9.7;
        amp *= 0.5;
    }
    // Dividing by the summed weights keeps the range independent of the number of octaves; for
    // three they add up to 0.875.
    return sum / norm;
}

// A xorshift generator. Its state must not be 0, since it would then stay 0 for good; the
// constants added where it is seeded keep a scene seed of 0 away from that state.
struct Random {
    quint32 s;
    double next()
    {
        s ^= s << 13;
        s ^= s >> 17;
        s ^= s << 5;
        // The low 24 bits over 2^24 give a value from 0 up to, but not including, 1.
        return (s & 0xffffff) / double(0x1000000);
    }
};

struct Direction {
    double x, y, z; // east, north, up
};

// Angles in degrees, azimuth clockwise from north: 0 gives y = 1 and 90 gives x = 1 on the
// horizon. The result has unit length, so the dot products in this code are cosines of angles.
Direction directionOf(double elevation, double azimuth)
{
    const double c = std::cos(elevation * kRad);
    return {c * std::sin(azimuth * kRad), c * std::cos(azimuth * kRad), std::sin(elevation * kRad)};
}

// What a direction's light is made of, in linear sRGB: the clear sky, and
// the terms that a cloud of optical depth t in front of it mixes in (see
// Model::terms).
struct Terms {
    Rgb sky, seenSky, seenDiffuse, seenForward, seenSkylight;
};

// Holds what depends on the scene alone, worked out once per band. For cumulus and cirrus,
// setCover has to run before cloudDepth gives real clouds. After that only const methods are
// called, which lets two threads read one Model without a lock.
class Model {
public:
    explicit Model(const SkyScene &s) : sc(s)
    {
        sun = directionOf(s.sunAltitude, s.sunAzimuth);
        // Below the horizon the sun lights the sky from the horizon, fading.
        sunMass = airMass(std::max(s.sunAltitude, 0.5));
        // Falls off exponentially below the horizon: with the sun at -5 degrees about 1 % of the
        // light is left.
        sunFade = s.sunAltitude >= 0 ? 1 : std::exp(0.9 * s.sunAltitude);
        // The floor of 0.03 keeps clouds and scattered light from going black as the sun reaches
        // the horizon.
        muSun = std::max(0.03, std::sin(std::max(s.sunAltitude, 0.0) * kRad));
        Spectrum whiteSpectrum{}, directSpectrum{};
        for (int c = 0; c < kBands; ++c) {
            const double l = kLambda[c];
            tauR[c] = rayleighDepth(l);
            // s.aerosol is the depth at 0.55 micrometres; the negative exponent makes haze denser
            // toward blue, though far less steeply than air.
            tauA[c] = s.aerosol * std::pow(l / 0.55, -1.3);
            tau[c] = tauR[c] + tauA[c];
            // Sunlight reaching a cloud layer above most of the aerosol.
            sunAtCloud[c] =
                kSun[c] * sunFade * std::exp(-(0.85 * tauR[c] + 0.4 * tauA[c]) * sunMass);
            directSpectrum[size_t(c)] = kSun[c] * sunFade * std::exp(-tau[c] * sunMass);
            // The camera's fixed daylight white: the sun at 40 degrees in
            // ordinary air.
            whiteSpectrum[size_t(c)] =
                kSun[c] * std::exp(-(tauR[c] + 0.1 * std::pow(l / 0.55, -1.3)) * airMass(40));
        }
        // balance divides by white, so white has to be set before direct below and before the
        // first call of terms.
        white = toRgb(whiteSpectrum);
        direct = balance(toRgb(directSpectrum));
        // The clear sky straight up at air mass 1, kept because terms uses it as the skylight that
        // falls on clouds. It needs sunMass, muSun and the tau arrays from above.
        zenith = clearSpectrum(Direction{0, 0, 1}, 1);
        Random rnd{s.seed * 747796405u + 2891336453u};
        // Half a turn is enough, as streaks look the same when turned by 180 degrees. The order of
        // these three draws is part of what a seed means; swapping them changes the clouds of
        // existing scenes.
        windAngle = rnd.next() * kPi;
        offsetX = rnd.next() * 1000;
        offsetY = rnd.next() * 1000;
        // For cumulus and cirrus this is 0 for now, because threshold still holds its starting
        // value; setCover works it out again. For the other kinds the value stands.
        sunCloud = cloudDepth(sun, std::max(s.sunAltitude, 1.0));
    }

    Rgb balance(const Rgb &v) const { return {v[0] / white[0], v[1] / white[1], v[2] / white[2]}; }

    // Single scattering by air and aerosol in a plane-parallel atmosphere,
    // and a little multiple scattering.
    Spectrum clearSpectrum(const Direction &d, double viewMass) const
    {
        const double cosine = d.x * sun.x + d.y * sun.y + d.z * sun.z;
        // Rayleigh's phase function: scattering along or against the sunlight is twice as strong
        // as at right angles to it.
        const double pr = 0.75 * (1 + cosine * cosine);
        const double pa = henyeyGreenstein(kAerosolG, cosine);
        Spectrum out;
        for (int c = 0; c < kBands; ++c) {
            const double t = tau[c];
            const double diff = sunMass - viewMass;
            // The light gathered along the line of sight, dimmed on its way in and on its way out.
            // When both air masses are equal the quotient becomes 0 / 0, so within 1e-3 its limit
            // t exp(-t mass) is used.
            const double path = std::fabs(diff) < 1e-3
                                    ? t * std::exp(-t * viewMass)
                                    : (std::exp(-t * viewMass) - std::exp(-t * sunMass)) / diff;
            // The mean of the two phase functions, weighted by each one's share of the depth; the
            // albedo takes out what aerosol absorbs. The division by t relies on air alone already
            // making the depth positive.
            const double scatter = (tauR[c] * pr + kAerosolAlbedo * tauA[c] * pa) / t;
            const double single = scatter * viewMass * path / (4 * kPi);
            // An empirical term without a direction toward the sun. Its last factor grows from 1
            // at the zenith to 1.5 at the horizon.
            const double multiple = 0.3 * (tauR[c] + kAerosolAlbedo * tauA[c] * 0.5) *
                                    std::exp(-0.5 * t * sunMass) * muSun * (1 + 0.5 * (1 - d.z)) /
                                    (4 * kPi);
            out[size_t(c)] = kSun[c] * sunFade * (single + multiple);
        }
        return out;
    }

    // Everything of a direction but the cloud's optical depth. Seen through
    // cloud of depth t (transmission T = exp(-t / mu)):
    //   L = sky - (1 - T) (seenSky - seenDiffuse D(t) - seenForward F(t) - seenSkylight)
    // with D the cloud's two-stream diffuse transmission and F = exp(-t / 2)
    // the fading of its forward-scattered glow; "seen" terms are dimmed by
    // the air between the camera and the cloud.
    Terms terms(const Direction &d, double elevation) const
    {
        // The costly spectral work is done here once per lattice node. The cloud's depth is left
        // out on purpose: it varies too finely for the lattice and is applied to each pixel in
        // composeRows.
        const double mass = airMass(elevation);
        const Spectrum sky = clearSpectrum(d, mass);
        const double cosine = d.x * sun.x + d.y * sun.y + d.z * sun.z;
        const double forward = henyeyGreenstein(kCloudG, cosine);
        const bool low = sc.kind == SkyKind::Cumulus || sc.kind == SkyKind::Overcast;
        Spectrum seenSky, diffuse, glow, skylight;
        for (int c = 0; c < kBands; ++c) {
            // The share of a cloud's light that reaches the camera: low clouds
            // have little air in front of them, high ones nearly all of it.
            const double seen =
                std::exp(-(low ? 0.15 * tauR[c] + 0.6 * tauA[c] : 0.9 * tau[c]) * mass * 0.5);
            seenSky[size_t(c)] = seen * sky[size_t(c)];
            diffuse[size_t(c)] = seen * sunAtCloud[c] * muSun / kPi * 1.2;
            glow[size_t(c)] = seen * sunAtCloud[c] * 0.012 * forward;
            skylight[size_t(c)] = seen * 0.6 * zenith[size_t(c)];
        }
        return {balance(toRgb(sky)), balance(toRgb(seenSky)), balance(toRgb(diffuse)),
                balance(toRgb(glow)), balance(toRgb(skylight))};
    }

    // Optical depth of cloud in this direction.
    double cloudDepth(const Direction &d, double elevation) const
    {
        // Where the line of sight meets the layer; near the horizon the
        // layer's far parts crowd into a haze of small clouds.
        const double tanZenith = std::min(20.0, 1 / std::tan(std::max(elevation, 2.9) * kRad));
        // Straight up both components vanish, and the floor avoids 0 / 0. The direction does not
        // matter there, since tanZenith is then near 0 as well.
        const double hz = std::max(1e-9, std::hypot(d.x, d.y));
        const double hx = d.x / hz, hy = d.y / hz;
        switch (sc.kind) {
        case SkyKind::Clear:
            return 0;
        case SkyKind::Cumulus: {
            // Height times tanZenith is the distance over ground: at 30 degrees of elevation 1.5 *
            // 1.73 = 2.6 km, or 2.9 noise cells of 0.9 km.
            const double h = 1.5; // km
            const double x = h * tanZenith * hx / 0.9 + offsetX,
                         y = h * tanZenith * hy / 0.9 + offsetY;
            const double n = fbm(x, y, 5, sc.seed);
            // Only noise above threshold becomes cloud, and the steep factor gives cumulus firm
            // edges: 0.01 above the threshold is already 1.2 times sc.cloudDepth. setCover repeats
            // the factor, so change both together.
            return sc.cloudDepth * std::max(0.0, n - threshold) * 120;
        }
        case SkyKind::Cirrus: {
            const double h = 9;
            const double px = h * tanZenith * hx, py = h * tanZenith * hy;
            // Turns the ground position into axes along and across the wind. Dividing by 8 along
            // and 1.5 across then stretches the noise into streaks about five times as long as
            // wide.
            const double u = px * std::cos(windAngle) + py * std::sin(windAngle);
            const double v = -px * std::sin(windAngle) + py * std::cos(windAngle);
            const double n = fbm(u / 8 + offsetX, v / 1.5 + offsetY, 5, sc.seed);
            return sc.cloudDepth * std::max(0.0, n - threshold) * 6;
        }
        case SkyKind::Cirrostratus: {
            const double h = 8;
            const double n =
                fbm(h * tanZenith * hx / 6 + offsetX, h * tanZenith * hy / 6 + offsetY, 3, sc.seed);
            // No threshold here, so the veil covers the whole sky and sc.cover has no effect; the
            // depth runs from 0.3 to 0.7 times sc.cloudDepth.
            return sc.cloudDepth * (0.3 + 0.4 * n);
        }
        case SkyKind::Overcast: {
            const double h = 1.2;
            const double n = fbm(h * tanZenith * hx / 1.5 + offsetX,
                                 h * tanZenith * hy / 1.5 + offsetY, 4, sc.seed);
            // A closed layer as well, from 15 to 55 times sc.cloudDepth.
            return sc.cloudDepth * (15 + 40 * n);
        }
        }
        return 0;
    }

    // The fractal's level that leaves `cover` of the counted sky cloudy.
    void setCover(const std::vector<Direction> &samples, const std::vector<double> &elevations)
    {
        if (sc.kind != SkyKind::Cumulus && sc.kind != SkyKind::Cirrus)
            return;
        // Must match the factors in cloudDepth, because the loop below divides by them to get the
        // bare noise back.
        const double scale = sc.kind == SkyKind::Cumulus ? 120 : 6;
        // With the threshold at 0 nothing is cut off, so cloudDepth returns the noise times a
        // known scale. The division that undoes this needs a sc.cloudDepth above zero.
        threshold = 0;
        std::vector<double> n;
        n.reserve(samples.size());
        for (size_t i = 0; i < samples.size(); ++i)
            n.push_back(cloudDepth(samples[i], elevations[i]) / (sc.cloudDepth * scale));
        std::sort(n.begin(), n.end());
        const double cover = std::clamp(sc.cover, 0.0, 1.0);
        if (n.empty())
            return;
        // With 4000 samples and a cover of 0.25, k is 3000 and the 1000 highest values lie at or
        // above n[k]. The threshold is set so that n[k] itself gets a depth of exactly 0.1, just
        // visible. A cover of 0 would run past the end, hence the min, and gets the threshold 2,
        // which no noise reaches.
        const size_t k = std::min(n.size() - 1, size_t((1 - cover) * double(n.size())));
        // Visible from an optical depth of 0.1: the level sits that far below.
        threshold = cover <= 0 ? 2 : n[k] - kVisibleCloud / (sc.cloudDepth * scale);
        // The value from the constructor was taken before the threshold was known.
        sunCloud = cloudDepth(sun, std::max(sc.sunAltitude, 1.0));
    }

    // Only a reference: the scene must outlive the Model.
    const SkyScene &sc;
    Direction sun{};
    double sunMass = 1, sunFade = 1, muSun = 1, sunCloud = 0;
    double tauR[kBands]{}, tauA[kBands]{}, tau[kBands]{}, sunAtCloud[kBands]{};
    Rgb white{1, 1, 1}, direct{};
    Spectrum zenith{};
    double windAngle = 0, offsetX = 0, offsetY = 0;
    // Above the highest value fbm can return, so there is no cloud until setCover has run.
    double threshold = 2;
};

// The skyline: trees along one stretch of the horizon, a building along another.
double skyline(double azimuth)
{
    // The 360 added first keeps fmod from returning a negative angle for azimuths down to -360.
    const double a = std::fmod(azimuth + 360, 360);
    // The result is the elevation in degrees up to which the view is blocked. Here it waves
    // between 4 and 16; outside the two stretches 0 leaves the horizon open.
    if (a >= 200 && a <= 265)
        return 7 + 6 * (0.5 + 0.5 * std::sin(a * 0.9)) + 3 * std::sin(a * 2.3);
    if (a >= 60 && a <= 78)
        return 24;
    return 0;
}

// A field of values on a coarse lattice over the picture, read bilinearly.
struct Lattice {
    int step = 8, columns = 0, rows = 0, depth = 0;
    std::vector<float> v;
    // Two more nodes than whole steps, so that the last pixel still has a neighbour beyond it: a
    // width of 640 at step 8 gives 82 columns, reaching to 648.
    Lattice(int w, int h, int s, int d) : step(s), columns(w / s + 2), rows(h / s + 2), depth(d)
    {
        v.assign(size_t(columns) * rows * d, 0.f);
    }
    float *at(int i, int j) { return &v[(size_t(j) * columns + i) * depth]; }
    void read(double x, double y, float *out) const
    {
        // Stopping just short of the last node keeps i + 1 inside: with 82 columns fx ends at
        // 80.999, i at 80 and its neighbour at 81.
        const double fx = std::clamp(x / step, 0.0, columns - 1.001);
        const double fy = std::clamp(y / step, 0.0, rows - 1.001);
        const int i = int(fx), j = int(fy);
        const float tx = float(fx - i), ty = float(fy - j);
        const float *a = &v[(size_t(j) * columns + i) * depth];
        const float *b = a + depth;
        const float *c = a + size_t(columns) * depth;
        const float *d = c + depth;
        for (int k = 0; k < depth; ++k)
            out[k] = (a[k] + (b[k] - a[k]) * tx) * (1 - ty) + (c[k] + (d[k] - c[k]) * tx) * ty;
    }
};

} // namespace

SceneTruth renderScene(int width, int height, const SkyScene &sc)
{
    SceneTruth out;
    // Very small sizes are raised to 16, so the returned images can be larger than asked for.
    const int w = std::max(width, 16), h = std::max(height, 16);
    out.image = QImage(w, h, QImage::Format_RGB32);
    out.mask = QImage(w, h, QImage::Format_Grayscale8);
    out.image.fill(Qt::black);
    out.mask.fill(0);
    const double radius = sc.discScale * std::min(w, h);
    const double cx = w / 2.0 + sc.discOffset.x(), cy = h / 2.0 + sc.discOffset.y();
    out.centre = {cx, cy};
    out.radius = radius;

    Model model(sc);
    // The mask matters only while some of it reaches above the horizon: 10 degrees wide, it still
    // counts with the sun at -5 but not at -12.
    const bool sunMasks = sc.sunMaskDegrees > 0 && sc.sunAltitude > -sc.sunMaskDegrees;
    // Angles to the sun are compared by cosine; a larger cosine means closer to the sun.
    const double cosMask = std::cos(sc.sunMaskDegrees * kRad);

    // Where a pixel looks: the station's projection, inverted.
    auto look = [&](double px, double py, double &elevation, double &azimuth) {
        const double dx = px - cx, dy = py - cy;
        const double rho = std::hypot(dx, dy);
        // Elevation falls evenly with the distance from the centre: 90 in the middle, 45 at half
        // the radius, 0 at the rim and negative outside.
        elevation = 90 - 90 * rho / radius;
        const double alpha = std::atan2(dx, -dy) / kRad; // clockwise from the top
        // With northAngle 0 and no mirroring, a pixel to the right of the centre has alpha 90 and
        // azimuth 270: west is on the right, as when looking up.
        azimuth = sc.mirrored ? alpha - sc.northAngle : sc.northAngle - alpha;
        azimuth = std::fmod(azimuth + 720, 360);
    };

    {
        // Samples of the counted sky set the clouds' level for the cover.
        Random rnd{sc.seed * 2654435761u + 7};
        std::vector<Direction> dirs;
        std::vector<double> elevations;
        // The limit on tries ends the loop even when hardly any sky is counted.
        for (int tries = 0; dirs.size() < 4000 && tries < 100000; ++tries) {
            // Points are drawn evenly over the picture, not over the sphere, because the
            // percentages at the end count picture cells too.
            const double px = cx + (2 * rnd.next() - 1) * radius;
            const double py = cy + (2 * rnd.next() - 1) * radius;
            double e, a;
            look(px, py, e, a);
            // The same conditions as in cloudRows; if they drift apart, the cover fitted here is
            // no longer the cover counted there.
            if (e < sc.horizonDegrees || (sc.obstruction && e < skyline(a)))
                continue;
            const Direction d = directionOf(e, a);
            if (sunMasks && d.x * model.sun.x + d.y * model.sun.y + d.z * model.sun.z > cosMask)
                continue;
            dirs.push_back(d);
            elevations.push_back(e);
        }
        model.setCover(dirs, elevations);
    }

    // The smooth parts of the sky on a coarse lattice, spectrally.
    Lattice light(w, h, 8, 15);
    for (int j = 0; j < light.rows; ++j)
        for (int i = 0; i < light.columns; ++i) {
            double e, a;
            look(i * light.step, j * light.step, e, a);
            // Nodes well outside the disc are never needed. Those just outside are still computed,
            // as if at the horizon, so that pixels at the rim do not blend toward black.
            if (e < -12)
                continue;
            const Terms t = model.terms(directionOf(std::max(e, 0.0), a), std::max(e, 0.0));
            float *v = light.at(i, j);
            // Five colours of three channels fill the 15 values. composeRows reads them by the
            // same offsets, so the order here and there must match.
            for (int c = 0; c < 3; ++c) {
                v[c] = float(t.sky[size_t(c)]);
                v[3 + c] = float(t.seenSky[size_t(c)]);
                v[6 + c] = float(t.seenDiffuse[size_t(c)]);
                v[9 + c] = float(t.seenForward[size_t(c)]);
                v[12 + c] = float(t.seenSkylight[size_t(c)]);
            }
        }

    // The cloud's optical depth and the truth on a half-size grid.
    const int gw = (w + 1) / 2, gh = (h + 1) / 2;
    // One cell stands for 2 by 2 pixels. The sizes round up, so the last column of an odd width
    // has a cell too: 641 pixels give 321 cells, and x = 640 falls into cell 320.
    std::vector<float> depth(size_t(gw) * gh, 0.f);
    std::vector<quint8> truth(size_t(gw) * gh, 0); // 1 counted, 2 cloud, 4 opaque, 8 blocked
    auto cloudRows = [&](int from, int to) {
        for (int gy = from; gy < to; ++gy)
            for (int gx = 0; gx < gw; ++gx) {
                double e, a;
                // 2 * gx + 1 is the middle of the cell's block of pixels.
                look(2 * gx + 1, 2 * gy + 1, e, a);
                if (e < 0)
                    continue;
                const Direction d = directionOf(e, a);
                const size_t i = size_t(gy) * gw + gx;
                const double tc = model.cloudDepth(d, e);
                depth[i] = float(tc);
                const bool blocked = sc.obstruction && e < skyline(a);
                const double cosSun = d.x * model.sun.x + d.y * model.sun.y + d.z * model.sun.z;
                if (blocked)
                    truth[i] = 8;
                else if (e >= sc.horizonDegrees && !(sunMasks && cosSun > cosMask))
                    truth[i] =
                        quint8(1 | (tc >= kVisibleCloud ? 2 : 0) | (tc >= kOpaqueCloud ? 4 : 0));
            }
    };
    {
        // The two halves write separate rows and only read the model. Both must be finished before
        // composeRows reads depth and truth.
        std::thread other(cloudRows, 0, gh / 2);
        cloudRows(gh / 2, gh);
        other.join();
    }

    // Linear sRGB of every pixel.
    std::vector<float> linear(size_t(w) * h * 3, 0.f);
    const double degreesPerPixel = 90 / radius;
    // The inverse of look, for the sun: from elevation and azimuth back to a point in the picture.
    // It has to follow the same mirrored and northAngle rule, or the flare would sit away from the
    // bright sky around the sun.
    const QPointF sunAt = [&] {
        const double rho = radius * (90 - sc.sunAltitude) / 90;
        const double angle =
            (sc.mirrored ? sc.northAngle + sc.sunAzimuth : sc.northAngle - sc.sunAzimuth) * kRad;
        return QPointF(cx + rho * std::sin(angle), cy - rho * std::cos(angle));
    }();
    // Direct sunlight left behind the cloud, along a slanted path; the floor of 0.05 keeps the
    // division finite for a sun at or below the horizon.
    const double sunThrough = std::exp(-model.sunCloud / std::max(0.05, model.sun.z));
    const double shade = 0.05 * (0.3 + model.muSun) * model.sunFade;
    auto composeRows = [&](int from, int to) {
        float v[15];
        for (int y = from; y < to; ++y) {
            auto *m = out.mask.scanLine(y);
            for (int x = 0; x < w; ++x) {
                const double dx = x + 0.5 - cx, dy = y + 0.5 - cy;
                const double rho = std::hypot(dx, dy);
                if (rho > radius)
                    continue;
                const size_t g = size_t(y / 2) * gw + size_t(x / 2);
                const size_t i = size_t(y) * w + x;
                if (truth[g] & 8) {
                    // Trees and walls, lit by the day.
                    linear[3 * i] = float(shade * 0.45);
                    linear[3 * i + 1] = float(shade * 0.55);
                    linear[3 * i + 2] = float(shade * 0.35);
                    continue;
                }
                // The mask marks the disc without the skyline. Sky below horizonDegrees or near
                // the sun stays marked here, though truth does not count it.
                m[x] = 255;
                light.read(x + 0.5, y + 0.5, v);
                const double tc = depth[g];
                // The cosine of the angle from the zenith, kept at 0.1 or more so that a slanted
                // path is at most ten times the vertical depth.
                const double mu = std::max(std::cos(rho / radius * kPi / 2), 0.1);
                const double cover = 1 - std::exp(-tc / mu);
                // With the numbers put in, 1 / (1 + 0.1125 tc): a depth of 10 still passes 47 % as
                // diffuse light. The glow in fade is down to under 1 % by then, so thin cloud
                // shines near the sun and thick cloud turns grey.
                const double diffuse = 1 / (1 + 0.75 * (1 - kCloudG) * tc);
                const double fade = std::exp(-0.5 * tc);
                const double flareAngle =
                    std::hypot(x + 0.5 - sunAt.x(), y + 0.5 - sunAt.y()) * degreesPerPixel;
                // A disc of 0.27 degrees with a halo around it that drops to 0.23 at 1 degree and
                // 0.003 at 10.
                const double flare =
                    sc.sunAltitude > -1 && flareAngle < 40
                        ? sunThrough *
                              (flareAngle < 0.27 ? 40.0 : 0.3 / (flareAngle * flareAngle + 0.3))
                        : 0;
                for (int c = 0; c < 3; ++c) {
                    const double l = v[c] - cover * (v[3 + c] - v[6 + c] * diffuse -
                                                     v[9 + c] * fade - v[12 + c]);
                    // The sum can dip below zero, which would darken the neighbourhood averages
                    // taken later, so it is cut off before the flare is added.
                    linear[3 * i + size_t(c)] =
                        float(std::max(0.0, l) + flare * model.direct[size_t(c)]);
                }
            }
        }
    };
    {
        std::thread other(composeRows, 0, h / 2);
        composeRows(h / 2, h);
        other.join();
    }

    // One generator serves the stars and then the camera noise, in a fixed order on one thread.
    // Splitting the noise loop between threads would make pictures differ from run to run.
    Random rnd{sc.seed * 1103515245u + 12345};
    // The night: stars, moonlight, a town's glow, the sky's own faint light.
    if (sc.sunAltitude < -3) {
        const Direction moon = directionOf(sc.moonAltitude, sc.moonAzimuth);
        Lattice night(w, h, 8, 3);
        for (int j = 0; j < night.rows; ++j)
            for (int i = 0; i < night.columns; ++i) {
                double e, a;
                look(i * night.step, j * night.step, e, a);
                e = std::max(e, 0.0);
                const double airglow = 2e-4 * (1 + airMass(e) * 0.3);
                // remainder gives the shorter way round: azimuth 10 and a town at 350 are 20
                // degrees apart, not 340.
                const double da = std::remainder(a - sc.townAzimuth, 360.0);
                const double glow =
                    sc.townGlow * 0.03 * std::exp(-e / 10) * std::exp(-da * da / (2 * 45 * 45));
                double moonSky = 0;
                if (sc.moon && sc.moonAltitude > 0) {
                    const Direction d = directionOf(e, a);
                    const double cosine = d.x * moon.x + d.y * moon.y + d.z * moon.z;
                    // Moonlight scatters by the same two phase functions as sunlight, so the sky
                    // brightens around the moon, more so in hazy air.
                    moonSky = 4e-3 *
                              (0.75 * (1 + cosine * cosine) +
                               henyeyGreenstein(kAerosolG, cosine) * sc.aerosol * 5) *
                              (1 + 0.5 * (1 - d.z));
                }
                float *v = night.at(i, j);
                v[0] = float(airglow * 0.9 + glow * 1.0 + moonSky * 0.55);
                v[1] = float(airglow * 1.0 + glow * 0.7 + moonSky * 0.7);
                v[2] = float(airglow * 0.8 + glow * 0.4 + moonSky * 1.0);
            }
        float v[3];
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                if (std::hypot(x + 0.5 - cx, y + 0.5 - cy) > radius)
                    continue;
                night.read(x + 0.5, y + 0.5, v);
                const size_t i = size_t(y) * w + x;
                for (int c = 0; c < 3; ++c)
                    linear[3 * i + size_t(c)] += v[c];
            }
        if (sc.moon && sc.moonAltitude > 0) {
            const double rho = radius * (90 - sc.moonAltitude) / 90;
            const double angle =
                (sc.mirrored ? sc.northAngle + sc.moonAzimuth : sc.northAngle - sc.moonAzimuth) *
                kRad;
            const double mx = cx + rho * std::sin(angle), my = cy - rho * std::cos(angle);
            // At a disc radius of 500 pixels the moon would measure only 1.5 pixels, so at least 2
            // are drawn.
            const double r = std::max(2.0, 0.27 / degreesPerPixel);
            for (int y = std::max(0, int(my - r)); y <= std::min(h - 1, int(my + r)); ++y)
                for (int x = std::max(0, int(mx - r)); x <= std::min(w - 1, int(mx + r)); ++x)
                    if (std::hypot(x + 0.5 - mx, y + 0.5 - my) <= r)
                        for (int c = 0; c < 3; ++c)
                            linear[3 * (size_t(y) * w + x) + size_t(c)] = 20;
        }
        for (int s = 0; s < 500; ++s) {
            const double px = cx + (2 * rnd.next() - 1) * radius;
            const double py = cy + (2 * rnd.next() - 1) * radius;
            // A star covers 2 by 2 pixels, so its corner must stay one pixel away from the right
            // and lower edges. The 0.97 keeps stars off the rim of the disc.
            if (std::hypot(px - cx, py - cy) > radius * 0.97 || px < 0 || py < 0 || px >= w - 1 ||
                py >= h - 1)
                continue;
            // Spreads the brightness evenly on a logarithmic scale from 0.01 to 1, which makes
            // faint stars as frequent as bright ones per decade.
            const float b = float(0.01 * std::pow(10, 2 * rnd.next()));
            for (int k = 0; k < 4; ++k) {
                const size_t i = size_t(int(py) + k / 2) * w + size_t(int(px) + k % 2);
                for (int c = 0; c < 3; ++c)
                    linear[3 * i + size_t(c)] += b;
            }
        }
    }

    // The dome: raindrops that lens the sky behind them, and a film of dust
    // that scatters the light of the whole sky back into every pixel.
    auto meanOver = [&](double x0, double y0, double r, int stride) {
        // Averages linear as it stands at the moment of the call, so the order of the steps below
        // matters: the dust sees the raindrops, and the exposure sees both. Without a pixel inside
        // the disc the result is black.
        Rgb m{0, 0, 0};
        int n = 0;
        for (int y = std::max(0, int(y0 - r)); y < std::min(h, int(y0 + r)); y += stride)
            for (int x = std::max(0, int(x0 - r)); x < std::min(w, int(x0 + r)); x += stride) {
                if (std::hypot(x + 0.5 - cx, y + 0.5 - cy) > radius)
                    continue;
                const size_t i = size_t(y) * w + x;
                for (int c = 0; c < 3; ++c)
                    m[size_t(c)] += linear[3 * i + size_t(c)];
                ++n;
            }
        for (double &c : m)
            c /= std::max(n, 1);
        return m;
    };
    // A domeSeed of its own lets several skies share the same drops and dust; 0 ties them to the
    // sky's seed.
    const quint32 dome = sc.domeSeed ? sc.domeSeed : sc.seed;
    Random drops{dome * 2246822519u + 3};
    for (int k = 0; k < sc.raindrops; ++k) {
        // The square root spreads the drops evenly over the area; without it they would crowd
        // around the centre.
        const double a = drops.next() * 2 * kPi, dist = radius * 0.95 * std::sqrt(drops.next());
        const double dx = cx + dist * std::cos(a), dy = cy + dist * std::sin(a);
        const double r = radius * (0.006 + 0.02 * drops.next());
        // A drop shows a small, upturned picture of a wide patch of sky: its
        // mean, brighter and paler, with a dark rim.
        const Rgb mean = meanOver(dx, dy, 4 * r, 3);
        const double grey = (mean[0] + mean[1] + mean[2]) / 3;
        for (int y = std::max(0, int(dy - r)); y < std::min(h, int(dy + r) + 1); ++y)
            for (int x = std::max(0, int(dx - r)); x < std::min(w, int(dx + r) + 1); ++x) {
                // Distance from the drop's centre in units of its radius; the outer fifth is
                // painted as the dark rim.
                const double q = std::hypot(x + 0.5 - dx, y + 0.5 - dy) / r;
                if (q > 1 || std::hypot(x + 0.5 - cx, y + 0.5 - cy) > radius)
                    continue;
                const size_t i = size_t(y) * w + x;
                for (int c = 0; c < 3; ++c) {
                    const double inside = 1.3 * (0.6 * mean[size_t(c)] + 0.4 * grey);
                    linear[3 * i + size_t(c)] = float(q > 0.8 ? inside * 0.45 : inside);
                }
            }
    }
    if (sc.dirt > 0) {
        // Taken before the first pixel is changed, so the dust does not feed on its own light.
        const Rgb whole = meanOver(cx, cy, radius * 0.7, 16);
        const double level = 0.3 * whole[0] + 0.59 * whole[1] + 0.11 * whole[2];
        const Rgb dust{1.05, 0.95, 0.78};
        Lattice patches(w, h, 16, 1);
        for (int j = 0; j < patches.rows; ++j)
            for (int i = 0; i < patches.columns; ++i)
                *patches.at(i, j) = float(
                    0.5 + fbm(i * 16 / (radius * 0.15), j * 16 / (radius * 0.15), 3, dome + 99));
        float p;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                if (std::hypot(x + 0.5 - cx, y + 0.5 - cy) > radius)
                    continue;
                patches.read(x + 0.5, y + 0.5, &p);
                // At d = 0.4 a pixel keeps 80 % of its own light and gains 20 % of the mean sky,
                // tinted by dust: contrast falls while the overall brightness stays about the
                // same.
                const double d = std::clamp(sc.dirt * p, 0.0, 0.9);
                const size_t i = size_t(y) * w + x;
                for (int c = 0; c < 3; ++c)
                    linear[3 * i + size_t(c)] = float(linear[3 * i + size_t(c)] * (1 - 0.5 * d) +
                                                      d * 0.5 * level * dust[size_t(c)]);
            }
    }

    // The camera: exposure for the sky overhead, the sRGB curve, noise.
    const Rgb overhead = meanOver(cx, cy, radius * 0.6, 8);
    const double level = 0.2126 * overhead[0] + 0.7152 * overhead[1] + 0.0722 * overhead[2];
    // Brings the mean of the inner sky to 0.18 in linear light. Below a level of 0.00006 the limit
    // of 3000 takes over, so very dark nights stay dark; the tiny floor avoids a division by zero.
    const double gainDay = 0.18 / std::max(level, 1e-12);
    const double gainMax = 3000;
    const double gain = std::min(gainDay, gainMax);
    // Noise in steps of the 8-bit picture, rising from about 1 by day to 4 at full gain.
    const double readNoise = 1.0 + 3.0 * gain / gainMax;
    auto encode = [](double v) {
        v = std::clamp(v, 0.0, 1.0);
        return v <= 0.0031308 ? 12.92 * v : 1.055 * std::pow(v, 1 / 2.4) - 0.055;
    };
    // The sRGB curve as a table: 4096 steps of linear light.
    std::array<float, 4097> curve;
    // The table has 4097 entries because v = 1 reads index 4096.
    for (int k = 0; k <= 4096; ++k)
        curve[size_t(k)] = float(255 * encode(k / 4096.0));
    for (int y = 0; y < h; ++y) {
        auto *line = reinterpret_cast<QRgb *>(out.image.scanLine(y));
        for (int x = 0; x < w; ++x) {
            const double r2 = (x + 0.5 - cx) * (x + 0.5 - cx) + (y + 0.5 - cy) * (y + 0.5 - cy);
            if (r2 > radius * radius)
                continue;
            const size_t i = size_t(y) * w + x;
            // The lens darkens toward the edge of its field.
            const double scale = gain * (1 - 0.15 * r2 / (radius * radius));
            int px[3];
            for (int c = 0; c < 3; ++c) {
                const double v = std::clamp(linear[3 * i + size_t(c)] * scale, 0.0, 1.0);
                // Two uniform draws added give a triangular spread around zero, at most 1.7 times
                // readNoise either way.
                const double noise = (rnd.next() + rnd.next() - 1) * readNoise * 1.7;
                px[c] = std::clamp(int(std::lround(curve[size_t(v * 4096)] + noise)), 0, 255);
            }
            line[x] = qRgb(px[0], px[1], px[2]);
        }
    }

    int counted = 0, cloud = 0, opaque = 0;
    // Drops, dust and noise never touch truth, so the percentages describe the sky itself and not
    // what can still be seen of it.
    for (const quint8 t : truth) {
        counted += t & 1;
        cloud += (t & 2) != 0;
        opaque += (t & 4) != 0;
    }
    // A cell stands for four pixels, so this is about the number of counted pixels at full size.
    out.counted = counted * 4;
    // With no sky counted the share is reported as 0 rather than divided by zero.
    out.cloudPercent = counted ? 100.0 * cloud / counted : 0;
    out.opaquePercent = counted ? 100.0 * opaque / counted : 0;
    return out;
}

} // namespace camsim
