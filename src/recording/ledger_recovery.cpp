/*
 * Reconciles a data folder with its ledger: finds the newest ledger day, builds rows for captures
 * on disk that no given row accounts for, and clears leftover temporary files. The functions share
 * no state. Recovered rows are only returned, so storing them is up to the caller, and
 * removeTemporaryFiles alone changes the disk, working through a folder list such as the one
 * temporaryFileFolders builds.
 */
#include "recording/ledger_recovery.h"

#include "store/imaging.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <algorithm>
#include <set>

namespace ledger_recovery {
namespace {

const QString kDayPattern = QStringLiteral("yyyyMMdd");

QString fileName(const QString &path)
{
    // Without a slash lastIndexOf gives -1, so mid(0) keeps the whole string.
    return path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
}

// Why the file is no picture; empty: it decodes cleanly (the smallest
// scaled decode still reads every bit).
QString pictureError(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return f.errorString();
    return imaging::decodePicture(f.readAll(), 1).error;
}

} // namespace

std::optional<QDate> lastLedgerDay(const QString &dataFolder, const QDate &today)
{
    std::optional<QDate> last;
    // An empty path would make QDir search the working directory instead.
    if (dataFolder.isEmpty())
        return last;
    const QStringList files = QDir(QDir(dataFolder).filePath(QStringLiteral("ledger")))
                                  .entryList({QStringLiteral("????????.csv")}, QDir::Files);
    for (const QString &f : files) {
        // The wildcard lets through any eight characters; names that are no date parse as invalid
        // and drop out below, as do days after today.
        const QDate day = QDate::fromString(f.left(8), kDayPattern);
        if (day.isValid() && day <= today && (!last || day > *last))
            last = day;
    }
    return last;
}

std::vector<ledger::Row> unlistedCaptures(const QString &dataFolder, const QDate &day,
                                          const std::vector<ledger::Row> &rows)
{
    // Only the capture name: a download from the recorder is no minute's shot.
    static const QRegularExpression captureName(
        QStringLiteral("^(\\d{8})_(\\d{2})(\\d{2})00_\\d{2}\\.jpg$"));
    // Compared by bare name, so a row naming either the raw or the edit copy covers both.
    std::set<QString> listed;
    std::set<int> broken; // minutes already told of a capture that is no picture
    for (const ledger::Row &row : rows) {
        if (row.outcome == QLatin1String("filed"))
            listed.insert(fileName(row.file));
        else if (row.detail.startsWith(QLatin1String(kRecoveredDetail)))
            broken.insert(row.minute);
    }

    const QString dayName = day.toString(kDayPattern);
    const QString raw = dayName;
    const QString edit = QStringLiteral("Edit/") + dayName;
    // A name present in both folders yields one row.
    std::set<QString> names;
    for (const QString &folder : {raw, edit})
        for (const QString &f : QDir(QDir(dataFolder).filePath(folder)).entryList(QDir::Files))
            names.insert(f);

    std::vector<ledger::Row> out;
    for (const QString &name : names) {
        const QRegularExpressionMatch m = captureName.match(name);
        if (!m.hasMatch() || m.captured(1) != dayName || listed.count(name))
            continue;
        const int hour = m.captured(2).toInt(), minute = m.captured(3).toInt();
        // The pattern accepts any two digits, so 2475 must be refused here; 0730 becomes minute
        // 450.
        if (hour > 23 || minute > 59 || broken.count(hour * 60 + minute))
            continue;
        // The raw copy is preferred; the edit copy stands in only where no raw file exists.
        QString file = raw + QLatin1Char('/') + name;
        QFileInfo info(QDir(dataFolder).filePath(file));
        if (!info.isFile()) {
            file = edit + QLatin1Char('/') + name;
            info = QFileInfo(QDir(dataFolder).filePath(file));
        }
        if (!info.isFile())
            continue;
        // A power cut can leave a name with nothing whole behind it; the
        // file stays, but it is no picture.
        const QString error = pictureError(info.filePath());
        if (!error.isEmpty()) {
            // The row names no file and has -1 in place of a size. Its detail starts with
            // kRecoveredDetail, which puts the minute in `broken` when the row is passed in again,
            // so it is not reported twice.
            out.push_back({hour * 60 + minute,
                           QStringLiteral("failed"),
                           {},
                           -1,
                           1,
                           QString::fromLatin1(kRecoveredDetail) + QStringLiteral(": ") + error});
            continue;
        }
        out.push_back({hour * 60 + minute, QStringLiteral("filed"), file, info.size(), 1,
                       QString::fromLatin1(kRecoveredDetail)});
    }
    // Stable, so several captures of one minute stay in name order.
    std::stable_sort(out.begin(), out.end(), [](const ledger::Row &a, const ledger::Row &b) {
        return a.minute < b.minute;
    });
    return out;
}

QStringList temporaryFileFolders(const QString &dataFolder, const QString &programFolder,
                                 const std::vector<QDate> &days)
{
    QStringList folders;
    if (!programFolder.isEmpty())
        folders << programFolder << QDir(programFolder).filePath(QStringLiteral("products"));
    if (dataFolder.isEmpty())
        return folders;
    const QDir data(dataFolder);
    folders << data.filePath(QStringLiteral("products")) << data.filePath(QStringLiteral("ledger"));
    for (const QDate &day : days) {
        const QString name = day.toString(kDayPattern);
        folders << data.filePath(name) << data.filePath(QStringLiteral("Edit/") + name);
    }
    return folders;
}

// Run this only while nothing is writing to these folders: a video being encoded has a matching
// name too, such as .20240131_timelapse.mp4.part. Returns the number actually removed; missing
// folders simply list nothing.
int removeTemporaryFiles(const QStringList &folders)
{
    int removed = 0;
    for (const QString &folder : folders) {
        const QDir dir(folder);
        // Names with a leading dot are hidden on Unix and are listed only with QDir::Hidden.
        const QStringList parts =
            dir.entryList({QStringLiteral(".*.part")}, QDir::Files | QDir::Hidden | QDir::System);
        for (const QString &part : parts)
            if (QFile::remove(dir.filePath(part)))
                ++removed;
    }
    return removed;
}

} // namespace ledger_recovery
