/*
 * Keeps small images of picture files in memory, one entry per path, each with its file's stamp
 * and the width it was made for. Images come in from a finished decode through keepDecoded, or
 * through remember, which shrinks a picture already in hand. kept gives one out only while stamp
 * and width still fit, and keepOnly drops the paths no longer wanted.
 */
#include "station/thumbnail_cache.h"

#include <QFileInfo>

#include <algorithm>
#include <vector>

std::optional<ThumbnailCache::FileStamp> ThumbnailCache::stampOf(const QString &path)
{
    if (path.isEmpty())
        return std::nullopt;
    const QFileInfo info(path);
    if (!info.isFile())
        return std::nullopt;
    // A file rewritten with another size or time gets a different stamp, which makes its old entry
    // unusable.
    return FileStamp{info.size(), info.lastModified().toMSecsSinceEpoch()};
}

// The pointer leads into entries_, so use it before entries are added or erased.
ThumbnailCache::Entry *ThumbnailCache::find(const QString &path)
{
    auto it = std::find_if(entries_.begin(), entries_.end(),
                           [&](const Entry &e) { return e.path == path; });
    return it == entries_.end() ? nullptr : &*it;
}

void ThumbnailCache::put(const QString &path, const FileStamp &stamp, QImage image, int madeFor)
{
    if (Entry *e = find(path)) {
        *e = Entry{path, stamp, std::move(image), madeFor};
        return;
    }
    entries_.push_back({path, stamp, std::move(image), madeFor});
}

const ThumbnailCache::Entry *ThumbnailCache::find(const QString &path) const
{
    auto it = std::find_if(entries_.begin(), entries_.end(),
                           [&](const Entry &e) { return e.path == path; });
    return it == entries_.end() ? nullptr : &*it;
}

QImage ThumbnailCache::kept(const QString &path, const FileStamp &stamp, int minWidth) const
{
    // An image made for 320 serves a request for 200 but not for 400, whatever its real width.
    if (const Entry *e = find(path); e && e->stamp == stamp && e->madeFor >= minWidth)
        return e->image;
    return {};
}

void ThumbnailCache::keepDecoded(const QString &path, const FileStamp &stamp, const QImage &image,
                                 int minWidth)
{
    // A failed decode counts too, but leaves any earlier entry in place.
    ++decodes_;
    if (!image.isNull())
        put(path, stamp, image, minWidth);
}

namespace {

// The mean of each F x F block: one read of the picture, the cheapest
// filter that does not alias.
template <int F> QImage boxShrink(const QImage &src)
{
    // The division drops the remainder: at F = 8 a width of 1003 gives 125, and the last 3 columns
    // are not read.
    const int w = src.width() / F, h = src.height() / F;
    QImage out(w, h, QImage::Format_RGB32);
    if (out.isNull())
        return out;
    std::vector<quint32> sums(size_t(w) * 3);
    constexpr quint32 n = F * F;
    for (int y = 0; y < h; ++y) {
        // The sums are reused for each output row and must start from zero.
        std::fill(sums.begin(), sums.end(), 0u);
        for (int dy = 0; dy < F; ++dy) {
            const auto *in = reinterpret_cast<const quint32 *>(src.constScanLine(y * F + dy));
            quint32 *sum = sums.data();
            for (int x = 0; x < w; ++x, sum += 3, in += F) {
                quint32 r = 0, g = 0, b = 0;
                for (int dx = 0; dx < F; ++dx) {
                    r += (in[dx] >> 16) & 0xff;
                    g += (in[dx] >> 8) & 0xff;
                    b += in[dx] & 0xff;
                }
                sum[0] += r;
                sum[1] += g;
                sum[2] += b;
            }
        }
        auto *line = reinterpret_cast<quint32 *>(out.scanLine(y));
        const quint32 *sum = sums.data();
        // Adding n / 2 rounds to nearest: at F = 2 a sum of 10 gives 3, not 2.
        for (int x = 0; x < w; ++x, sum += 3)
            line[x] = 0xff000000u | ((sum[0] + n / 2) / n) << 16 | ((sum[1] + n / 2) / n) << 8 |
                      ((sum[2] + n / 2) / n);
    }
    return out;
}

// Shrunk by the largest of 2, 4 and 8 that keeps it at least minWidth
// wide, as the scaled decodes of the other thumbnails are.
QImage shrinkTo(const QImage &picture, int minWidth)
{
    // boxShrink reads each pixel as one 32-bit word, so other formats are converted first.
    const QImage src =
        picture.format() == QImage::Format_RGB32 || picture.format() == QImage::Format_ARGB32
            ? picture
            : picture.convertToFormat(QImage::Format_RGB32);
    // remember calls this only above twice minWidth, so room is at least 2. A width of 4000 for
    // 320 gives 12, hence factor 8 and 500 pixels.
    const int room = src.width() / minWidth;
    if (room >= 8)
        return boxShrink<8>(src);
    if (room >= 4)
        return boxShrink<4>(src);
    return boxShrink<2>(src);
}

} // namespace

void ThumbnailCache::remember(const QString &path, const QImage &picture, int minWidth)
{
    // The stamp is read from the disk now, so the file must already be written.
    const std::optional<FileStamp> stamp = stampOf(path);
    if (!stamp || picture.isNull())
        return;
    const bool shrink = minWidth > 0 && picture.width() > 2 * minWidth;
    QImage small = shrink ? shrinkTo(picture, minWidth) : picture;
    put(path, *stamp, std::move(small), minWidth);
}

void ThumbnailCache::keepOnly(const QStringList &paths)
{
    std::erase_if(entries_, [&](const Entry &e) { return !paths.contains(e.path); });
}
