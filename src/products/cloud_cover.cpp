#include "products/cloud_cover.h"

#include "products/clear_sky.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <numbers>
#include <optional>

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
    // Step i stands for the cosine i/2048 - 1: 0 is 180 degrees, 2048 is 90 and 4096 is 0. Steps
    // are coarse near the sun: 4095 is 1.8 degrees, rounded to 2, so a result of 1 does not occur.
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

// Distance from the centre is linear in the zenith angle, so altitude 45 lies at half the radius.
// With northAngle 0 and no mirroring, azimuth 90 gives an angle of -90, a point left of the
// centre.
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
    for (const std::vector<Run> *runs : {&blocks, &low})
        for (const Run &r : *runs)
            counted_ += r.count;
}

// The result has length 1 and the same axes as a block's x, y and z, so the dot product of the two
// is the cosine of the angle between them.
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

namespace {

// The haze offset: red/blue of the clearest part of the sky above the
// reference, by direction. Bins of the angle from the sun (circumsolar, the
// side of the sky, the far side) by elevation.
constexpr int kElevationBins = 3;
constexpr int kGammaBins = 3;
constexpr int kBins = kElevationBins * kGammaBins;
constexpr int kSlots = 256;        // excess in steps of 1/256
constexpr float kSlotFloor = 0.25f; // the lowest excess a slot holds, negated
// The share of a bin's sky taken as its clearest part.
constexpr double kClearestShare = 0.25;
// The most haze lifts red/blue above the reference, and the most the sky
// may be bluer than it before it is taken as is.
constexpr float kHazeLimit = 0.2f;
constexpr float kHazeBelow = 0.2f;
// Haze whitens the aureole at least nearly as much as the sky away from it.
constexpr float kAureoleShort = 0.045f;
// A direction's own lift stays this close to the sky's; haze whitens the
// low sky more.
constexpr float kBinBelow = 0.02f, kBinAbove = 0.1f, kLowBinAbove = 0.15f;

inline bool sunVisible(const SolarPosition &sun, int core, int glare)
{
    return sun.altitude > 0 && core > 0 && glare > 0;
}

// The circumsolar bins reach this far beyond the sun's mask: the ring
// around the sun lies in them.
constexpr int kNearSunDegrees = 20;
static_assert(kRingDegrees <= kNearSunDegrees);

inline int binOf(int gammaDeg, int maskDeg, int elevation)
{
    const int g = gammaDeg < maskDeg + kNearSunDegrees ? 0 : gammaDeg < 90 ? 1 : 2;
    const int e = elevation < 30 ? 0 : elevation < 55 ? 1 : 2;
    return g * kElevationBins + e;
}

inline int slotOf(float excess)
{
    return std::clamp(int((excess + kSlotFloor) * kSlots), 0, kSlots - 1);
}

// What the first pass saw of a block.
struct Seen {
    std::int16_t excess; // red/blue above the reference, in 1/4096; kUnknown: not known
    std::uint8_t bin;    // of the haze offset
};
constexpr std::int16_t kUnknown = std::numeric_limits<std::int16_t>::min();
constexpr std::int16_t kExcessMost = 32000;
constexpr float kExcessStep = 4096;

// The least and the most the haze's lift can take off a block's excess.
constexpr float kLiftLeast = -(kHazeBelow + kBinBelow);
constexpr float kLiftMost = kHazeLimit + std::max(kBinAbove, kLowBinAbove);

// Whether a block of this excess is at or above `threshold` once the lift
// of its bin is taken off.
inline bool atOrAbove(std::int16_t excess, float lift, float threshold)
{
    return excess / kExcessStep - lift >= threshold;
}

// The excess of one kind of block (counted, or in the ring around the sun),
// by bin, as the second pass needs it: every value where a threshold can
// fall once the lift is known, and of the rest only which side they lie
// on. About 120 KB at the usual thresholds, whatever the picture's size,
// made for the picture; a record of every block took 4 bytes each (660 KB
// at 5 MP) and was kept for the run.
class ExcessTally {
public:
    // For thresholds from `lowest` to `highest`.
    ExcessTally(int bins, float lowest, float highest)
        : first_(std::max(int(std::floor((lowest + kLiftLeast) * kExcessStep)) - 2,
                          -int(kExcessMost))),
          slots_(std::max(0, std::min(int(std::ceil((highest + kLiftMost) * kExcessStep)) + 2,
                                      int(kExcessMost)) -
                                 first_ + 1)),
          counts_(size_t(bins) * size_t(slots_), 0), above_(size_t(bins), 0),
          known_(size_t(bins), 0)
    {
    }
    // The width of the stretch a threshold `from` to `to` needs.
    static float span(float from, float to) { return to - from + kLiftMost - kLiftLeast; }

    void add(int bin, std::int16_t excess)
    {
        Q_ASSERT(bin >= 0 && size_t(bin) < known_.size());
        ++known_[size_t(bin)];
        const int slot = excess - first_;
        if (slot >= slots_)
            ++above_[size_t(bin)];
        else if (slot >= 0)
            ++counts_[size_t(bin) * size_t(slots_) + size_t(slot)];
    }
    int known(int bin) const { return known_[size_t(bin)]; }
    // How many of the bin's blocks are at or above `threshold` after `lift`.
    int atLeast(int bin, float lift, float threshold) const
    {
        // Below the stretch none is, above it all are.
        Q_ASSERT(slots_ == 0 || !atOrAbove(std::int16_t(first_ - 1), lift, threshold) ||
                 first_ - 1 < -kExcessMost);
        Q_ASSERT(slots_ == 0 || atOrAbove(std::int16_t(first_ + slots_), lift, threshold) ||
                 first_ + slots_ > kExcessMost);
        int lo = 0, hi = slots_;
        while (lo < hi) {
            const int mid = (lo + hi) / 2;
            if (atOrAbove(std::int16_t(first_ + mid), lift, threshold))
                hi = mid;
            else
                lo = mid + 1;
        }
        const auto *row = counts_.data() + size_t(bin) * size_t(slots_);
        std::uint32_t n = std::uint32_t(above_[size_t(bin)]);
        for (int slot = lo; slot < slots_; ++slot)
            n += row[slot];
        return int(n);
    }

private:
    int first_; // the excess of the first slot
    int slots_;
    std::vector<std::uint32_t> counts_; // bins by slots
    std::vector<int> above_, known_;
};

// A film of dust on the dome lifts the dark sky far from the sun above the
// aureole by this much; less is the air, more is cloud.
constexpr float kDustLeast = 0.06f, kDustMost = 0.22f;
// and it leaves the clearest sky away from the sun nearly as the reference
// has it; a veil whitens all of it by more.
constexpr float kDustAway = 0.15f;
// Below this the dark sky is clean.
constexpr float kDustClean = 0.03f;
// A drop's rim is darker than the sky beside it and than the drop by this
// share (tenths), the drop brighter than the sky around it; drops are found
// between these widths (pixels). A spot found again moves at most so many
// pixels; this many found again in each kept picture are drops.
constexpr int kRimDark = 8, kDropBright = 11;
constexpr int kDropLeast = 8, kDropMost = 56;
constexpr int kSpotMoves = 3;
constexpr int kDropsStaying = 4;
// The share of the sky away from the sun that is cloud in an overcast.
constexpr double kOvercastAway = 0.97;
constexpr std::uint8_t kCounted = 1, kRing = 2;

// Drops on the dome along every eighth row of the counted sky: a spot
// brighter than the sky beside it between two dips darker than both.
std::vector<CoverResult::Spot> findDrops(const QImage &picture, const SkyGrid &grid,
                                         const SunSpot &sunMask)
{
    std::vector<CoverResult::Spot> out;
    const SkyDisc &d = grid.disc;
    const double reach = d.radius * (90 - grid.horizonDegrees) / 90;
    thread_local std::vector<std::uint8_t> luma;
    thread_local std::vector<int> dips;
    for (int y = grid.area.top() + 3; y <= grid.area.bottom(); y += 8) {
        const double dy = y + 0.5 - d.cy;
        if (std::fabs(dy) >= reach)
            continue;
        const double half = std::sqrt(reach * reach - dy * dy);
        const int x0 = std::max(0, int(std::ceil(d.cx - half)));
        const int x1 = std::min(picture.width() - 1, int(std::floor(d.cx + half)));
        if (x1 - x0 < 2 * kDropMost)
            continue;
        const auto *line = reinterpret_cast<const QRgb *>(picture.constScanLine(y));
        luma.resize(size_t(x1 - x0 + 1));
        for (int x = x0; x <= x1; ++x) {
            const QRgb v = line[x];
            luma[size_t(x - x0)] = std::uint8_t((2 * qRed(v) + 5 * qGreen(v) + qBlue(v)) >> 3);
        }
        const int n = int(luma.size());
        auto at = [&](int i) { return int(luma[size_t(std::clamp(i, 0, n - 1))]); };
        // Dips: darker than the pixels a little way either side.
        dips.clear();
        for (int i = 6; i + 6 < n; ++i) {
            const int v = at(i);
            if (v > at(i - 1) || v > at(i + 1) || v == 0)
                continue;
            for (int k : {2, 3, 5})
                if (10 * v < kRimDark * at(i - k) && 10 * v < kRimDark * at(i + k)) {
                    dips.push_back(i);
                    break;
                }
        }
        for (size_t a = 0; a < dips.size(); ++a)
            for (size_t b = a + 1; b < dips.size(); ++b) {
                const int i = dips[a], j = dips[b], w = j - i;
                if (w < kDropLeast)
                    continue;
                if (w > kDropMost)
                    break;
                int inside = 0;
                for (int x = i + 2; x <= j - 2; ++x)
                    inside += at(x);
                inside /= std::max(1, w - 3);
                const int outside = (at(i - 4) + at(i - 5) + at(j + 4) + at(j + 5)) / 4;
                if (10 * std::max(at(i), at(j)) >= kRimDark * inside ||
                    10 * inside <= kDropBright * outside)
                    continue;
                const int cx = x0 + (i + j) / 2;
                if (sunMask.up && std::hypot(cx - sunMask.centre.x(), y - sunMask.centre.y()) <
                                      sunMask.radius + kDropMost)
                    break;
                out.push_back({y, cx, w});
                a = b; // the next spot begins after this one
                break;
            }
    }
    std::sort(out.begin(), out.end());
    return out;
}

} // namespace

CoverResult measureCover(const QImage &picture, const SkyGrid &grid, const SolarPosition &sun,
                         const CoverSettings &cs, const ClearSkyReference *reference,
                         ClearSkySums *learn, bool drops)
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

    // The measure's working memory is the picture's: made for it and given
    // back with its other buffers, so that a station holds none of it
    // between shots.
    std::vector<float> fine;
    const bool useReference = reference && reference->lookup(sunZenith, fine);
    const float fixed = float(cs.fixedRatio);
    const float thin = float(cs.thinAbove), opaque = float(cs.opaqueAbove);

    // The blocks the reference decided, for the second pass: the counted
    // ones for the thin and the opaque threshold (in one tally unless the
    // two are set far apart), those in the sun's ring for the thin one.
    const float thick = std::max(thin, opaque);
    const bool apart = ExcessTally::span(thin, thick) > 2 * ExcessTally::span(thin, thin);
    ExcessTally countedThin(useReference ? kBins : 0, thin, apart ? thin : thick);
    std::optional<ExcessTally> countedThick;
    if (useReference && apart)
        countedThick.emplace(kBins, thick, thick);
    const ExcessTally &countedThickOnes = countedThick ? *countedThick : countedThin;
    ExcessTally ringThin(useReference ? kElevationBins : 0, thin, thin);
    // Those it did not, by the fixed ratio alone.
    int countedFixedCloud = 0, ringUnknown = 0, ringFixedCloud = 0;
    std::array<std::array<int, kSlots>, kBins> excessHistogram{};
    std::array<int, kBins> inBin{};

    int counted = 0, fromReference = 0, steps = 0, pairs = 0;
    int core = 0, glare = 0;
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
    auto see = [&](const SkyGrid::Block &b, float ratio, int gammaDeg, std::uint8_t what) {
        Seen v{kUnknown, std::uint8_t(binOf(gammaDeg, maskDeg, b.elevation))};
        if (useReference) {
            const float ref =
                fine[size_t(gammaDeg) * ClearSkyReference::kFineElevation + b.elevation];
            if (!std::isnan(ref))
                v.excess = std::int16_t(std::clamp((ratio - ref) * kExcessStep, -float(kExcessMost),
                                                   float(kExcessMost)));
        }
        if (v.excess == kUnknown) {
            const bool cloud = ratio >= fixed;
            if (what & kCounted)
                countedFixedCloud += cloud;
            if (what & kRing) {
                ++ringUnknown;
                ringFixedCloud += cloud;
            }
        } else {
            if (what & kCounted) {
                countedThin.add(v.bin, v.excess);
                if (countedThick)
                    countedThick->add(v.bin, v.excess);
            }
            if (what & kRing)
                ringThin.add(v.bin, v.excess);
        }
        return v;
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
        const bool inRing = sunUp && gammaDeg < maskDeg + kRingDegrees && gammaDeg >= maskDeg;
        if (sunUp && gammaDeg < maskDeg) {
            previous = ~0u;
            return;
        }
        const Seen seenHere = see(b, ratio, gammaDeg, kCounted | (inRing ? kRing : 0));
        ++counted;
        if (seenHere.excess != kUnknown) {
            ++fromReference;
            ++excessHistogram[seenHere.bin][size_t(slotOf(seenHere.excess / kExcessStep))];
            ++inBin[seenHere.bin];
        }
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
            if (inRing)
                see(b, float(r) / float(std::max(bl, 1)), gammaDeg, kRing);
        });
    if (learn)
        learn->sunZenith = sunZenith;
    out.counted = counted;
    if (counted == 0)
        return out;

    // How far the clearest part of each direction lies above the reference.
    std::array<float, kBins> clearest;
    clearest.fill(std::nanf(""));
    const int enough = std::max(20, counted / 100);
    for (int k = 0; k < kBins; ++k) {
        if (inBin[size_t(k)] < enough)
            continue;
        const int wanted = std::max(1, int(kClearestShare * inBin[size_t(k)]));
        for (int slot = 0, below = 0; slot < kSlots; ++slot) {
            below += excessHistogram[size_t(k)][size_t(slot)];
            if (below >= wanted) {
                clearest[size_t(k)] = (slot + 0.5f) / kSlots - kSlotFloor;
                break;
            }
        }
    }
    out.clearest = clearest;
    // Haze lifts red/blue over the whole sky, the aureole included, and
    // leaves the sun shining; a veil or an overcast lifts the sky away from
    // the sun but not the white glare around it, and an overcast hides the
    // sun. The clearest sky away from the sun says how much the air has
    // lifted the reference; each direction then follows its own clearest
    // part within a little of that, so that a direction all cloud keeps its
    // cloud.
    float away = std::numeric_limits<float>::infinity(), aureole = 0;
    int aureoleBins = 0;
    for (int k = 0; k < kBins; ++k) {
        if (std::isnan(clearest[size_t(k)]))
            continue;
        if (k < kElevationBins) {
            aureole += clearest[size_t(k)];
            ++aureoleBins;
        } else {
            away = std::min(away, clearest[size_t(k)]);
        }
    }
    aureole = aureoleBins > 0 ? aureole / aureoleBins : away;
    std::array<float, kBins> lift{};
    if (std::isfinite(away)) {
        float haze = 0;
        if (away < 0)
            haze = std::max(away, -kHazeBelow);
        else if (away <= kHazeLimit && sunVisible(sun, core, glare) &&
                 aureole >= away - kAureoleShort)
            haze = away;
        out.haze = haze;
        for (int k = 0; k < kBins; ++k)
            lift[size_t(k)] = std::isnan(clearest[size_t(k)])
                                  ? haze
                                  : std::clamp(clearest[size_t(k)], haze - kBinBelow,
                                               haze + (k % kElevationBins == 0 ? kLowBinAbove
                                                                               : kBinAbove));
        if (haze <= 0 && away > 0)
            lift.fill(0); // not haze: the reference stands
    }

    // The dark sky high up and away from the sun against the aureole: a film
    // on the dome adds the same light everywhere, which whitens the darkest
    // sky most, where haze whitens the aureole and the low sky most. Seen
    // only with the sun shining and some sky away from it hardly whiter
    // than the reference: an overcast or a veil whitens all of it.
    if (std::isfinite(away) && away <= kDustAway && sunVisible(sun, core, glare) &&
        aureoleBins > 0) {
        auto highest = [&](int gammaBin) {
            float v = -std::numeric_limits<float>::infinity();
            for (int e = 1; e < kElevationBins; ++e)
                if (!std::isnan(clearest[size_t(gammaBin * kElevationBins + e)]))
                    v = std::max(v, clearest[size_t(gammaBin * kElevationBins + e)]);
            return v;
        };
        // The far side where the sun is low enough to leave one, else the side.
        float dark = highest(2);
        if (!std::isfinite(dark))
            dark = highest(1);
        float near = std::numeric_limits<float>::infinity();
        for (int e = 0; e < kElevationBins; ++e)
            if (!std::isnan(clearest[size_t(e)]))
                near = std::min(near, clearest[size_t(e)]);
        if (std::isfinite(dark))
            out.darkLift = dark - near;
    }
    // Where the reference decided, cloud at the thin threshold, opaque at
    // both; elsewhere the fixed ratio says both.
    int cloudy = countedFixedCloud, thickCloud = countedFixedCloud;
    int ring = ringUnknown, ringCloudy = ringFixedCloud;
    // Clear by the reference in the aureole, and cloud away from the sun.
    int aureoleClear = 0, ringAureoleClear = 0, awayBlocks = 0, awayCloudy = 0;
    if (useReference) {
        for (int k = 0; k < kBins; ++k) {
            // It never lies outside; the tallies are exact only inside.
            const float l = std::clamp(lift[size_t(k)], kLiftLeast, kLiftMost);
            const int known = countedThin.known(k);
            const int cloud = countedThin.atLeast(k, l, thin);
            cloudy += cloud;
            thickCloud += countedThickOnes.atLeast(k, l, thick);
            if (k < kElevationBins) {
                aureoleClear += known - cloud;
                const int inRing = ringThin.known(k);
                const int ringCloud = ringThin.atLeast(k, l, thin);
                ring += inRing;
                ringCloudy += ringCloud;
                ringAureoleClear += inRing - ringCloud;
            } else {
                awayBlocks += known;
                awayCloudy += cloud;
            }
        }
    }
    // An overcast: the sun hidden and the sky away from it all cloud. Its
    // aureole is no whiter than the white glare of a clear day that the
    // reference holds there, and is cloud all the same.
    if (sun.altitude > 0 && core > 0 && glare == 0 && awayBlocks > 0 &&
        awayCloudy >= kOvercastAway * awayBlocks) {
        cloudy += aureoleClear;
        thickCloud += aureoleClear;
        ringCloudy += ringAureoleClear;
    }
    out.cloud = 100.0 * cloudy / counted;
    // Thin and opaque are told apart only where the reference decided.
    out.reference = fromReference > 0.9 * counted;
    if (out.reference) {
        out.opaque = 100.0 * thickCloud / counted;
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
    if (drops)
        out.drops = findDrops(picture, grid,
                              sunSpot(grid.disc, grid.orientation, sun,
                                      std::max(cs.sunMaskDegrees, 10.0)));
    return out;
}

void DomeWatch::add(const CoverResult &c, qint64 minute)
{
    if (!minutes_.empty() && minute < minutes_.back()) {
        // The clock went back: what was kept says nothing of now.
        lifts_.clear();
        drops_.clear();
        minutes_.clear();
    }
    if (!minutes_.empty() && minute - minutes_.back() < kSpacing)
        return;
    lifts_.push_back(float(c.darkLift));
    drops_.push_back(c.drops);
    minutes_.push_back(minute);
    if (lifts_.size() > size_t(kKeep)) {
        lifts_.erase(lifts_.begin());
        drops_.erase(drops_.begin());
        minutes_.erase(minutes_.begin());
    }
    if (lifts_.size() < 3 || minutes_.back() - minutes_.front() < 2 * kSpacing)
        return;
    // Clouds come and go; a film on the dome stays through every kept
    // picture, whatever the sun has done meanwhile. It is taken as gone
    // only when the dark sky is seen clean again as often: a picture that
    // cannot tell (cloud over the dark sky, the sun high or hidden) leaves
    // the flag as it was.
    auto all = [&](auto test) { return std::all_of(lifts_.begin(), lifts_.end(), test); };
    if (all([](float v) { return !std::isnan(v) && v >= kDustLeast && v <= kDustMost; }))
        dusty_ = true;
    else if (all([](float v) { return !std::isnan(v) && v < kDustClean; }))
        dusty_ = false;
    // Drops stay put: spots found again in the same places, on the same
    // row, of about the same width, from each kept picture to the next.
    auto again = [](const std::vector<CoverResult::Spot> &before,
                    const std::vector<CoverResult::Spot> &now) {
        int found = 0;
        for (const CoverResult::Spot &s : now) {
            auto it = std::lower_bound(before.begin(), before.end(),
                                       CoverResult::Spot{s.y, s.x - kSpotMoves, 0});
            for (; it != before.end() && it->y == s.y && it->x <= s.x + kSpotMoves; ++it)
                if (std::abs(it->width - s.width) <= kSpotMoves) {
                    ++found;
                    break;
                }
        }
        return found;
    };
    wet_ = true;
    for (size_t k = 1; k < drops_.size(); ++k)
        wet_ = wet_ && again(drops_[k - 1], drops_[k]) >= kDropsStaying;
}

int oktasOf(double percent)
{
    // Rounded to tenths first, so 0.04 gives 0 while 0.1 gives 1. At the top, 99.9 would round to
    // 8 and is held to 7. A negative percent, CoverResult's sign for nothing counted, also ends as
    // 0, so callers must check for it before.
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
