#include "products/cloud_cover.h"

#include "products/clear_sky.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>

namespace {

constexpr double kRad = std::numbers::pi / 180;
// The ring around the sun that says whether it is behind cloud.
constexpr double kRingDegrees = 10;
// A step in red/blue between neighbouring blocks that a clear sky never has.
constexpr float kSharpStep = 0.04f;
// Darker than any daylit sky: an obstruction the mask does not cover.
constexpr int kDark = 8;

// Whole degrees of the angle whose cosine falls in each of 4096 steps.
const std::array<std::uint8_t, 4097> &acosTable()
{
    static const std::array<std::uint8_t, 4097> table = [] {
        std::array<std::uint8_t, 4097> t{};
        for (int i = 0; i <= 4096; ++i)
            t[size_t(i)] = std::uint8_t(std::min(
                180L, std::lround(std::acos(std::clamp(i / 2048.0 - 1, -1.0, 1.0)) / kRad)));
        return t;
    }();
    return table;
}

inline int gammaDegrees(float cosine)
{
    return acosTable()[size_t(std::clamp(int((cosine + 1) * 2048.0f + 0.5f), 0, 4096))];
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

namespace {

struct ZenithTables {
    std::array<float, 901> sine, cosine;
};
const ZenithTables &zenithTables()
{
    static const ZenithTables t = [] {
        ZenithTables z;
        for (int k = 0; k <= 900; ++k) {
            z.sine[size_t(k)] = float(std::sin(k / 10.0 * kRad));
            z.cosine[size_t(k)] = float(std::cos(k / 10.0 * kRad));
        }
        return z;
    }();
    return t;
}

void addBlock(std::vector<SkyGrid::Run> &runs, std::uint32_t index, int column)
{
    // A run stays within its row.
    if (column > 0 && !runs.empty() && runs.back().first + runs.back().count == index)
        ++runs.back().count;
    else
        runs.push_back({index, 1});
}

} // namespace

const float *SkyGrid::sines()
{
    return zenithTables().sine.data();
}

const float *SkyGrid::cosines()
{
    return zenithTables().cosine.data();
}

SkyGrid::SkyGrid(const SkyDisc &d, QSize size, const SkyOrientation &o, double horizon,
                 const QImage &mask)
    : disc(d), picture(size), orientation(o), horizonDegrees(horizon)
{
    if (!d.valid() || size.isEmpty())
        return;
    area = QRect(QPoint(int(std::floor(d.cx - d.radius)), int(std::floor(d.cy - d.radius))),
                 QPoint(int(std::ceil(d.cx + d.radius)) - 1, int(std::ceil(d.cy + d.radius)) - 1))
               .intersected(QRect(QPoint(0, 0), size));
    columns = area.width() / 4;
    rows = area.height() / 4;
    const QImage m = !mask.isNull() && mask.size() == size
                         ? mask.convertToFormat(QImage::Format_Grayscale8)
                         : QImage();
    for (int j = 0; j < rows; ++j) {
        const float dy = offsetY(j);
        const int py = area.y() + 4 * j + 2;
        for (int i = 0; i < columns; ++i) {
            const float dx = offsetX(i);
            // As forEachBlock works it out, to within rounding: a block at
            // the very edge may come out there at 900 tenths, which the
            // tables hold.
            const float tenths = tenthsOf(dx, dy);
            if (!(tenths < 900))
                continue;
            if (!m.isNull() && m.constScanLine(py)[area.x() + 4 * i + 2] < 32)
                continue;
            addBlock(90 - tenths / 10 >= horizon ? blocks : low, std::uint32_t(j * columns + i), i);
        }
    }
    blocks.shrink_to_fit();
    low.shrink_to_fit();
}

void SkyGrid::sunVector(const SolarPosition &sun, float out[3]) const
{
    // The picture's direction of the sun's azimuth, as skyPoint has it.
    const double angle = (orientation.mirrored ? orientation.northAngle + sun.azimuth
                                               : orientation.northAngle - sun.azimuth) *
                         kRad;
    const double c = std::cos(sun.altitude * kRad);
    out[0] = float(c * std::sin(angle));
    out[1] = float(-c * std::cos(angle));
    out[2] = float(std::sin(sun.altitude * kRad));
}

CoverResult measureCover(const QImage &picture, const SkyGrid &grid, const SolarPosition &sun,
                         const CoverSettings &cs, const ClearSkyReference *reference,
                         ClearSkySums *learn)
{
    CoverResult out;
    if (!grid.valid() || picture.isNull() || picture.size() != grid.picture)
        return out;
    if (picture.depth() != 32)
        return out;
    // The mean of each counted block, straight from the picture: only the
    // blocks that count are read.
    const auto *bits = picture.constBits();
    const qsizetype stride = picture.bytesPerLine();
    auto pixelOf = [&](const SkyGrid::Block &b) {
        const int x = grid.area.x() + 4 * b.column;
        const int y = grid.area.y() + 4 * b.row;
        quint32 rb = 0, g = 0;
        for (int k = 0; k < 4; ++k) {
            const auto *p = reinterpret_cast<const quint32 *>(bits + (y + k) * stride) + x;
            rb += (p[0] & 0x00ff00ffu) + (p[1] & 0x00ff00ffu) + (p[2] & 0x00ff00ffu) +
                  (p[3] & 0x00ff00ffu);
            g += (p[0] & 0x0000ff00u) + (p[1] & 0x0000ff00u) + (p[2] & 0x0000ff00u) +
                 (p[3] & 0x0000ff00u);
        }
        return quint32(0xff000000u | ((rb >> 4) & 0x00ff00ffu) | ((g >> 4) & 0x0000ff00u));
    };

    float s[3];
    grid.sunVector(sun, s);
    const bool sunUp = cs.sunMaskDegrees > 0 && sun.altitude > -cs.sunMaskDegrees;
    const int maskDeg = int(std::ceil(cs.sunMaskDegrees));
    const double sunZenith = 90 - sun.altitude;

    thread_local std::vector<float> fine;
    const bool useReference = reference && reference->lookup(sunZenith, fine);
    const float fixed = float(cs.fixedRatio);
    const float thin = float(cs.thinAbove), opaque = float(cs.opaqueAbove);

    int counted = 0, cloudy = 0, thick = 0, fromReference = 0, steps = 0, pairs = 0;
    int ring = 0, ringCloudy = 0, core = 0, glare = 0;
    // The sun's own disc and the glare right around it: at least a block or
    // two across in a small picture.
    const int coreDeg = std::max(2, int(std::ceil(1.5 * 360 / grid.disc.radius)));
    auto atSun = [&](int gammaDeg, int r, int g, int bl) {
        if (gammaDeg <= coreDeg) {
            ++core;
            glare += std::min({r, g, bl}) >= 245;
        }
    };
    std::array<int, 256> histogram{}; // red/blue in steps of 1/128
    std::uint32_t previous = ~0u;
    float previousRatio = 0;
    auto classify = [&](const SkyGrid::Block &b, float ratio, int gammaDeg, bool &isThick) {
        const float limit = fixed;
        bool known = false;
        if (useReference) {
            const float ref =
                fine[size_t(gammaDeg) * ClearSkyReference::kFineElevation + b.elevation];
            if (!std::isnan(ref)) {
                known = true;
                isThick = ratio >= ref + opaque;
                return std::pair{ratio >= ref + thin, known};
            }
        }
        isThick = ratio >= limit;
        return std::pair{ratio >= limit, known};
    };
    grid.forEachBlock(grid.blocks, [&](const SkyGrid::Block &b) {
        const quint32 v = pixelOf(b);
        const int r = int((v >> 16) & 0xff), g = int((v >> 8) & 0xff), bl = int(v & 0xff);
        const float cosine = b.x * s[0] + b.y * s[1] + b.z * s[2];
        const int gammaDeg = gammaDegrees(cosine);
        if (std::max({r, g, bl}) < kDark)
            return;
        const float ratio = float(r) / float(std::max(bl, 1));
        atSun(gammaDeg, r, g, bl);
        bool isThick = false;
        const auto [isCloud, known] = classify(b, ratio, gammaDeg, isThick);
        if (sunUp && gammaDeg < maskDeg + kRingDegrees && gammaDeg >= maskDeg) {
            ++ring;
            ringCloudy += isCloud;
        }
        if (sunUp && gammaDeg < maskDeg) {
            previous = ~0u;
            return;
        }
        ++counted;
        cloudy += isCloud;
        thick += isCloud && isThick;
        fromReference += known;
        ++histogram[size_t(std::min(255, int(ratio * 128)))];
        if (previous + 1 == b.index) {
            ++pairs;
            steps += std::fabs(ratio - previousRatio) > kSharpStep;
        }
        previous = b.index;
        previousRatio = ratio;
        if (learn && bl > 10) {
            const size_t cell = size_t(std::min(gammaDeg / ClearSkyReference::kCellDegrees,
                                                ClearSkyReference::kGamma - 1)) *
                                    ClearSkyReference::kElevation +
                                size_t(b.elevation / ClearSkyReference::kCellDegrees);
            learn->sum[cell] += ratio;
            ++learn->count[cell];
        }
    });
    // The ring reaches below the horizon limit when the sun is low.
    if (sunUp)
        grid.forEachBlock(grid.low, [&](const SkyGrid::Block &b) {
            const float cosine = b.x * s[0] + b.y * s[1] + b.z * s[2];
            const int gammaDeg = gammaDegrees(cosine);
            const bool inRing = gammaDeg >= maskDeg && gammaDeg < maskDeg + kRingDegrees;
            if (gammaDeg > coreDeg && !inRing)
                return;
            const quint32 v = pixelOf(b);
            const int r = int((v >> 16) & 0xff), bl = int(v & 0xff);
            atSun(gammaDeg, r, int((v >> 8) & 0xff), bl);
            if (!inRing)
                return;
            bool isThick = false;
            ++ring;
            ringCloudy += classify(b, float(r) / float(std::max(bl, 1)), gammaDeg, isThick).first;
        });
    if (learn)
        learn->sunZenith = sunZenith;
    out.counted = counted;
    if (counted == 0)
        return out;
    out.cloud = 100.0 * cloudy / counted;
    // Thin and opaque are told apart only where the reference decided.
    out.reference = fromReference > 0.9 * counted;
    if (out.reference) {
        out.opaque = 100.0 * thick / counted;
        out.thin = out.cloud - out.opaque;
    }
    out.texture = pairs > 0 ? double(steps) / pairs : 0;
    for (int k = 0, below = 0; k < 256; ++k) {
        below += histogram[size_t(k)];
        if (below >= counted / 20) {
            out.bluest = (k + 0.5) / 128;
            break;
        }
    }
    if (sun.altitude > 0 && core > 0)
        out.sunVisible = glare > 0 ? 1 : 0;
    if (sun.altitude > 0 && cs.sunMaskDegrees > 0 && ring > 0)
        out.sunObscured = 2 * ringCloudy >= ring ? 1 : 0;
    return out;
}

int oktasOf(double percent)
{
    const double tenths = std::round(std::clamp(percent, 0.0, 100.0) * 10);
    if (tenths <= 0)
        return 0;
    if (tenths >= 1000)
        return 8;
    return std::clamp(int(std::lround(tenths / 125.0)), 1, 7);
}

CoverResult measureFixedRatio(const QImage &picture, const SkyDisc &disc,
                              const SkyOrientation &orientation, const SolarPosition &sun,
                              const CoverSettings &settings)
{
    const SkyGrid grid(disc, picture.size(), orientation, settings.horizonDegrees, QImage());
    return measureCover(picture, grid, sun, settings, nullptr);
}
