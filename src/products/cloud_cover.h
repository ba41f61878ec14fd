#pragma once
// Cloud cover of one whole-sky picture. Clear sky scatters blue far more than
// red; cloud is white or grey, its red close to its blue. A pixel is cloud
// when its red/blue ratio lies above what a clear sky shows in that direction
// at that sun position (the clear-sky reference), or, until the station has
// one, above a fixed ratio. The reference is raised to each picture's own
// air first: haze whitens a clear sky everywhere, the aureole too. Only sky
// counts: inside the disc, above the horizon limit, outside the sun's mask
// and the obstruction mask. The fisheye is taken as equidistant: the
// distance from the centre grows with the zenith angle, the disc's edge at
// 90 degrees.

#include "products/sky_disc.h"
#include "station/sun_times.h"

#include <QImage>
#include <QPointF>
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <utility>
#include <vector>
#ifdef __SSE2__
#include <emmintrin.h>
#endif

class ClearSkyReference;

struct SkyOrientation {
    double northAngle = 0; // degrees clockwise from the picture's top to north
    bool mirrored = false; // false: seen from below, east left of north-up
    bool operator==(const SkyOrientation &) const = default;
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

struct CoverSettings {
    double horizonDegrees = 15; // lowest elevation that counts
    double sunMaskDegrees = 20; // radius of the sky around the sun that does not count
    double fixedRatio = 0.6;    // cloud at or above, without a reference
    double thinAbove = 0.05;    // red/blue above the reference: thin cloud from here
    double opaqueAbove = 0.10;  // and opaque from here
};

// The sun's light no longer marks the sky: below this no cover is given,
// and up to kDaylight it is twilight.
inline constexpr double kNight = -6;
inline constexpr double kDaylight = 5;

// The counted blocks of the quarter-size copy of a disc, with the direction
// each looks in: made once a day (or when the disc, the horizon limit or the
// mask change) so that a shot only classifies. It holds runs of blocks along
// the copy's rows, a few bytes a row, and works out each block's direction
// from its place as the shot reads it: a tenth of a millisecond more a
// daylit shot at 5 MP than reading it stored, where stored it took twenty
// bytes a block (3.7 MB at 5 MP, 16 MB at 24 MP) for the rest of the run.
class SkyGrid {
public:
    struct Block {
        std::uint32_t index;    // in the quarter-size copy
        int column, row;        // in the quarter-size copy
        float x, y, z;          // unit vector; z up, x and y along the picture's axes
        std::uint8_t elevation; // whole degrees, 0..89
    };
    // Blocks next to each other in one row of the copy.
    struct Run {
        std::uint32_t first; // the index of the first
        std::uint32_t count;
    };

    SkyGrid() = default;
    // `mask`: the obstruction mask, the picture's size (black: not sky); null
    // for none.
    SkyGrid(const SkyDisc &disc, QSize picture, const SkyOrientation &orientation,
            double horizonDegrees, const QImage &mask);

    bool valid() const { return !blocks.empty(); }
    // How many blocks the runs of `blocks` and `low` hold together.
    std::size_t blockCount() const { return counted_; }
    // The sun's direction in this grid's frame.
    void sunVector(const SolarPosition &sun, float out[3]) const;
    // Calls f(const Block &) for every block of `of` (blocks or low), in order.
    template <class F> void forEachBlock(const std::vector<Run> &of, F &&f) const;

    SkyDisc disc;
    QSize picture;
    SkyOrientation orientation;
    double horizonDegrees = 0;
    QRect area; // of the picture that the quarter-size copy is made from
    int columns = 0, rows = 0;
    std::vector<Run> blocks;
    // Blocks between the horizon and the limit, for the sun's ring only.
    std::vector<Run> low;

private:
    std::size_t counted_ = 0;
    // Sine and cosine of the zenith angle by tenths of a degree.
    static const float *sines();
    static const float *cosines();
    // The block at column i, row j of the copy, as measured from the centre.
    float offsetX(int i) const { return float(area.x() + 4 * i + 2 - disc.cx); }
    float offsetY(int j) const { return float(area.y() + 4 * j + 2 - disc.cy); }
    // Its zenith angle in tenths of a degree.
    float tenthsOf(float dx, float dy) const
    {
        return std::sqrt(dx * dx + dy * dy) * float(900 / disc.radius);
    }
};

template <class F> void SkyGrid::forEachBlock(const std::vector<Run> &of, F &&f) const
{
    const float *sine = sines();
    const float *cosine = cosines();
    const float scale = float(900 / disc.radius);
    // The arithmetic a stretch of a row at a time, four blocks at once;
    // then the tables, block by block.
    constexpr std::uint32_t kStretch = 64;
    float dxs[kStretch], tenths[kStretch], inverse[kStretch];
    Block b;
    for (const Run &run : of) {
        b.row = int(run.first / std::uint32_t(columns));
        const int i0 = int(run.first % std::uint32_t(columns));
        const float dy = offsetY(b.row);
        for (std::uint32_t at = 0; at < run.count; at += kStretch) {
            const std::uint32_t n = std::min(kStretch, run.count - at);
            const float x0 = offsetX(i0 + int(at));
            std::uint32_t done = 0;
#ifdef __SSE2__
            const __m128 y2 = _mm_set1_ps(dy * dy), sc = _mm_set1_ps(scale), one = _mm_set1_ps(1),
                         step = _mm_set1_ps(16);
            __m128 dx = _mm_add_ps(_mm_set1_ps(x0), _mm_set_ps(12, 8, 4, 0));
            for (; done + 4 <= n; done += 4) {
                const __m128 r2 = _mm_add_ps(_mm_mul_ps(dx, dx), y2);
                const __m128 rho = _mm_sqrt_ps(r2);
                _mm_storeu_ps(dxs + done, dx);
                _mm_storeu_ps(tenths + done, _mm_mul_ps(rho, sc));
                // 1 where rho is 0: the centre's x and y are 0 whatever it is.
                const __m128 off = _mm_cmpgt_ps(r2, _mm_setzero_ps());
                const __m128 safe = _mm_or_ps(_mm_and_ps(off, rho), _mm_andnot_ps(off, one));
                _mm_storeu_ps(inverse + done, _mm_div_ps(one, safe));
                dx = _mm_add_ps(dx, step);
            }
#endif
            for (; done < n; ++done) {
                const float d = x0 + 4 * float(done);
                const float r2 = d * d + dy * dy;
                const float rho = std::sqrt(r2);
                dxs[done] = d;
                tenths[done] = rho * scale;
                inverse[done] = 1 / (r2 > 0 ? rho : 1.0f);
            }
            for (std::uint32_t k = 0; k < n; ++k) {
                const int tenth = int(tenths[k] + 0.5f);
                const float q = sine[tenth] * inverse[k];
                b.column = i0 + int(at + k);
                b.index = run.first + at + k;
                b.x = q * dxs[k];
                b.y = q * dy;
                b.z = cosine[tenth];
                b.elevation = std::uint8_t(std::clamp(int(90 - tenths[k] / 10), 0, 89));
                f(std::as_const(b));
            }
        }
    }
}

struct CoverResult {
    double cloud = -1; // percent of the counted sky; < 0: none counted
    double thin = -1;  // percent; < 0: not told apart (no reference)
    double opaque = -1;
    int sunObscured = -1; // 1: the ring around the sun is mostly cloud; < 0: sun down
    int counted = 0;
    bool reference = false; // the clear-sky reference decided
    double texture = 0;     // share of neighbouring blocks with a sharp step in red/blue
    double bluest = 0;      // red/blue that 5 % of the counted sky is bluer than
    int sunVisible = -1;    // 1: the sun's own disc is a glare of white; < 0: sun down
    float haze = 0;         // red/blue the reference was raised by for this picture
    std::array<float, 9> clearest{}; // the clearest quarter's excess, by direction
    // How much further the dark sky far from the sun lies above the
    // reference than the aureole does; NaN: not seen.
    double darkLift = std::numeric_limits<double>::quiet_NaN();
    // Spots that look like drops on the dome, found along every eighth row
    // of the counted sky: centre and width in picture pixels.
    struct Spot {
        std::int32_t y, x, width; // ordered by row, then along it
        auto operator<=>(const Spot &) const = default;
    };
    std::vector<Spot> drops;
};

// What stays on the dome from picture to picture while the sky moves on.
// A film of dust adds the same light to every part of the sky, which
// whitens the dark sky high up and far from the sun most, where haze
// whitens the aureole and the low sky most and cloud whitens all of it.
// When every one of the latest few pictures, twenty minutes or more apart,
// shows the dark sky lifted so, and not as far as cloud, the dome is
// suspect, until as many show it clean again. Drops show as small bright
// spots with dark rims that stay where they are from picture to picture.
// Pictures are kept at least
// kSpacing minutes apart, so that a cloud that hardly moved is not taken
// for dirt.
class DomeWatch {
public:
    static constexpr int kKeep = 3;     // pictures
    static constexpr int kSpacing = 10; // minutes between two kept pictures

    // A measured picture at `minute` (minutes since any fixed moment).
    void add(const CoverResult &cover, qint64 minute);
    // Whether a picture at `minute` would be kept: only those need their
    // drops looked for.
    bool keeps(qint64 minute) const
    {
        return minutes_.empty() || minute < minutes_.back() || minute - minutes_.back() >= kSpacing;
    }
    bool suspect() const { return dusty_ || wet_; }
    bool dusty() const { return dusty_; }
    // Drops: spots in the same places in the last kept pictures, while the
    // sky behind them moved on.
    bool wet() const { return wet_; }

private:
    std::vector<float> lifts_;
    std::vector<std::vector<CoverResult::Spot>> drops_;
    std::vector<qint64> minutes_;
    bool dusty_ = false, wet_ = false;
};

// The measure. `reference` may be null or not know this sun: then the fixed
// ratio decides. `learn`, when given, receives the per-cell sums of the
// picture for the reference (used when the minute turns out clear).
// `drops`: look for drops on the dome too (a millisecond more on 5 MP).
struct ClearSkySums;
CoverResult measureCover(const QImage &picture, const SkyGrid &grid, const SolarPosition &sun,
                         const CoverSettings &settings, const ClearSkyReference *reference,
                         ClearSkySums *learn = nullptr, bool drops = false);

// Whole eighths by the WMO rule: 0 only for no cloud at all, 8 only for no
// blue at all, otherwise rounded and held to 1..7. From the cover as
// reported, in tenths of a percent.
int oktasOf(double percent);

// The measure with a fixed ratio only, the grid made on the spot: for tests
// and the benchmark's baseline.
CoverResult measureFixedRatio(const QImage &picture, const SkyDisc &disc,
                              const SkyOrientation &orientation, const SolarPosition &sun,
                              const CoverSettings &settings);
