/*
 * Finds or makes the small JPEG of a picture, kept in a folder for each day. A copy at least as
 * new as its picture is returned at once; otherwise one is made from the given image or the
 * picture itself and written. The first copy of a new day also removes the oldest day folders.
 */
#include "web/thumbnail_store.h"

#include "station/trusted_write.h"
#include "store/imaging.h"

#include <QDir>
#include <QFileInfo>
#include <turbojpeg.h>

std::optional<QString> ThumbnailStore::thumbnailOf(const QString &picture, const QString &name,
                                                   const QImage &small, QString *error)
{
    const QString path = QDir(folder_).filePath(name.left(8) + QLatin1Char('/') + name);
    const QFileInfo kept(path), source(picture);
    if (kept.isFile() && kept.size() > 0 && kept.lastModified() >= source.lastModified())
        return path;
    QImage image = small;
    if (image.isNull())
        image = imaging::decodeJpegFileScaled(picture, kWidth).value_or(QImage());
    if (image.isNull())
        return std::nullopt;
    // Only clearly larger images are scaled: 400 wide becomes 160, while 300 is kept as it is.
    if (image.width() > 2 * kWidth)
        image = image.scaledToWidth(kWidth, Qt::SmoothTransformation);
    const QByteArray jpeg = imaging::encodeJpeg(image, {TJSAMP_420, 80, false, 1});
    if (jpeg.isEmpty())
        return std::nullopt;
    // Asked before mkpath() makes the folder, after which no day would look new.
    const bool newDay = !QFileInfo(kept.path()).isDir();
    if (!QDir().mkpath(kept.path())) {
        if (error)
            *error = QStringLiteral("cannot make ") + kept.path();
        return std::nullopt;
    }
    const trusted_write::Outcome written = trusted_write::writeFile(path, {jpeg});
    if (!written) {
        if (error)
            *error = written.error;
        return std::nullopt;
    }
    if (newDay)
        forgetOldDays(name.left(8));
    return path;
}

void ThumbnailStore::forgetOldDays(const QString &made)
{
    // Day folders sort by their names, yyyymmdd; the page's own folder
    // holds nothing else. The day just made is being served, however old.
    QStringList days = QDir(folder_).entryList({QStringLiteral("????????")},
                                               QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name);
    days.removeOne(made);
    // The new day is not in the list, so 62 others lose one, leaving 61 and the new one: 62.
    while (days.size() >= kKeptDays)
        QDir(QDir(folder_).filePath(days.takeFirst())).removeRecursively();
}
