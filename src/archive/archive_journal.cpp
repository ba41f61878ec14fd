/*
 * Keeps the record of confirmed uploads, on disk as one CSV file per day and in memory as a hash
 * by key. load and loadDay bring the files into memory, and the lookups see only what was loaded
 * or recorded before. record writes to disk first and to memory after. To judge a local file, its
 * path is turned into a key without station prefix, matched against the entries, and its size and
 * time are compared. One mutex guards both hashes.
 */
#include "archive/archive_journal.h"

#include "archive/archive_keys.h"
#include "station/trusted_write.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace archive_journal {

QString journalPath(const QString &dataFolder, const QDate &day)
{
    return QDir(dataFolder)
        .filePath(QStringLiteral("archive/") + archive_keys::dayName(day) + QStringLiteral(".csv"));
}

// Writes the five fields in the order parseLine expects. The time is turned into UTC first, so
// that it reads back as the same moment whatever the local zone.
QByteArray formatLine(const Entry &e)
{
    return e.key.toUtf8() + ',' + QByteArray::number(e.bytes) + ',' + e.md5 + ',' + e.etag + ',' +
           e.uploaded.toUTC().toString(Qt::ISODateWithMs).toLatin1() + '\n';
}

std::optional<Entry> parseLine(const QByteArray &raw)
{
    const QByteArray line = raw.trimmed();
    const QList<QByteArray> f = line.split(',');
    // Passes over the header line, and any line without exactly five fields, such as one cut
    // short.
    if (f.size() != 5 || f[0] == "key")
        return std::nullopt;
    Entry e;
    e.key = QString::fromUtf8(f[0]);
    bool ok = false;
    e.bytes = f[1].toLongLong(&ok);
    e.md5 = f[2];
    e.etag = f[3];
    e.uploaded = QDateTime::fromString(QString::fromLatin1(f[4]), Qt::ISODateWithMs);
    // An MD5 in hex has 32 characters. One bad field drops the whole line, so a damaged entry
    // cannot confirm a file.
    if (!ok || e.key.isEmpty() || e.md5.size() != 32 || !e.uploaded.isValid())
        return std::nullopt;
    return e;
}

QString relativeKey(const QString &dataFolder, const QString &localPath)
{
    const QString data = QDir::cleanPath(QDir(dataFolder).absolutePath());
    const QString path = QDir::cleanPath(QFileInfo(localPath).absoluteFilePath());
    // The slash is part of the test, so a neighbour folder whose name merely starts like the data
    // folder's does not count as inside it.
    if (!path.startsWith(data + QLatin1Char('/')))
        return {};
    const QStringList parts = path.mid(data.size() + 1).split(QLatin1Char('/'));
    const QString name = parts.last();
    // The folder has to be the start of the file's name; a capture lying in another day's folder
    // gets no key.
    if (parts.size() == 2 && archive_keys::isCaptureName(name) && name.startsWith(parts[0])) {
        return parts[0] + QLatin1Char('/') + name;
    }
    if (parts.size() == 3 && parts[0] == QLatin1String("Edit") &&
        archive_keys::isCaptureName(name) && name.startsWith(parts[1])) {
        // The edit copy goes under Edit/ only beside a raw copy.
        const bool raw =
            QFileInfo::exists(data + QLatin1Char('/') + parts[1] + QLatin1Char('/') + name);
        return parts[1] + (raw ? QStringLiteral("/Edit/") : QStringLiteral("/")) + name;
    }
    // Twelve characters are the eight digits of the day and ".csv", so a name with anything in
    // between is refused.
    if (parts.size() == 2 && parts[0] == QLatin1String("ledger") &&
        archive_keys::dayOfName(name).isValid() && name.size() == 12 &&
        name.endsWith(QLatin1String(".csv")))
        return parts[0] + QLatin1Char('/') + name;
    if (parts.size() == 2 && parts[0] == QLatin1String("products") &&
        archive_keys::isProductName(name))
        return parts[0] + QLatin1Char('/') + name;
    return {};
}

Journal::Journal(QString dataFolder) : dataFolder_(std::move(dataFolder)) {}

void Journal::readFile(const QString &path)
{
    // The stamp is taken before the file is read. If a line is appended meanwhile, the stored
    // stamp no longer fits and the next call reads the file again.
    const QFileInfo info(path);
    const QPair<qint64, QDateTime> stamp{info.size(), info.lastModified()};
    {
        const std::lock_guard lock(mutex_);
        if (read_.value(path) == stamp)
            return;
    }
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return;
    // Filled without the lock, so lookups do not wait for the disk. insert replaces an earlier
    // entry, which makes the last line of a key win.
    QHash<QString, Entry> found;
    while (!f.atEnd()) {
        const std::optional<Entry> e = parseLine(f.readLine());
        if (e)
            found.insert(e->key, *e);
    }
    const std::lock_guard lock(mutex_);
    for (auto it = found.cbegin(); it != found.cend(); ++it)
        entries_.insert(it.key(), it.value());
    read_.insert(path, stamp);
}

void Journal::load()
{
    const QDir dir(QDir(dataFolder_).filePath(QStringLiteral("archive")));
    // Sorted by name, the day files come in date order, so on a first load a later day's entry
    // replaces an earlier one for the same key.
    for (const QString &n : dir.entryList({QStringLiteral("*.csv")}, QDir::Files, QDir::Name))
        readFile(dir.filePath(n));
}

void Journal::loadDay(const QDate &day)
{
    readFile(journalPath(dataFolder_, day));
}

std::optional<Entry> Journal::find(const QString &key) const
{
    const std::lock_guard lock(mutex_);
    const auto it = entries_.constFind(key);
    if (it == entries_.cend())
        return std::nullopt;
    return *it;
}

bool Journal::confirms(const QString &key, const QString &path) const
{
    const std::optional<Entry> e = find(key);
    if (!e)
        return false;
    const QFileInfo info(path);
    // Size alone would miss a change that keeps the length, so the file must also be no newer than
    // the moment its bytes were read for the upload.
    return info.isFile() && info.size() == e->bytes && info.lastModified().toUTC() <= e->uploaded;
}

bool Journal::confirmsFile(const QString &localPath) const
{
    const QString rel = relativeKey(dataFolder_, localPath);
    if (rel.isEmpty())
        return false;
    // Matching keys are only collected under the lock. confirms locks the same mutex through find,
    // and std::mutex cannot be locked twice by one thread.
    QStringList keys;
    {
        const std::lock_guard lock(mutex_);
        for (auto it = entries_.cbegin(); it != entries_.cend(); ++it) {
            const QString &k = it.key();
            const qsizetype slash = k.indexOf(QLatin1Char('/'));
            // All that follows the first slash must equal rel. For "north/20261201/x.jpg" that is
            // 20 - 5 - 1 = 14 characters, the length of "20261201/x.jpg"; the length test keeps
            // out keys with further folders in between.
            if (slash > 0 && k.size() - slash - 1 == rel.size() && k.endsWith(rel))
                keys << k;
        }
    }
    for (const QString &k : keys)
        if (confirms(k, localPath))
            return true;
    return false;
}

QString Journal::record(const Entry &entry, const QDate &day)
{
    const QString path = journalPath(dataFolder_, day);
    // Held over the existence test and both appends, so two threads recording through this Journal
    // cannot both write the header or mix their lines.
    const std::lock_guard lock(mutex_);
    if (!QDir().mkpath(QFileInfo(path).absolutePath()))
        return QStringLiteral("cannot create folder ") + QFileInfo(path).absolutePath();
    if (!QFileInfo::exists(path)) {
        const trusted_write::Outcome header =
            trusted_write::appendLine(path, QByteArray(kHeader) + '\n');
        if (!header)
            return header.error;
    }
    // On failure the function returns before entries_ changes, so memory does not confirm an
    // upload that the file lacks.
    const trusted_write::Outcome written = trusted_write::appendLine(path, formatLine(entry));
    if (!written)
        return written.error;
    entries_.insert(entry.key, entry);
    const QFileInfo info(path);
    // Our own line is already known: no need to read the file again.
    read_.insert(path, {info.size(), info.lastModified()});
    return {};
}

bool archiveConfirmed(const QString &dataFolder, const QString &localPath)
{
    const QString rel = relativeKey(dataFolder, localPath);
    if (rel.isEmpty())
        return false;
    const QString name = QFileInfo(localPath).fileName();
    // A fresh Journal for each call takes the answer from the disk as it is now. The day in the
    // file's name picks the one journal to read.
    Journal journal(dataFolder);
    journal.loadDay(archive_keys::dayOfName(name));
    return journal.confirmsFile(localPath);
}

} // namespace archive_journal
