#pragma once
// What the archive has confirmed: one append-only file per day of the
// objects, archive/yyyymmdd.csv in the data folder, with the header
// "key,bytes,md5,etag,uploaded". A line is appended (through the trusted
// write) only after the server's ETag matched the local MD5. The last line
// of a key wins; its time is when the bytes were read for the upload. A
// file counts as confirmed while it is as big as it was then and has not
// changed since (a ledger grows all day).

#include <QDate>
#include <QDateTime>
#include <QHash>
#include <QString>
#include <mutex>
#include <optional>

namespace archive_journal {

inline constexpr char kHeader[] = "key,bytes,md5,etag,uploaded";

struct Entry {
    QString key;
    qint64 bytes = 0;
    QByteArray md5;     // hex
    QByteArray etag;    // as the server gave it, without quotes
    QDateTime uploaded; // UTC
};

QString journalPath(const QString &dataFolder, const QDate &day);
QByteArray formatLine(const Entry &e);
std::optional<Entry> parseLine(const QByteArray &line);

// The key of a local file without its station prefix ("20261201/x.jpg",
// "20261201/Edit/x.jpg", "ledger/20261201.csv", ...), found from its place
// in the data folder; empty for a file the archive does not take.
QString relativeKey(const QString &dataFolder, const QString &localPath);

class Journal {
public:
    explicit Journal(QString dataFolder);

    const QString &dataFolder() const { return dataFolder_; }

    // Reads every day's journal; cheap to call again (unchanged files are
    // not read twice).
    void load();
    // Reads one day's journal only.
    void loadDay(const QDate &day);

    std::optional<Entry> find(const QString &key) const;
    // The entry for `key` still describes the file at `path`.
    bool confirms(const QString &key, const QString &path) const;
    // The file at `localPath` is confirmed under any station's prefix.
    bool confirmsFile(const QString &localPath) const;

    // Appends the entry to the journal of `day` and keeps it; the error
    // text when the line could not be written.
    QString record(const Entry &entry, const QDate &day);

private:
    void readFile(const QString &path);

    QString dataFolder_;
    mutable std::mutex mutex_;
    QHash<QString, Entry> entries_;
    QHash<QString, QPair<qint64, QDateTime>> read_; // path -> size and mtime when read
};

// For the disk reserve: whether the archive has confirmed the file at
// `localPath` (a capture, an edit copy, a ledger or a product in
// `dataFolder`). Reads that day's journal.
bool archiveConfirmed(const QString &dataFolder, const QString &localPath);

} // namespace archive_journal
