/*
 * Keeps a table of learned ratios, one gamma by elevation grid for each band of sun zenith, and
 * turns it into a fine grid for a given sun. Learning folds measured sums into the band the sun is
 * in; lookup blends nearby bands that are filled well enough and interpolates between their cells.
 * A cell with zero minutes is unknown throughout: it is left out of counts, blending and the saved
 * text. The text form can be read back by the parser, which accepts all of it or nothing.
 */
#include "products/clear_sky.h"

#include <QList>
#include <algorithm>
#include <cmath>

namespace {

// A band is used when this share of its cells is known.
constexpr double kUsableShare = 0.15;
// A cell follows its latest clear minutes: new minutes weigh at least this.
constexpr double kFollow = 0.3;
// Cells with fewer samples are skipped in learn, which also keeps its division away from zero.
constexpr int kMinBlocks = 2;
// Bands a sun may borrow the reference of, either side of its own.
constexpr int kReach = 2;

} // namespace

bool ClearSkyReference::empty() const
{
    return std::none_of(cells_.begin(), cells_.end(), [](const Cell &c) { return c.minutes > 0; });
}

int ClearSkyReference::known(double sunZenith) const
{
    const int band = std::clamp(int(sunZenith / kBandDegrees), 0, kBands - 1);
    const Cell *c = &cells_[size_t(band) * kCells];
    return int(std::count_if(c, c + kCells, [](const Cell &x) { return x.minutes > 0; }));
}

// Zenith angles outside the table fall into the first or last band.
void ClearSkyReference::learn(const ClearSkySums &sums, double refuseAbove)
{
    const int band = std::clamp(int(sums.sunZenith / kBandDegrees), 0, kBands - 1);
    Cell *c = &cells_[size_t(band) * kCells];
    for (int i = 0; i < kCells; ++i) {
        if (sums.count[size_t(i)] < kMinBlocks)
            continue;
        const double mean = sums.sum[size_t(i)] / sums.count[size_t(i)];
        Cell &cell = c[i];
        // Only a known cell can refuse, and only upwards: with ratio 1.0 and refuseAbove 0.2, a
        // mean of 1.25 is dropped while any lower mean such as 0.5 is taken. An unknown cell
        // accepts whatever comes first.
        if (cell.minutes > 0 && mean > cell.ratio + refuseAbove)
            continue;
        // The weights run 1, 1/2, 1/3 and then stay at 0.3, so the first three updates form a
        // plain average and later ones a moving one.
        const double w = std::max(kFollow, 1.0 / (cell.minutes + 1));
        cell.ratio = float(cell.minutes == 0 ? mean : cell.ratio + w * (mean - cell.ratio));
        // The cap keeps the count within 16 bits and matches the largest value parse accepts.
        cell.minutes = std::uint16_t(std::min(60000, cell.minutes + 1));
    }
}

// On false, fine has its full size but holds only NaN. On true, single entries may still be NaN
// where too little is known nearby.
bool ClearSkyReference::lookup(double sunZenith, std::vector<float> &fine) const
{
    fine.assign(size_t(kFineGamma) * kFineElevation, std::nanf(""));
    // The two usable bands nearest the sun, either side where there are
    // two, blended by the sun's place between their centres; none further
    // than kReach bands away.
    const int need = int(kUsableShare * kCells);
    // Whole numbers of pos are band centres. A sun 2.75 band widths from zenith gives 2.25, so
    // bands 2, 1, 0 are tried below and 3, 4, 5 above; if 2 and 4 are usable, wb is 0.125.
    const double pos = std::clamp(sunZenith / kBandDegrees - 0.5, 0.0, kBands - 1.0);
    int b0 = -1, b1 = -1;
    for (int b = int(pos); b >= std::max(0, int(pos) - kReach); --b)
        if (known(b * kBandDegrees) >= need) {
            b0 = b;
            break;
        }
    for (int b = int(pos) + 1; b <= std::min(kBands - 1, int(pos) + 1 + kReach); ++b)
        if (known(b * kBandDegrees) >= need) {
            b1 = b;
            break;
        }
    if (b0 < 0 && b1 < 0)
        return false;
    // With one usable side both indices name the same band, and wb becomes 0 instead of dividing
    // by zero.
    if (b0 < 0)
        b0 = b1;
    if (b1 < 0)
        b1 = b0;
    const double wb = b1 == b0 ? 0 : std::clamp((pos - b0) / (b1 - b0), 0.0, 1.0);
    const bool k0 = true, k1 = true;
    auto at = [&](int band, int g, int e) -> float {
        g = std::clamp(g, 0, kGamma - 1);
        e = std::clamp(e, 0, kElevation - 1);
        const Cell &c = cells_[size_t(band) * kCells + size_t(g) * kElevation + size_t(e)];
        return c.minutes > 0 ? c.ratio : std::nanf("");
    };
    // A cell's value, blended over the bands that know it.
    auto cell = [&](int g, int e) -> float {
        const float v0 = k0 ? at(b0, g, e) : std::nanf("");
        const float v1 = k1 ? at(b1, g, e) : std::nanf("");
        // A cell known in just one band is taken from it unblended, whatever wb says.
        if (std::isnan(v0))
            return v1;
        if (std::isnan(v1))
            return v0;
        return float(v0 + (v1 - v0) * wb);
    };
    std::array<float, kCells> coarse;
    for (int g = 0; g < kGamma; ++g)
        for (int e = 0; e < kElevation; ++e)
            coarse[size_t(g) * kElevation + size_t(e)] = cell(g, e);
    auto coarseAt = [&](int g, int e) {
        return coarse[size_t(std::clamp(g, 0, kGamma - 1)) * kElevation +
                      size_t(std::clamp(e, 0, kElevation - 1))];
    };
    for (int gd = 0; gd < kFineGamma; ++gd) {
        // Centre of the fine cell in coarse-cell units. If kCellDegrees were 5, gd 0 would give
        // -0.4, so g0 is -1 and wg 0.6; coarseAt clamps -1 to 0, which holds the edge value
        // constant.
        const double gp = (gd + 0.5) / kCellDegrees - 0.5;
        const int g0 = int(std::floor(gp));
        const double wg = gp - g0;
        for (int ed = 0; ed < kFineElevation; ++ed) {
            const double ep = (ed + 0.5) / kCellDegrees - 0.5;
            const int e0 = int(std::floor(ep));
            const double we = ep - e0;
            // Bilinear over the known corners; unknown ones drop out.
            const float v[4] = {coarseAt(g0, e0), coarseAt(g0 + 1, e0), coarseAt(g0, e0 + 1),
                                coarseAt(g0 + 1, e0 + 1)};
            const double w[4] = {(1 - wg) * (1 - we), wg * (1 - we), (1 - wg) * we, wg * we};
            double sum = 0, weight = 0;
            for (int k = 0; k < 4; ++k)
                if (!std::isnan(v[k])) {
                    sum += w[k] * v[k];
                    weight += w[k];
                }
            // Dividing by the known weight rescales what is left: a single known corner of weight
            // 0.25 supplies its full value, while one of 0.16 leaves the entry NaN.
            if (weight > 0.2)
                fine[size_t(gd) * kFineElevation + size_t(ed)] = float(sum / weight);
        }
    }
    return true;
}

QByteArray ClearSkyReference::text() const
{
    QByteArray out = "band,gamma,elevation,ratio,minutes\n";
    for (int b = 0; b < kBands; ++b)
        for (int i = 0; i < kCells; ++i) {
            const Cell &c = cells_[size_t(b) * kCells + size_t(i)];
            if (c.minutes == 0)
                continue;
            // The flat index splits into gamma and elevation the way parse joins them again.
            // Ratios are rounded to four decimals.
            out += QByteArray::number(b) + ',' + QByteArray::number(i / kElevation) + ',' +
                   QByteArray::number(i % kElevation) + ',' +
                   QByteArray::number(double(c.ratio), 'f', 4) + ',' +
                   QByteArray::number(c.minutes) + '\n';
        }
    return out;
}

// One malformed or out-of-range line rejects the whole text, as does a missing heading. Blank
// lines are skipped, and a cell listed twice keeps its last entry.
std::optional<ClearSkyReference> ClearSkyReference::parse(QByteArrayView text)
{
    ClearSkyReference out;
    const QList<QByteArray> lines = text.toByteArray().split('\n');
    if (lines.value(0).trimmed() != "band,gamma,elevation,ratio,minutes")
        return std::nullopt;
    for (qsizetype n = 1; n < lines.size(); ++n) {
        if (lines[n].trimmed().isEmpty())
            continue;
        const QList<QByteArray> f = lines[n].split(',');
        bool ok[5] = {};
        if (f.size() != 5)
            return std::nullopt;
        const int b = f[0].toInt(&ok[0]), g = f[1].toInt(&ok[1]), e = f[2].toInt(&ok[2]);
        const double ratio = f[3].toDouble(&ok[3]);
        const int minutes = f[4].toInt(&ok[4]);
        // The ratio test is written as a negated range so that NaN, which fails every comparison,
        // is rejected too.
        if (!std::all_of(ok, ok + 5, [](bool x) { return x; }) || b < 0 || b >= kBands || g < 0 ||
            g >= kGamma || e < 0 || e >= kElevation || !(ratio > 0 && ratio < 10) || minutes < 1 ||
            minutes > 60000)
            return std::nullopt;
        out.cells_[size_t(b) * kCells + size_t(g) * kElevation + size_t(e)] = {
            float(ratio), std::uint16_t(minutes)};
    }
    return out;
}
