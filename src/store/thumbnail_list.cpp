/*
 * Keeps the slots' picture paths and works out from them what a draw shows. A new picture needs
 * shiftThumbnailList before setThumbnail on slot 0, because the shift empties that slot.
 * prepareThumbnails then stamps each shown file, has thumbnailView choose the caption and log
 * lines, and gets the image from loadThumbnail, which tries the list's cache before decoding.
 */
#include "store/thumbnail_list.h"

#include "station/error_log.h"
#include "store/image_store.h"
#include "store/imaging.h"

#include <algorithm>

void clearThumbnailList(ThumbnailList &list)
{
    for (int i = 0; i <= 9; ++i) {
        list.paths[i].clear();
        list.shown[i] = false;
    }
}

void shiftThumbnailList(ThumbnailList &list)
{
    // Runs downwards so that each slot is read before it is overwritten; upwards, slot 0 would be
    // copied into all of 1..9.
    for (int i = 9; i >= 1; --i) {
        list.paths[i] = list.paths[i - 1];
        list.shown[i] = list.shown[i - 1];
    }
    list.paths[0].clear();
    list.shown[0] = false;
}

bool setThumbnail(ThumbnailList &list, int slot, const QString &path, bool LrFlg,
                  const QString &editDayFolder, ErrorLog &log)
{
    if (slot < 0 || slot >= ThumbnailList::kSlots) {
        log.writeErrorLog(QStringLiteral("A thumbnail number is inaccurate.") +
                          QString::number(slot));
        return false;
    }
    // Only the path is stored; whether the file exists is asked at each draw.
    list.paths[slot] = LrFlg ? image_store::editCopyPath(editDayFolder, path) : path;
    list.shown[slot] = true;
    return true;
}

ThumbnailView thumbnailView(const ThumbnailList &list, int slot, int window, bool fileExists)
{
    ThumbnailView view;
    const QString number = QString::number(window) + QLatin1Char('/');
    // The range test comes first, so shown is never indexed out of bounds. An empty slot in window
    // 3 gets just "3/" and logs nothing.
    if (slot < 0 || slot >= ThumbnailList::kSlots || !list.shown[slot]) {
        view.caption = number;
        return view;
    }
    view.path = list.paths[slot];
    const QString name = image_store::fileName(view.path);
    if (fileExists) {
        view.caption = number + name;
        view.showPicture = true;
    } else {
        view.caption = QStringLiteral("Not Found→") + name;
        view.logLines << QStringLiteral("A picture file is not found.")
                      << QStringLiteral("Thumbnail file:") + view.path;
    }
    return view;
}

QImage loadThumbnail(ThumbnailCache &cache, const QString &path,
                     const ThumbnailCache::FileStamp &stamp, int minWidth)
{
    const QImage kept = cache.kept(path, stamp, minWidth);
    if (!kept.isNull())
        return kept;
    // A failed decode becomes a null image, so the window keeps its caption but has no picture.
    const QImage small = imaging::decodeJpegFileScaled(path, minWidth).value_or(QImage());
    cache.keepDecoded(path, stamp, small, minWidth);
    return small;
}

std::vector<DrawnThumbnail> prepareThumbnails(ThumbnailList &list, int first, int minWidth)
{
    std::vector<DrawnThumbnail> out;
    list.images.catchUp();
    for (int slot = first; slot <= first + 5; ++slot) {
        // With first 6, slot 11 is skipped and five entries come back.
        if (slot < 0 || slot >= ThumbnailList::kSlots)
            continue;
        DrawnThumbnail t;
        t.window = slot - first + 1;
        std::optional<ThumbnailCache::FileStamp> stamp;
        if (list.shown[slot])
            stamp = list.images.stampNow(list.paths[slot]);
        t.view = thumbnailView(list, slot, t.window, stamp.has_value());
        // showPicture is set only when the stamp has a value, so dereferencing it here is valid.
        if (t.view.showPicture)
            t.picture = loadThumbnail(list.images, t.view.path, *stamp, minWidth);
        out.push_back(std::move(t));
    }
    // Slot 0 (the picture shown) and those drawn; the slots past them are
    // never drawn with the first slot 1.
    list.images.keepOnly(list.paths.data(),
                         list.paths.data() + std::min(first + 6, ThumbnailList::kSlots));
    return out;
}
