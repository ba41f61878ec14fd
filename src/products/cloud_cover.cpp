#include "products/cloud_cover.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace {

constexpr double kRad = std::numbers::pi / 180;

// The whole blocks i of a row whose centres x0 + 4 i + 2 lie in [from, to].
void blockRange(double from, double to, double x0, int count, int &first, int &last)
{
    first = std::max(0, int(std::ceil((from - x0 - 2) / 4)));
    last = std::min(count - 1, int(std::floor((to - x0 - 2) / 4)));
}

} // namespace

QPointF skyPoint(const SkyDisc &disc, const SkyOrientation &o, double altitude, double azimuth)
{
    const double rho = disc.radius * (90 - altitude) / 90;
    // Seen from below with north up, east is on the left: azimuth turns the
    // other way round from the picture's clockwise angle.
    const double angle = (o.mirrored ? o.northAngle + azimuth : o.northAngle - azimuth) * kRad;
    return {disc.cx + rho * std::sin(angle), disc.cy - rho * std::cos(angle)};
}

SunSpot sunSpot(const SkyDisc &disc, const SkyOrientation &o, const SolarPosition &sun,
                double maskDegrees)
{
    SunSpot s;
    // Glare reaches over the horizon before the sun does.
    if (!disc.valid() || sun.altitude < -maskDegrees || maskDegrees <= 0)
        return s;
    s.up = true;
    s.centre = skyPoint(disc, o, sun.altitude, sun.azimuth);
    s.radius = disc.radius * maskDegrees / 90;
    return s;
}

CloudCover measureCloudCover(const QImage &picture, const SkyDisc &disc, const SunSpot &sun,
                             double threshold)
{
    CloudCover out;
    if (!disc.valid() || picture.isNull())
        return out;
    const QRect area = discBounds(disc, picture);
    const QImage q = quarterScale(picture, area);
    if (q.isNull())
        return out;
    const double sky = disc.radius * (90 - kHorizonMarginDegrees) / 90;
    // red >= threshold * blue, in integers.
    const int k = int(std::lround(std::clamp(threshold, 0.0, 100.0) * 1024));
    const double x0 = area.x(), y0 = area.y();
    for (int j = 0; j < q.height(); ++j) {
        const double y = y0 + 4 * j + 2;
        const double dy = y - disc.cy;
        if (std::fabs(dy) > sky)
            continue;
        const double half = std::sqrt(sky * sky - dy * dy);
        int first, last;
        blockRange(disc.cx - half, disc.cx + half, x0, q.width(), first, last);
        // The sun's part of this row, if any.
        int sunFirst = 1, sunLast = 0;
        if (sun.up && std::fabs(y - sun.centre.y()) < sun.radius) {
            const double sy = y - sun.centre.y();
            const double sh = std::sqrt(sun.radius * sun.radius - sy * sy);
            blockRange(sun.centre.x() - sh, sun.centre.x() + sh, x0, q.width(), sunFirst, sunLast);
        }
        const auto *p = reinterpret_cast<const quint32 *>(q.constScanLine(j));
        for (int i = first; i <= last; ++i) {
            if (i >= sunFirst && i <= sunLast) {
                i = sunLast;
                continue;
            }
            const quint32 v = p[i];
            const int r = int((v >> 16) & 0xff), b = int(v & 0xff);
            ++out.counted;
            out.cloudy += r * 1024 >= k * b;
        }
    }
    if (out.counted > 0)
        out.percent = 100.0 * out.cloudy / out.counted;
    return out;
}
