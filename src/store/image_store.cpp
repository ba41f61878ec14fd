/*
 * Files each captured JPEG under a name built from its minute, then optionally makes a mirrored,
 * date-stamped edit copy of it. prepareDayFolders comes first: it puts the day's paths into
 * ImageStoreState, which fileCapture and runEditStep read. fileCapture writes the raw picture and
 * returns its path. makeEditCopy does the image work in memory and fileEditCopy does the disk
 * work, so the two can be run apart; runEditStep chains them and moves the state's current path
 * on. Date, time and EXIF text are cut from fixed positions in the file name, so the name's layout
 * must not change.
 */
#include "store/image_store.h"

#include "settings/module_values.h"
#include "station/trusted_write.h"
#include "store/imaging.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#ifdef Q_OS_UNIX
#include <cerrno>
#include <sys/stat.h>
#endif

namespace image_store {
namespace {

bool endsInSeparator(const QString &path)
{
    return path.endsWith(QLatin1Char('/')) || path.endsWith(QLatin1Char('\\'));
}

// False for an empty string, so a missing part never passes as a number.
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
    // Skips the underscore at position 8: 20050603_091000_00.jpg gives 20050603091000, which
    // becomes "2005:06:03 09:10:00".
    const QString digits = name.mid(0, 8) + name.mid(9, 6);
    if (!allDigits(digits))
        return {};
    return QStringLiteral("%1:%2:%3 %4:%5:%6")
        .arg(digits.mid(0, 4), digits.mid(4, 2), digits.mid(6, 2), digits.mid(8, 2),
             digits.mid(10, 2), digits.mid(12, 2));
}

// Empty when the folder is there (made now or before), else why not.
QString ensureFolder(const QString &path)
{
    if (QFileInfo(path).isDir())
        return {};
#ifdef Q_OS_UNIX
    // Makes the last level only, so the parent folder must already be there.
    if (::mkdir(QFile::encodeName(path).constData(), 0777) == 0)
        return {};
    // Saved at once, because the QFileInfo call below may change errno.
    const int err = errno;
    if (err == EEXIST && !QFileInfo(path).isDir())
        return QStringLiteral("a file of that name is in the way");
    return trusted_write::errorText(err);
#else
    return QDir().mkdir(path) ? QString() : QStringLiteral("cannot create folder");
#endif
}

} // namespace

QChar separator()
{
    return QDir::separator();
}

// An empty folder yields the bare name, without a leading separator that would turn it into a path
// from the root.
QString joinPath(const QString &folder, const QString &name)
{
    if (folder.isEmpty() || endsInSeparator(folder))
        return folder + name;
    return folder + separator() + name;
}

QString livePicturePath(const QString &programFolder)
{
    return joinPath(programFolder, QStringLiteral("full.jpg"));
}

QString captureName(const QDateTime &when)
{
    return captureName(when, 0);
}

// Seconds are always written as 00, so pictures of one minute differ only in the frame number:
// 09:10:42 with frame 1 gives 20050603_091000_01.jpg. A frame above 99 would lengthen the name and
// shift it out of the form parseCaptureName accepts.
QString captureName(const QDateTime &when, int frame)
{
    return when.toString(QStringLiteral("yyyyMMdd_HHmm")) + QStringLiteral("00_") +
           QStringLiteral("%1").arg(frame, 2, 10, QLatin1Char('0')) + QStringLiteral(".jpg");
}

std::optional<CaptureName> parseCaptureName(const QString &name)
{
    if (name.size() != kPictureNameLength || !name.endsWith(QLatin1String(".jpg")) ||
        name[8] != QLatin1Char('_') || name[15] != QLatin1Char('_'))
        return std::nullopt;
    // Only ASCII digits pass, so the toInt calls below cannot fail; impossible dates such as
    // 20050230 are left to isValid.
    for (qsizetype i = 0; i < 18; ++i)
        if (i != 8 && i != 15 && !(name[i] >= QLatin1Char('0') && name[i] <= QLatin1Char('9')))
            return std::nullopt;
    auto number = [&name](qsizetype at, qsizetype digits) { return name.mid(at, digits).toInt(); };
    const QDate date(number(0, 4), number(4, 2), number(6, 2));
    const QTime time(number(9, 2), number(11, 2), number(13, 2));
    if (!date.isValid() || !time.isValid())
        return std::nullopt;
    return CaptureName{QDateTime(date, time), number(16, 2)};
}

QString fileName(const QString &path)
{
    // Takes whichever separator comes last, so paths mixing both kinds work; with neither, both
    // searches give -1 and the whole path is the name.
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
    // A longer file name loses its front: only the tail of picture-name length is used.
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

PreparedFolders prepareDayFolders(const QString &dataFolder, const QDate &date,
                                  ImageStoreState &state)
{
    const QString day = date.toString(QStringLiteral("yyyyMMdd"));
    const QString dayFolder = joinPath(dataFolder, day);
    const QString editFolder = joinPath(dataFolder, QStringLiteral("Edit"));
    const QString editDayFolder = editFolder + separator() + day;
    // This path ends in a separator and the edit path does not: fileCapture appends the name
    // directly here, while editCopyPath adds its own. Both are set before any check, so a
    // non-empty path does not prove that the folder exists.
    state.dayFolder = dayFolder + separator();
    state.editDayFolder = editDayFolder;

    PreparedFolders out;
    // Without a data folder every mkdir would land relative to the working folder.
    if (dataFolder.isEmpty() || !QFileInfo(dataFolder).isDir()) {
        out.dataFolderMissing = true;
        return out;
    }
    auto make = [&out](const QString &folder) {
        const QString error = ensureFolder(folder);
        if (!error.isEmpty())
            out.failures.push_back({folder, error});
        return error.isEmpty();
    };
    const bool editReady = make(editFolder);
    out.dayFolderReady = make(dayFolder);
    // Skipped when Edit itself failed, since mkdir could not succeed below it and would only
    // report the same trouble twice.
    if (editReady)
        make(editDayFolder);
    return out;
}

// Tries frame numbers 00 to 99 until one is free, so an earlier picture is never overwritten. If
// _00 exists for 09:10, the next picture of that minute becomes _01.
Filing fileCapture(const QByteArray &jpeg, const QDateTime &when, const ImageStoreState &state)
{
    Filing out;
    if (state.dayFolder.isEmpty()) {
        out.error = QStringLiteral("no day folder");
        return out;
    }
    for (int frame = 0; frame <= 99; ++frame) {
        const QString name = captureName(when, frame);
        const QString target = state.dayFolder + name;
        // With RawFlg off the edit copy may be all that is left of an
        // earlier picture of this name: it must not be replaced either.
        if (!state.editDayFolder.isEmpty() &&
            QFileInfo::exists(state.editDayFolder + separator() + name))
            continue;
        const trusted_write::Outcome written = trusted_write::writeFile(
            target, {QByteArrayView(jpeg)}, trusted_write::Durability::Cached,
            trusted_write::Existing::Keep);
        if (written) {
            out.path = target;
            out.frame = frame;
            return out;
        }
        // The write fails both for a taken name and for real trouble such as a full disk; only a
        // file at the target means that another number is worth trying.
        if (QFileInfo::exists(target))
            continue; // taken: try the next frame number
        out.error = written.error;
        return out;
    }
    out.error = QStringLiteral("no free capture name");
    return out;
}

// Writes nothing to disk; the result waits in out.jpeg for fileEditCopy. A failure may carry an
// empty error text, so callers must test step, not error.
EditCopy makeEditCopy(QImage &picture, const ModuleValues &values, const QString &rawPath,
                      const QString &editDayFolder, imaging::ShotBuffers *buffers)
{
    EditCopy out;
    const QString name = pictureName(rawPath);
    auto fail = [&out](const QString &why) {
        out.step = EditCopy::Step::Failed;
        out.error = why;
        return out;
    };
    // Checked before LrFlg, so an unusable name fails even when no edit copy is wanted.
    if (name.isEmpty())
        return fail({});
    if (!values.LrFlg)
        return out;
    // Never prepared: there is no edit day folder to write into.
    if (editDayFolder.isEmpty())
        return fail(QStringLiteral("no edit day folder"));
    if (picture.isNull())
        return fail({});
    std::vector<imaging::StampLine> stamp;
    if (values.DateFlg)
        stamp = {{stampDate(name), 12, 10}, {stampTime(name), 12, 25}};
    imaging::ExifFields exif;
    exif.dateTime = exifDateTime(name);
    exif.latitude = values.Latitude;
    exif.longitude = values.Longitude;
    exif.hasPosition = true;
    out.path = editCopyPath(editDayFolder, rawPath);
    // Mirrored, stamped and encoded in one pass over the picture.
    out.jpeg = imaging::mirrorStampEncode(
        picture, stamp, imaging::jpegSaveFormat(values.JpegTyp, values.Quality), exif, buffers);
    if (out.jpeg.isEmpty())
        return fail(QStringLiteral("JPEG encoder failed"));
    out.step = EditCopy::Step::Ready;
    return out;
}

// The raw file is removed only after the edit copy has been written, and only with RawFlg off;
// every failure returns earlier and leaves it in place. failedAt names the raw picture when making
// the copy failed, and the copy's path when writing it failed.
Kept fileEditCopy(const EditCopy &copy, const ModuleValues &values, const QString &rawPath)
{
    Kept kept;
    kept.raw = rawPath;
    if (copy.step == EditCopy::Step::Failed) {
        kept.editFailed = true;
        kept.why = copy.error;
        kept.failedAt = rawPath;
        return kept;
    }
    if (copy.step == EditCopy::Step::NotWanted)
        return kept;
    // Without RawFlg the edit copy is about to be the only copy: it must be
    // on disk before the raw copy goes.
    const trusted_write::Outcome saved = trusted_write::writeFile(
        copy.path, {QByteArrayView(copy.jpeg)},
        values.RawFlg ? trusted_write::Durability::Cached : trusted_write::Durability::Synced);
    if (!saved) {
        kept.editFailed = true;
        kept.why = saved.error;
        kept.failedAt = copy.path;
        return kept;
    }
    kept.edit = copy.path;
    // A raw file that is already gone counts as removed; rawKept is set only when removal failed
    // and the file is still there.
    if (!values.RawFlg)
        kept.rawKept = !QFile::remove(rawPath) && QFileInfo::exists(rawPath);
    return kept;
}

Kept runEditStep(QImage &picture, const ModuleValues &values, ImageStoreState &state)
{
    const Kept kept =
        fileEditCopy(makeEditCopy(picture, values, state.currentPicturePath, state.editDayFolder),
                     values, state.currentPicturePath);
    // Later steps must follow the file that remains, as the raw path may no longer exist after the
    // edit copy is filed.
    state.currentPicturePath = kept.current();
    return kept;
}

} // namespace image_store
