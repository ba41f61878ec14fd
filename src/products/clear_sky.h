#pragma once
// The clear-sky reference: the red/blue ratio this station's clear sky shows
// in each direction, learnt from its own clear minutes. A clear sky is
// bluest at the zenith and away from the sun and grows whiter toward the
// horizon and the sun; how much depends on the air, the dome and the camera,
// so a fixed threshold is wrong near the horizon on one day and blind to thin
// cloud on another. Kept as a small table per band of the sun's zenith
// angle: the ratio by the pixel's angle from the sun and its elevation, each
// cell an average that follows the seasons and the dome.

#include <QByteArray>
#include <QByteArrayView>
#include <array>
#include <cstdint>
#include <optional>
#include <vector>

struct ClearSkySums;

class ClearSkyReference {
public:
    static constexpr int kBandDegrees = 5;
    static constexpr int kBands = 19; // sun zenith 0..95
    static constexpr int kCellDegrees = 5;
    static constexpr int kGamma = 36;     // angle from the sun, 0..180
    static constexpr int kElevation = 18; // 0..90
    static constexpr int kCells = kGamma * kElevation;
    // The fine table that a shot reads: whole degrees of angle from the sun
    // (0..180) by whole degrees of elevation (0..89).
    static constexpr int kFineGamma = 181;
    static constexpr int kFineElevation = 90;

    struct Cell {
        float ratio = 0;
        std::uint16_t minutes = 0; // clear minutes learnt; 0: not known
    };

    // The expected ratio for this sun, interpolated, NaN where unknown.
    // False when the sun's band knows too little to be used.
    bool lookup(double sunZenith, std::vector<float> &fine) const;

    // A clear minute's sums; cells that read far above what is known (a
    // thin veil taken for clear) are left alone.
    void learn(const ClearSkySums &sums, double refuseAbove);

    bool empty() const;
    // How many cells of the sun's band are known.
    int known(double sunZenith) const;

    // One line per known cell: band,gamma,elevation,ratio,minutes.
    QByteArray text() const;
    static std::optional<ClearSkyReference> parse(QByteArrayView text);

private:
    std::array<Cell, size_t(kBands) * kCells> cells_{};
};

// What one picture adds to the reference: per cell the sum of red/blue and
// the number of blocks.
struct ClearSkySums {
    double sunZenith = 0;
    std::array<double, ClearSkyReference::kCells> sum{};
    std::array<int, ClearSkyReference::kCells> count{};
};
