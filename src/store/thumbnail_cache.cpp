/*
 * Keeps reduced-size images of picture files by path, together with the file's size and
 * modification time, so that an unchanged file need not be decoded again. A stamp from stampOf
 * goes into load, which answers from the entries or decodes and stores; remember fills an entry
 * from a picture already in memory. keepOnly drops the entries whose path is not listed.
 */
#include "store/thumbnail_cache.h"

#include "store/imaging.h"

#include <QFileInfo>

#include <algorithm>

std::optional<ThumbnailCache::FileStamp> ThumbnailCache::stampOf(const QString &path)
{
    if (path.isEmpty())
        return std::nullopt;
    const QFileInfo info(path);
    if (!info.isFile())
        return std::nullopt;
    return FileStamp{info.size(), info.lastModified().toMSecsSinceEpoch()};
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

QImage ThumbnailCache::load(const QString &path, const FileStamp &stamp, int minWidth)
{
    // An image made for a wider minimum also serves a narrower request: one made for 160 answers
    // 120, but 200 decodes again and replaces the entry.
    if (const Entry *e = find(path); e && e->stamp == stamp && e->madeFor >= minWidth)
        return e->image;
    ++decodes_;
    std::optional<QImage> small = imaging::decodeJpegFileScaled(path, minWidth);
    if (!small)
        return {};
    put(path, stamp, *small, minWidth);
    return *small;
}

void ThumbnailCache::remember(const QString &path, const QImage &picture, int minWidth)
{
    const std::optional<FileStamp> stamp = stampOf(path);
    if (!stamp || picture.isNull())
        return;
    // Halving steps of the fast scaler, as a scaled decode would give.
    int w = picture.width(), h = picture.height();
    // For 1600x1200 and a minimum of 160 this goes 800, 400, 200 and stops, since 100 would be too
    // narrow: the result is 200x150.
    while (w / 2 >= minWidth && h > 1) {
        w /= 2;
        h /= 2;
    }
    QImage small = (w == picture.width())
                       ? picture.copy()
                       : picture.scaled(w, std::max(h, 1), Qt::IgnoreAspectRatio,
                                        Qt::SmoothTransformation);
    put(path, *stamp, std::move(small), minWidth);
}

void ThumbnailCache::keepOnly(const QStringList &paths)
{
    std::erase_if(entries_, [&](const Entry &e) { return !paths.contains(e.path); });
}
