/*
 * Draws a sky whose cloud share is known because every cloud pixel is counted as it is placed. If
 * a scene is set, renderScene does the work and only the sun's position is added here. Otherwise
 * one pass marks the counted pixels, a second drops cloud discs onto those alone, and a third
 * colours the picture from the resulting map, so picture and percentage agree. The random draws
 * come from one seeded generator, so changing their number or order changes the sky for a given
 * seed.
 */
#include "truth_sky.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

namespace camsim {

namespace {

constexpr double kRad = std::numbers::pi / 180;
constexpr double kCounted = 85; // zenith angle of the lowest counted sky

// A small deterministic generator, so that a seed gives the same sky on
// every machine.
struct Random {
    quint32 s;
    double next() // [0, 1)
    {
        // A state of zero would stay zero and return 0 forever. The low 24 bits divided by 2^24
        // keep the result below 1.
        s ^= s << 13;
        s ^= s >> 17;
        s ^= s << 5;
        return (s & 0xffffff) / double(0x1000000);
    }
};

QRgb mix(QRgb a, QRgb b, double t)
{
    // Clamping keeps the channels within a and b, and adding 0.5 makes the cut to int round to
    // nearest.
    t = std::clamp(t, 0.0, 1.0);
    return qRgb(int(qRed(a) + (qRed(b) - qRed(a)) * t + 0.5),
                int(qGreen(a) + (qGreen(b) - qGreen(a)) * t + 0.5),
                int(qBlue(a) + (qBlue(b) - qBlue(a)) * t + 0.5));
}

} // namespace

TruthPicture renderTruthSky(int width, int height, const TruthSky &sky)
{
    if (sky.scene) {
        SceneTruth s = renderScene(width, height, *sky.scene);
        const SkyScene &sc = *sky.scene;
        // Uses the radius that renderScene reports, so the sun's position fits the disc it drew.
        const double rho = s.radius * (90 - sc.sunAltitude) / 90;
        const double angle =
            (sc.mirrored ? sc.northAngle + sc.sunAzimuth : sc.northAngle - sc.sunAzimuth) * kRad;
        return {
            std::move(s.image), s.cloudPercent, s.centre, s.radius,
            QPointF(s.centre.x() + rho * std::sin(angle), s.centre.y() - rho * std::cos(angle))};
    }
    TruthPicture out;
    const int w = std::max(width, 16), h = std::max(height, 16);
    out.image = QImage(w, h, QImage::Format_RGB32);
    out.image.fill(Qt::black);
    const double cx = w / 2.0, cy = h / 2.0, radius = std::min(w, h) * 0.47;
    out.centre = {cx, cy};
    out.radius = radius;

    // The sun, by this simulator's own projection.
    const bool sunUp = sky.sunAltitude >= -10;
    // Between 0 and -10 degrees the sun's centre lies outside the disc: -5 gives 95/90 of the
    // radius. Its glare and mask can still reach inside.
    const double rho = radius * (90 - sky.sunAltitude) / 90;
    // With north at 0 and azimuth 90 the unmirrored angle is -90 degrees, whose sine of -1 puts
    // the sun left of the centre; mirrored, it lies on the right.
    const double angle =
        (sky.mirrored ? sky.northAngle + sky.sunAzimuth : sky.northAngle - sky.sunAzimuth) * kRad;
    const double sx = cx + rho * std::sin(angle), sy = cy - rho * std::cos(angle);
    out.sun = {sx, sy};
    const double sunCore = radius * 3 / 90, sunGlare = radius * 8 / 90;
    const double mask = radius * sky.sunMaskDegrees / 90;

    // Which pixels a measure counts, and which may carry cloud.
    const double counted = radius * kCounted / 90;
    std::vector<quint8> countedPx(size_t(w) * h, 0);
    int countedTotal = 0;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const double px = x + 0.5, py = y + 0.5;
            if (std::hypot(px - cx, py - cy) > counted)
                continue;
            if (sunUp && std::hypot(px - sx, py - sy) <= mask)
                continue;
            countedPx[size_t(y) * w + x] = 1;
            ++countedTotal;
        }

    // Clouds: discs of shrinking size at random places until they cover the
    // wanted share; the last ones are small, so the share lands close.
    std::vector<quint8> cloud(size_t(w) * h, 0);
    int covered = 0;
    const int wanted = int(std::lround(std::clamp(sky.cloudCover, 0.0, 1.0) * countedTotal));
    // Adding 1 keeps seed 0 from giving a zero state.
    Random rnd{sky.seed * 2654435761u + 1};
    double size = 0.22;
    // Random discs may keep missing the last free pixels, above all near full cover, so the number
    // of tries is bounded.
    for (int tries = 0; covered < wanted && tries < 20000; ++tries) {
        const double left = double(wanted - covered) / std::max(1, countedTotal);
        // The size only shrinks, down to 0.01 of the radius. With 0.3 of the sky missing the
        // formula gives 0.27 and 0.22 stands; with 0.01 missing it gives 0.05.
        size = std::min(size, std::max(0.01, std::sqrt(left) * 0.5));
        const double r = radius * size * (0.6 + 0.4 * rnd.next());
        const double a = rnd.next() * 2 * std::numbers::pi;
        // The square root spreads the centres evenly over the disc's area; without it they would
        // crowd around the middle.
        const double d = counted * std::sqrt(rnd.next());
        const double ccx = cx + d * std::cos(a), ccy = cy + d * std::sin(a);
        for (int y = std::max(0, int(ccy - r)); y <= std::min(h - 1, int(ccy + r)); ++y)
            for (int x = std::max(0, int(ccx - r)); x <= std::min(w - 1, int(ccx + r)); ++x) {
                const size_t i = size_t(y) * w + x;
                // Skipping pixels that already carry cloud keeps `covered` equal to the number of
                // marked pixels when discs overlap.
                if (!countedPx[i] || cloud[i] || std::hypot(x + 0.5 - ccx, y + 0.5 - ccy) > r)
                    continue;
                // This leaves only the current row, but later rows stop at their first free pixel
                // too, so `covered` never passes `wanted`.
                if (covered >= wanted)
                    break;
                cloud[i] = 1;
                ++covered;
            }
    }
    out.cloudPercent = countedTotal > 0 ? 100.0 * covered / countedTotal : 0;

    const QRgb zenith = qRgb(25, 70, 190), horizon = qRgb(115, 160, 228);
    for (int y = 0; y < h; ++y) {
        auto *line = reinterpret_cast<QRgb *>(out.image.scanLine(y));
        for (int x = 0; x < w; ++x) {
            const double px = x + 0.5, py = y + 0.5;
            const double r = std::hypot(px - cx, py - cy);
            if (r > radius)
                continue;
            // The exponent holds the zenith colour longer: halfway out the mix is 0.35, not 0.5.
            QRgb v = mix(zenith, horizon, std::pow(r / radius, 1.5));
            if (sunUp) {
                const double ds = std::hypot(px - sx, py - sy);
                if (ds <= sunCore)
                    v = qRgb(255, 255, 250);
                else if (ds <= sunGlare)
                    v = mix(qRgb(255, 248, 230), v, (ds - sunCore) / (sunGlare - sunCore));
            }
            // Cloud replaces the sky and glare colour entirely. Its grey runs from 160 to 240,
            // with blue 6 above red.
            if (cloud[size_t(y) * w + x]) {
                // White to grey, with a little texture but red close to blue.
                const int g = 200 + int(40 * std::sin(px * 0.21) * std::cos(py * 0.17));
                v = qRgb(g, g, std::min(255, g + 6));
            }
            line[x] = v;
        }
    }
    return out;
}

} // namespace camsim
