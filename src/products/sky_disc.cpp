#include "products/sky_disc.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

QImage quarterScale(const QImage &picture, const QRect &area)
{
    const QRect a = area.intersected(picture.rect());
    const int w = a.width() / 4, h = a.height() / 4;
    if (w <= 0 || h <= 0 || picture.depth() != 32)
        return {};
    QImage out(w, h, QImage::Format_RGB32);
    if (out.isNull())
        return {};
    for (int j = 0; j < h; ++j) {
        const quint32 *rows[4];
        for (int k = 0; k < 4; ++k)
            rows[k] =
                reinterpret_cast<const quint32 *>(picture.constScanLine(a.y() + 4 * j + k)) + a.x();
        auto *dst = reinterpret_cast<quint32 *>(out.scanLine(j));
        for (int i = 0; i < w; ++i) {
            // Red and blue side by side in one word, green in another: 16
            // bytes summed stay below 2^12 per lane.
            quint32 rb = 0, g = 0;
            for (const quint32 *row : rows) {
                const quint32 *p = row + 4 * i;
                rb += (p[0] & 0x00ff00ffu) + (p[1] & 0x00ff00ffu) + (p[2] & 0x00ff00ffu) +
                      (p[3] & 0x00ff00ffu);
                g += (p[0] & 0x0000ff00u) + (p[1] & 0x0000ff00u) + (p[2] & 0x0000ff00u) +
                     (p[3] & 0x0000ff00u);
            }
            dst[i] = 0xff000000u | ((rb >> 4) & 0x00ff00ffu) | ((g >> 4) & 0x0000ff00u);
        }
    }
    return out;
}

QRect discBounds(const SkyDisc &disc, const QImage &picture)
{
    const int x0 = int(std::floor(disc.cx - disc.radius));
    const int y0 = int(std::floor(disc.cy - disc.radius));
    const int x1 = int(std::ceil(disc.cx + disc.radius));
    const int y1 = int(std::ceil(disc.cy + disc.radius));
    return QRect(QPoint(x0, y0), QPoint(x1 - 1, y1 - 1)).intersected(picture.rect());
}

SkyDisc inscribedDisc(const QImage &picture)
{
    return {picture.width() / 2.0, picture.height() / 2.0,
            std::min(picture.width(), picture.height()) / 2.0};
}

SkyDisc findSkyDisc(const QImage &picture)
{
    // One pixel of every 4 x 4 block is enough to tell the lit disc from
    // the dark frame, at a sixteenth of the reading.
    if (picture.depth() != 32 || picture.width() < 4 || picture.height() < 4)
        return {};
    const int w = picture.width() / 4, h = picture.height() / 4;
    // Brighter than sensor noise on the black frame; a sky in daylight is
    // far brighter than this even at the horizon.
    constexpr int kLit = 40;
    // The sky is the largest lit region: the time and name a camera writes
    // into the corners, or a reflection on the frame, are apart from it.
    // Regions are joined from the lit runs of each row: a disc is a few
    // thousand runs where it is a few hundred thousand blocks.
    struct Run {
        int y, x0, x1; // x1 inclusive
    };
    std::vector<Run> runs;
    std::vector<int> parent;
    runs.reserve(size_t(h) * 2);
    parent.reserve(size_t(h) * 2);
    auto root = [&](int i) {
        while (parent[size_t(i)] != i) {
            parent[size_t(i)] = parent[size_t(parent[size_t(i)])];
            i = parent[size_t(i)];
        }
        return i;
    };
    // The lower index is kept as the root: a region's root is its first
    // run in reading order, as its first lit block is.
    auto join = [&](int a, int b) {
        a = root(a);
        b = root(b);
        if (a != b)
            parent[size_t(std::max(a, b))] = std::min(a, b);
    };
    size_t above = 0, aboveEnd = 0; // the previous row's runs
    for (int y = 0; y < h; ++y) {
        const auto *src = reinterpret_cast<const quint32 *>(picture.constScanLine(4 * y + 1));
        const size_t first = runs.size();
        for (int x = 0; x < w;) {
            const quint32 v = src[4 * x + 1];
            if (std::max({(v >> 16) & 0xff, (v >> 8) & 0xff, v & 0xff}) < quint32(kLit)) {
                ++x;
                continue;
            }
            const int x0 = x;
            while (x + 1 < w) {
                const quint32 u = src[4 * (x + 1) + 1];
                if (std::max({(u >> 16) & 0xff, (u >> 8) & 0xff, u & 0xff}) < quint32(kLit))
                    break;
                ++x;
            }
            const int index = int(runs.size());
            runs.push_back({y, x0, x});
            parent.push_back(index);
            // Joined to every run above that shares a column with it.
            while (above < aboveEnd && runs[above].x1 < x0)
                ++above;
            for (size_t k = above; k < aboveEnd && runs[k].x0 <= x; ++k)
                join(int(k), index);
            ++x;
        }
        above = first;
        aboveEnd = runs.size();
    }
    struct Extent {
        int count = 0, left = 0, right = 0, top = 0, bottom = 0;
    };
    std::vector<Extent> extents(runs.size());
    for (size_t i = 0; i < runs.size(); ++i) {
        const Run &r = runs[i];
        Extent &e = extents[size_t(root(int(i)))];
        if (e.count == 0) {
            e.left = r.x0;
            e.right = r.x1;
            e.top = e.bottom = r.y;
        }
        e.count += r.x1 - r.x0 + 1;
        e.left = std::min(e.left, r.x0);
        e.right = std::max(e.right, r.x1);
        e.bottom = std::max(e.bottom, r.y);
    }
    // The first of equally large regions, as they are met in reading order.
    Extent best;
    for (size_t i = 0; i < runs.size(); ++i)
        if (parent[i] == int(i) && extents[i].count > best.count)
            best = extents[i];
    if (best.count == 0)
        return {};
    // A block half on the disc is lit: the edges are found again in the
    // picture itself, along the rows and columns through the centre.
    double left = 4.0 * best.left, right = 4.0 * (best.right + 1);
    double top = 4.0 * best.top, bottom = 4.0 * (best.bottom + 1);
    const int midY = std::clamp(int((top + bottom) / 2), 0, picture.height() - 1);
    const int midX = std::clamp(int((left + right) / 2), 0, picture.width() - 1);
    auto lit = [&](int x, int y) {
        const quint32 v = reinterpret_cast<const quint32 *>(picture.constScanLine(y))[x];
        return std::max({(v >> 16) & 0xff, (v >> 8) & 0xff, v & 0xff}) >= quint32(kLit);
    };
    auto refine = [&](double &edge, bool rising, bool alongRow) {
        const int from = std::max(0, int(edge) - 4);
        const int limit = alongRow ? picture.width() : picture.height();
        const int to = std::min(limit, int(edge) + 4);
        for (int i = rising ? from : to - 1; rising ? i < to : i >= from; i += rising ? 1 : -1) {
            if (alongRow ? lit(i, midY) : lit(midX, i)) {
                edge = rising ? i : i + 1;
                return;
            }
        }
    };
    refine(left, true, true);
    refine(right, false, true);
    refine(top, true, false);
    refine(bottom, false, false);
    SkyDisc d;
    d.cx = (left + right) / 2.0;
    d.cy = (top + bottom) / 2.0;
    // The width, or the height when that is larger: a disc cut off at the
    // top and bottom still shows its full width.
    d.radius = std::max(right - left, bottom - top) / 2.0;
    // A lit patch or a thin ring is no sky disc: at least a quarter of the
    // circle must be lit.
    const double r = d.radius / 4;
    if (d.radius < 0.2 * std::min(picture.width(), picture.height()) ||
        best.count < 0.25 * std::numbers::pi * r * r)
        return {};
    return d;
}
