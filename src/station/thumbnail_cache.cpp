#include "station/thumbnail_cache.h"

#include <QFile>

#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <utility>
#include <vector>

std::optional<ThumbnailCache::FileStamp> ThumbnailCache::stampOf(const QString &path)
{
    if (path.isEmpty())
        return std::nullopt;
    // stat() itself: a file's time as a local QDateTime would read the zone
    // file for every one of the seven files a draw looks at.
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0 || !S_ISREG(st.st_mode))
        return std::nullopt;
    return FileStamp{qint64(st.st_size),
                     qint64(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1000000};
}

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
    if (const Entry *e = find(path); e && e->stamp == stamp && e->madeFor >= minWidth)
        return e->image;
    return {};
}

void ThumbnailCache::keepDecoded(const QString &path, const FileStamp &stamp, const QImage &image,
                                 int minWidth)
{
    ++decodes_;
    if (!image.isNull())
        put(path, stamp, image, minWidth);
}

namespace {

// sum[i] = the i-th bytes of the rows first + D added up: one expression,
// which the compiler turns into vector adds that keep up with memory.
template <int... D>
void addRows(const QImage &src, int first, quint16 *sum, size_t n, std::integer_sequence<int, D...>)
{
    const uchar *const rows[] = {src.constScanLine(first + D)...};
    for (size_t i = 0; i < n; ++i)
        sum[i] = quint16((rows[D][i] + ...));
}

// The mean of each F x F block, rounded: one read of the picture, the
// cheapest filter that does not alias. The bytes of a block row's F rows
// are added up into 16-bit sums; then a block's F pixels of four sums each
// are added as 64-bit words: no sum passes F * F * 255, so no carry crosses
// into the next. A byte of the result is the mean of the same byte of the
// block's pixels, in any byte order; the unused byte of RGB32 is 0xff.
template <int F> QImage boxShrink(const QImage &src)
{
    static_assert(F * F * 255 <= 0xffff);
    constexpr int area = F * F;
    const int w = src.width() / F, h = src.height() / F;
    QImage out(w, h, QImage::Format_RGB32);
    if (out.isNull())
        return out;
    const size_t n = size_t(w) * F * 4;
    std::vector<quint16> sums(n);
    for (int y = 0; y < h; ++y) {
        addRows(src, y * F, sums.data(), n, std::make_integer_sequence<int, F>());
        auto *line = reinterpret_cast<quint32 *>(out.scanLine(y));
        const quint16 *block = sums.data();
        for (int x = 0; x < w; ++x, block += 4 * F) {
            quint64 total = 0;
            for (int dx = 0; dx < F; ++dx) {
                quint64 four;
                std::memcpy(&four, block + 4 * dx, sizeof four);
                total += four;
            }
            quint16 lanes[4];
            std::memcpy(lanes, &total, sizeof lanes);
            uchar mean[4];
            for (int c = 0; c < 4; ++c)
                mean[c] = uchar((lanes[c] + area / 2) / area);
            quint32 pixel;
            std::memcpy(&pixel, mean, sizeof pixel);
            line[x] = pixel | 0xff000000u;
        }
    }
    return out;
}

// Shrunk by the largest of 2, 4 and 8 that keeps it at least minWidth
// wide, as the scaled decodes of the other thumbnails are.
QImage shrinkTo(const QImage &picture, int minWidth)
{
    const QImage src =
        picture.format() == QImage::Format_RGB32 || picture.format() == QImage::Format_ARGB32
            ? picture
            : picture.convertToFormat(QImage::Format_RGB32);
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
