/*
 * Tells whether a file name is already present in the day folder, and keeps a separate tick
 * counter. Sync_file joins folder and name and hands the path to SchFile, which splits it at the
 * last separator, then either asks the file system about a plain name or filters a folder listing
 * by pattern. Pending events run inside that search, so callers must expect station state to have
 * changed on return.
 */
#include "camera/file_sync.h"

#include "station/station.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>

namespace file_sync {

namespace {

const QString kSyncError = QStringLiteral("ファイル同期処理エラー");
const QString kOverflow = QStringLiteral("ファイル同期処理　ファイル名バッファオーバー");

qsizetype lastSeparator(const QString &path)
{
#ifdef Q_OS_WIN
    // lastIndexOf gives -1 for a separator that is absent, so the larger index is right even when
    // only one kind occurs.
    return std::max(path.lastIndexOf(QLatin1Char('/')), path.lastIndexOf(QLatin1Char('\\')));
#else
    return path.lastIndexOf(QLatin1Char('/'));
#endif
}

constexpr Qt::CaseSensitivity kNameCase =
#if defined(Q_OS_WIN) || defined(Q_OS_MACOS)
    Qt::CaseInsensitive;
#else
    Qt::CaseSensitive;
#endif

// Only "*" and "?" are wildcards; "[" and the rest stand for themselves.
QRegularExpression patternExpression(const QString &pattern)
{
    QString rx;
    for (QChar c : pattern) {
        if (c == QLatin1Char('*'))
            rx += QStringLiteral(".*");
        else if (c == QLatin1Char('?'))
            rx += QLatin1Char('.');
        else
            rx += QRegularExpression::escape(QString(c));
    }
    // Lets "*" and "?" match a line break too, which some file systems allow in names.
    QRegularExpression::PatternOptions options = QRegularExpression::DotMatchesEverythingOption;
    if (kNameCase == Qt::CaseInsensitive)
        options |= QRegularExpression::CaseInsensitiveOption;
    // The whole name must match: "a?.jpg" takes "a1.jpg" but not "ba1.jpg".
    return QRegularExpression(QRegularExpression::anchoredPattern(rx), options);
}

bool hasWildcard(const QString &name)
{
    return name.contains(QLatin1Char('*')) || name.contains(QLatin1Char('?'));
}

} // namespace

FileSearch SchFile(Station &station, const QString &path)
{
    FileSearch result;
    const qsizetype sep = lastSeparator(path);
    if (sep < 0)
        return result;
    // The separator stays on the folder part, so folder + entry is a usable path.
    const QString folder = path.left(sep + 1);
    const QString name = path.mid(sep + 1);

    station.clock.processEvents();

    QStringList matches;
    if (!name.isEmpty() && !hasWildcard(name)) {
        // A plain name: let the file system decide, case rules included.
        const QFileInfo info(path);
        if (info.exists() && !info.isDir())
            matches << name;
    } else {
        // A missing folder lists as empty, which ends as a complete search without matches.
        const QDir dir(folder);
        const QStringList all =
            dir.entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Unsorted);
        if (name.isEmpty()) {
            matches = all;
        } else {
            const QRegularExpression rx = patternExpression(name);
            for (const QString &entry : all)
                if (rx.match(entry).hasMatch())
                    matches << entry;
        }
    }

    for (const QString &entry : matches) {
        // lastIndex + 1 is the number kept so far. The 1000th match is stored at index 999; a
        // 1001st ends the search, with the first 1000 still in the result.
        if (result.lastIndex + 1 >= kMaxEntries) {
            station.state.setStatus(kOverflow);
            return result;
        }
        ++result.lastIndex;
        result.paths.push_back(folder + entry);
    }
    result.complete = true;
    return result;
}

bool Sync_file(Station &station, const QString &name)
{
    // The name is read as a pattern if it holds "*" or "?", and an empty one matches any file in
    // the folder.
    const FileSearch found = SchFile(station, station.store.dayFolder + name);
    if (!found.complete) {
        // After an overflow this replaces the message SchFile has just set.
        station.state.setStatus(kSyncError);
        return false;
    }
    return found.lastIndex >= 0;
}

void SyncTimer::setUp(Clock &clock, QObject *parent)
{
    Tim_sync = clock.createTimer(parent);
    // Sets the interval; the timer stays off.
    Tim_sync->start(kIntervalMs);
    Tim_sync->stop();
    QObject::connect(Tim_sync.get(), &ClockTimer::timeout, [this] { Tim_sync_Timer(); });
    tickCount = 0;
    syncDue = false;
}

void SyncTimer::Tim_sync_Timer()
{
    // Stopping at kDueTicks keeps the 16-bit count from overflowing. The flag then stays set until
    // setUp clears it.
    if (tickCount < kDueTicks)
        ++tickCount;
    if (tickCount >= kDueTicks)
        syncDue = true;
}

} // namespace file_sync
