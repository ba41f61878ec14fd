#pragma once
// A ZIP archive of files made as it is read: stored entries (JPEGs do not
// shrink), each followed by a data descriptor with the CRC counted on the
// way, then the central directory. Nothing is kept but the entries' names,
// sizes and CRCs, so a day of pictures costs the same few bytes of memory
// as one, and its length is known before the first byte goes out. Past
// 4 GiB (a day of 3 MB pictures) the offsets go into ZIP64 records.

#include <QDateTime>
#include <QFile>
#include <QString>
#include <memory>
#include <vector>

class ZipStream {
public:
    struct Entry {
        QString path;    // the file on disk
        QByteArray name; // its name inside the archive
        quint64 size = 0;
        QDateTime modified;
    };

    // Each file under 4 GiB.
    static bool fits(const std::vector<Entry> &entries);

    // `limit`: the largest offset or count written in a plain field; the
    // format's own unless a test wants the ZIP64 records for small files.
    explicit ZipStream(std::vector<Entry> entries, quint64 limit = 0xfffffffeULL);
    quint64 length() const { return length_; }
    // The next bytes, from `position` (which must be where the last call
    // ended); 0 at the end, -1 when a file cannot be read or has shrunk.
    qint64 read(quint64 position, char *buffer, size_t room);

private:
    struct Done {
        quint32 crc;
    };
    void beginEntry();
    QByteArray localHeader(const Entry &e) const;
    QByteArray centralDirectory() const;

    quint64 centralSize() const;

    std::vector<Entry> entries_;
    quint64 limit_;
    std::vector<quint64> offsets_; // of each local header, known in advance
    std::vector<Done> done_;
    quint64 length_ = 0;
    quint64 produced_ = 0;
    size_t current_ = 0;
    enum class Phase { Header, Data, Descriptor, Central, End } phase_ = Phase::Header;
    QByteArray pending_; // header bytes not yet handed out
    qsizetype pendingAt_ = 0;
    std::unique_ptr<QFile> file_;
    quint64 fileLeft_ = 0;
    quint32 crc_ = 0;
};
