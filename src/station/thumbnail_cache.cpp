#include "station/thumbnail_cache.h"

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

void ThumbnailCache::remember(const QString &path, const QImage &picture, int minWidth)
{
    const std::optional<FileStamp> stamp = stampOf(path);
    if (!stamp || picture.isNull())
        return;
    const bool shrink = minWidth > 0 && picture.width() > 2 * minWidth;
    QImage small = shrink ? picture.scaledToWidth(minWidth, Qt::SmoothTransformation) : picture;
    put(path, *stamp, std::move(small), minWidth);
}

void ThumbnailCache::keepOnly(const QStringList &paths)
{
    std::erase_if(entries_, [&](const Entry &e) { return !paths.contains(e.path); });
}
