#include "store/image_store.h"

#include "settings/module_values.h"
#include "store/imaging.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

namespace image_store {
namespace {

bool endsInSeparator(const QString &path)
{
    return path.endsWith(QLatin1Char('/')) || path.endsWith(QLatin1Char('\\'));
}

bool allDigits(QStringView s)
{
    for (QChar c : s)
        if (!c.isDigit())
            return false;
    return !s.isEmpty();
}

// "yyyy:MM:dd HH:mm:ss" for EXIF from the name's fixed positions; empty
// when those positions do not hold digits.
QString exifDateTime(const QString &name)
{
    if (name.size() < kPictureNameLength)
        return {};
    const QString digits = name.mid(0, 8) + name.mid(9, 6);
    if (!allDigits(digits))
        return {};
    return QStringLiteral("%1:%2:%3 %4:%5:%6")
        .arg(digits.mid(0, 4), digits.mid(4, 2), digits.mid(6, 2), digits.mid(8, 2),
             digits.mid(10, 2), digits.mid(12, 2));
}

bool ensureFolder(const QString &path)
{
    if (QFileInfo(path).isDir())
        return true;
    return QDir().mkdir(path);
}

} // namespace

QChar separator()
{
    return QDir::separator();
}

QString joinPath(const QString &folder, const QString &name)
{
    if (folder.isEmpty() || endsInSeparator(folder))
        return folder + name;
    return folder + separator() + name;
}

QString captureName(const QDateTime &when)
{
    return when.toString(QStringLiteral("yyyyMMdd_HHmm")) + QStringLiteral("00_00.jpg");
}

QString fileName(const QString &path)
{
    const qsizetype cut =
        std::max(path.lastIndexOf(QLatin1Char('/')), path.lastIndexOf(QLatin1Char('\\')));
    return cut < 0 ? path : path.mid(cut + 1);
}

QString pictureName(const QString &path)
{
    // Measured on the file name, so a short name in a long path is refused
    // instead of yielding a "name" with separators in it.
    if (fileName(path).size() < kPictureNameLength)
        return {};
    return path.right(kPictureNameLength);
}

QString stampDate(const QString &name)
{
    if (name.size() < kPictureNameLength)
        return {};
    return name.mid(0, 4) + QLatin1Char('/') + name.mid(4, 2) + QLatin1Char('/') + name.mid(6, 2);
}

QString stampTime(const QString &name)
{
    if (name.size() < kPictureNameLength)
        return {};
    return name.mid(9, 2) + QLatin1Char(':') + name.mid(11, 2);
}

QString editCopyPath(const QString &editDayFolder, const QString &rawPath)
{
    return editDayFolder + separator() + pictureName(rawPath);
}

bool prepareDayFolders(const QString &dataFolder, const QDate &date, ImageStoreState &state)
{
    const QString day = date.toString(QStringLiteral("yyyyMMdd"));
    const QString dayFolder = joinPath(dataFolder, day);
    const QString editFolder = joinPath(dataFolder, QStringLiteral("Edit"));
    const QString editDayFolder = editFolder + separator() + day;

    // Without a data folder every mkdir would land relative to the working folder.
    bool ok = !dataFolder.isEmpty() && QFileInfo(dataFolder).isDir();
    if (ok) {
        ok = ensureFolder(editFolder);
        ok = ensureFolder(dayFolder) && ok;
        ok = ensureFolder(editDayFolder) && ok;
    }
    state.dayFolder = dayFolder + separator();
    state.editDayFolder = editDayFolder;
    return ok;
}

std::optional<QString> fileLiveCapture(const QString &livePath, const QDateTime &when,
                                       const ImageStoreState &state)
{
    if (state.dayFolder.isEmpty())
        return std::nullopt;
    const QString target = state.dayFolder + captureName(when);
    QFile source(livePath);
    if (!source.open(QIODevice::ReadOnly))
        return std::nullopt;
    QSaveFile out(target);
    if (!out.open(QIODevice::WriteOnly))
        return std::nullopt;
    char buf[256 * 1024];
    for (;;) {
        const qint64 n = source.read(buf, sizeof buf);
        if (n < 0) {
            out.cancelWriting();
            return std::nullopt;
        }
        if (n == 0)
            break;
        if (out.write(buf, n) != n) {
            out.cancelWriting();
            return std::nullopt;
        }
    }
    if (!out.commit())
        return std::nullopt;
    return target;
}

bool runEditStep(QImage &picture, const ModuleValues &values, ImageStoreState &state)
{
    const QString rawPath = state.currentPicturePath;
    const QString name = pictureName(rawPath);
    if (name.isEmpty())
        return false;

    bool editWritten = false;
    if (values.LrFlg) {
        // Never prepared: there is no edit day folder to write into.
        if (state.editDayFolder.isEmpty())
            return false;
        if (!imaging::flipLeftRight(picture))
            return false;
        if (values.DateFlg) {
            if (!imaging::drawText(picture, stampDate(name), 12, 10) ||
                !imaging::drawText(picture, stampTime(name), 12, 25))
                return false;
        }
        const QString editPath = editCopyPath(state.editDayFolder, rawPath);
        state.currentPicturePath = editPath;
        imaging::ExifFields exif;
        exif.dateTime = exifDateTime(name);
        exif.latitude = values.Latitude;
        exif.longitude = values.Longitude;
        exif.hasPosition = true;
        // Without RawFlg the edit copy is about to be the only copy: it must
        // be on disk before the raw copy goes.
        if (!imaging::saveJpeg(picture, editPath,
                               imaging::jpegSaveFormat(values.JpegTyp, values.Quality), exif,
                               !values.RawFlg))
            return false;
        editWritten = true;
    }
    if (!values.RawFlg && editWritten)
        QFile::remove(rawPath);
    return true;
}

} // namespace image_store
