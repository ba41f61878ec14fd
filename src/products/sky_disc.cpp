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
    QImage q(picture.width() / 4, picture.height() / 4, QImage::Format_RGB32);
    if (q.isNull())
        return {};
    for (int y = 0; y < q.height(); ++y) {
        const auto *src = reinterpret_cast<const quint32 *>(picture.constScanLine(4 * y + 1));
        auto *dst = reinterpret_cast<quint32 *>(q.scanLine(y));
        for (int x = 0; x < q.width(); ++x)
            dst[x] = src[4 * x + 1];
    }
    const int w = q.width(), h = q.height();
    // Brighter than sensor noise on the black frame; a sky in daylight is
    // far brighter than this even at the horizon.
    constexpr int kLit = 40;
    std::vector<qint32> label(size_t(w) * h, 0); // 0 dark, -1 lit, > 0 component
    for (int y = 0; y < h; ++y) {
        const auto *p = reinterpret_cast<const quint32 *>(q.constScanLine(y));
        for (int x = 0; x < w; ++x) {
            const quint32 v = p[x];
            if (std::max({(v >> 16) & 0xff, (v >> 8) & 0xff, v & 0xff}) >= quint32(kLit))
                label[size_t(y) * w + x] = -1;
        }
    }
    // The sky is the largest lit region: the time and name a camera writes
    // into the corners, or a reflection on the frame, are apart from it.
    struct Extent {
        int count = 0, left = 0, right = 0, top = 0, bottom = 0;
    };
    Extent best;
    std::vector<int> stack;
    qint32 next = 0;
    for (size_t start = 0; start < label.size(); ++start) {
        if (label[start] != -1)
            continue;
        Extent e;
        e.left = e.right = int(start % size_t(w));
        e.top = e.bottom = int(start / size_t(w));
        label[start] = ++next;
        stack.assign(1, int(start));
        while (!stack.empty()) {
            const int i = stack.back();
            stack.pop_back();
            const int x = i % w, y = i / w;
            ++e.count;
            e.left = std::min(e.left, x);
            e.right = std::max(e.right, x);
            e.top = std::min(e.top, y);
            e.bottom = std::max(e.bottom, y);
            const int around[4][2] = {{x - 1, y}, {x + 1, y}, {x, y - 1}, {x, y + 1}};
            for (const auto &n : around) {
                if (n[0] < 0 || n[1] < 0 || n[0] >= w || n[1] >= h)
                    continue;
                const int j = n[1] * w + n[0];
                if (label[size_t(j)] == -1) {
                    label[size_t(j)] = next;
                    stack.push_back(j);
                }
            }
        }
        if (e.count > best.count)
            best = e;
    }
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
