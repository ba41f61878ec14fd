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
#include <array>
#include <cstdint>
#include <limits>
#include <optional>
#include <vector>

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
// mask change) so that a shot only classifies.
class SkyGrid {
public:
    struct Block {
        std::uint32_t index;    // in the quarter-size copy
        float x, y, z;          // unit vector; z up, x and y along the picture's axes
        std::uint8_t elevation; // whole degrees, 0..89
    };

    SkyGrid() = default;
    // `mask`: the obstruction mask, the picture's size (black: not sky); null
    // for none.
    SkyGrid(const SkyDisc &disc, QSize picture, const SkyOrientation &orientation,
            double horizonDegrees, const QImage &mask);

    bool valid() const { return !blocks.empty(); }
    // The sun's direction in this grid's frame.
    void sunVector(const SolarPosition &sun, float out[3]) const;

    SkyDisc disc;
    QSize picture;
    SkyOrientation orientation;
    double horizonDegrees = 0;
    QRect area; // of the picture that the quarter-size copy is made from
    int columns = 0, rows = 0;
    std::vector<Block> blocks;
    // Blocks between the horizon and the limit, for the sun's ring only.
    std::vector<Block> low;
};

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

// Makes room for the measures of this grid's pictures on the calling thread,
// ahead of the first of them.
void prepareMeasures(const SkyGrid &grid);

// Whole eighths by the WMO rule: 0 only for no cloud at all, 8 only for no
// blue at all, otherwise rounded and held to 1..7. From the cover as
// reported, in tenths of a percent.
int oktasOf(double percent);

// The measure with a fixed ratio only, the grid made on the spot: for tests
// and the benchmark's baseline.
CoverResult measureFixedRatio(const QImage &picture, const SkyDisc &disc,
                              const SkyOrientation &orientation, const SolarPosition &sun,
                              const CoverSettings &settings);
