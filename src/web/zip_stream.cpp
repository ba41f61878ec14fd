/*
 * Produces a ZIP archive of uncompressed files as a byte stream whose length is known before a
 * file is opened. The constructor works out offsets and length from names and sizes alone; read()
 * then steps through header, data and descriptor of each entry and ends with the central
 * directory. CRCs are gathered while the data passes, which is why they are written after it.
 * Reads have to be sequential, and a file must still hold its declared size when its turn comes.
 */
#include "web/zip_stream.h"

#include <zlib.h>

#include <cstring>

namespace {

// Byte counts of the fixed parts as written below. The length is computed from them, so a field
// added to a header has to be counted here too.
constexpr quint64 kLocalHeader = 30, kDescriptor = 16, kCentralHeader = 46, kEnd = 22;
// A central header's ZIP64 extra field with the local header's offset, and
// the ZIP64 end record with its locator.
constexpr quint64 kOffsetExtra = 12, kEnd64 = 56 + 20;

void put16(QByteArray &out, quint32 v)
{
    out.append(char(v & 0xff)).append(char((v >> 8) & 0xff));
}
void put32(QByteArray &out, quint32 v)
{
    put16(out, v & 0xffff);
    put16(out, v >> 16);
}
void put64(QByteArray &out, quint64 v)
{
    put32(out, quint32(v & 0xffffffffu));
    put32(out, quint32(v >> 32));
}

// MS-DOS date and time, as the ZIP format keeps them (local time, 2 s).
void dosTime(const QDateTime &at, quint32 *time, quint32 *date)
{
    // Years count from 1980 in this format, so an earlier or invalid time becomes 1980-01-01.
    // 13:45:30 packs to 13 << 11 | 45 << 5 | 15 = 28079.
    const QDateTime t = at.isValid() && at.date().year() >= 1980 ? at.toLocalTime()
                                                                 : QDateTime(QDate(1980, 1, 1), {});
    *time = quint32(t.time().hour() << 11 | t.time().minute() << 5 | t.time().second() / 2);
    *date = quint32((t.date().year() - 1980) << 9 | t.date().month() << 5 | t.date().day());
}

constexpr quint32 kFlags = 0x0008 | 0x0800; // sizes and CRC after the data; UTF-8 names

} // namespace

bool ZipStream::fits(const std::vector<Entry> &entries)
{
    // Sizes go into 32-bit fields, where 0xffffffff is the ZIP64 marker, and name lengths into
    // 16-bit ones.
    for (const Entry &e : entries)
        if (e.size >= 0xffffffffULL || e.name.size() > 0xffff)
            return false;
    return true;
}

ZipStream::ZipStream(std::vector<Entry> entries, quint64 limit)
    : entries_(std::move(entries)), limit_(limit)
{
    quint64 at = 0;
    for (const Entry &e : entries_) {
        offsets_.push_back(at);
        at += kLocalHeader + quint64(e.name.size()) + e.size + kDescriptor;
    }
    // Needs offsets_ complete, since a far offset lengthens its entry's central header. One
    // 100-byte file named a.jpg takes 30 + 5 + 100 + 16 = 151; with 51 for the directory and 22
    // for the end that is 224 in all, as long as limit_ is not passed.
    const quint64 central = centralSize();
    const bool end64 =
        at > limit_ || central > limit_ || entries_.size() > std::min<quint64>(limit_, 0xfffe);
    length_ = at + central + (end64 ? kEnd64 : 0) + kEnd;
    done_.reserve(entries_.size());
    // With no entries there is no local header to begin with, so the stream starts at the
    // directory.
    if (entries_.empty())
        phase_ = Phase::Central;
    beginEntry();
}

QByteArray ZipStream::localHeader(const Entry &e) const
{
    quint32 time = 0, date = 0;
    dosTime(e.modified, &time, &date);
    QByteArray h;
    put32(h, 0x04034b50);
    put16(h, 20);
    put16(h, kFlags);
    put16(h, 0); // stored
    put16(h, time);
    put16(h, date);
    // CRC and both sizes stay zero here; flag bit 3 sends the reader to the descriptor after the
    // data.
    put32(h, 0);
    put32(h, 0);
    put32(h, 0);
    put16(h, quint32(e.name.size()));
    put16(h, 0);
    return h + e.name;
}

quint64 ZipStream::centralSize() const
{
    quint64 size = 0;
    for (size_t i = 0; i < entries_.size(); ++i)
        size += kCentralHeader + quint64(entries_[i].name.size()) +
                (offsets_[i] > limit_ ? kOffsetExtra : 0);
    return size;
}

QByteArray ZipStream::centralDirectory() const
{
    QByteArray out;
    for (size_t i = 0; i < entries_.size(); ++i) {
        const Entry &e = entries_[i];
        quint32 time = 0, date = 0;
        dosTime(e.modified, &time, &date);
        const bool far = offsets_[i] > limit_;
        put32(out, 0x02014b50);
        put16(out, 3 << 8 | 45); // made on Unix
        put16(out, far ? 45 : 20);
        put16(out, kFlags);
        put16(out, 0);
        put16(out, time);
        put16(out, date);
        // done_ has a CRC for each entry by now, as the directory is built after the last
        // descriptor.
        put32(out, done_[i].crc);
        put32(out, quint32(e.size));
        put32(out, quint32(e.size));
        put16(out, quint32(e.name.size()));
        put16(out, far ? quint32(kOffsetExtra) : 0);
        put16(out, 0);
        put16(out, 0);
        put16(out, 0);
        // Unix mode in the upper half: a regular file, rw-r--r--.
        put32(out, 0100644u << 16);
        put32(out, far ? 0xffffffffu : quint32(offsets_[i]));
        out += e.name;
        if (far) {
            put16(out, 0x0001); // ZIP64: the offset alone, as the sizes fit
            put16(out, 8);
            put64(out, offsets_[i]);
        }
    }
    const quint64 size = quint64(out.size());
    const quint64 offset = offsets_.empty() ? 0
                                            : offsets_.back() + kLocalHeader +
                                                  quint64(entries_.back().name.size()) +
                                                  entries_.back().size + kDescriptor;
    const quint64 count = entries_.size();
    // Has to be the same test as in the constructor, or length_ would be off by 76 bytes.
    const bool end64 =
        offset > limit_ || size > limit_ || count > std::min<quint64>(limit_, 0xfffe);
    if (end64) {
        const quint64 at = offset + size;
        put32(out, 0x06064b50);
        // The record's size without its first 12 bytes: 56 - 12 = 44.
        put64(out, 44);
        put16(out, 3 << 8 | 45);
        put16(out, 45);
        put32(out, 0);
        put32(out, 0);
        put64(out, count);
        put64(out, count);
        put64(out, size);
        put64(out, offset);
        put32(out, 0x07064b50);
        put32(out, 0);
        put64(out, at);
        put32(out, 1);
    }
    put32(out, 0x06054b50);
    put16(out, 0);
    put16(out, 0);
    put16(out, end64 ? 0xffff : quint32(count));
    put16(out, end64 ? 0xffff : quint32(count));
    put32(out, end64 ? 0xffffffffu : quint32(size));
    put32(out, end64 ? 0xffffffffu : quint32(offset));
    put16(out, 0);
    return out;
}

void ZipStream::beginEntry()
{
    pendingAt_ = 0;
    if (phase_ == Phase::Central) {
        pending_ = centralDirectory();
        return;
    }
    pending_ = localHeader(entries_[current_]);
    phase_ = Phase::Header;
}

qint64 ZipStream::read(quint64 position, char *buffer, size_t room)
{
    if (position != produced_)
        return -1;
    size_t given = 0;
    while (given < room) {
        if (phase_ == Phase::End)
            break;
        if (phase_ == Phase::Data) {
            // An empty file comes here straight from its header, without a read.
            if (fileLeft_ == 0) {
                file_.reset();
                QByteArray d;
                put32(d, 0x08074b50);
                put32(d, crc_);
                put32(d, quint32(entries_[current_].size));
                put32(d, quint32(entries_[current_].size));
                done_.push_back({crc_});
                pending_ = d;
                pendingAt_ = 0;
                phase_ = Phase::Descriptor;
                continue;
            }
            // Capped at fileLeft_, so a file that has grown is cut at its declared size and the
            // offsets hold.
            const qint64 n =
                file_->read(buffer + given, qint64(std::min<quint64>(fileLeft_, room - given)));
            // Bytes already in the buffer are handed over first; a next call that reads none gives
            // -1.
            if (n <= 0)
                return given > 0 ? qint64(given) : -1; // the file shrank or failed
            crc_ = quint32(crc32(crc_, reinterpret_cast<const Bytef *>(buffer + given), uInt(n)));
            fileLeft_ -= quint64(n);
            given += size_t(n);
            produced_ += quint64(n);
            continue;
        }
        const size_t n = std::min(size_t(pending_.size() - pendingAt_), room - given);
        std::memcpy(buffer + given, pending_.constData() + pendingAt_, n);
        pendingAt_ += qsizetype(n);
        given += n;
        produced_ += n;
        // The buffer is full: pendingAt_ keeps the place for the next call.
        if (pendingAt_ < pending_.size())
            break;
        if (phase_ == Phase::Header) {
            file_ = std::make_unique<QFile>(entries_[current_].path);
            if (!file_->open(QIODevice::ReadOnly))
                return -1;
            fileLeft_ = entries_[current_].size;
            crc_ = quint32(crc32(0, nullptr, 0));
            phase_ = Phase::Data;
        } else if (phase_ == Phase::Descriptor) {
            ++current_;
            if (current_ == entries_.size())
                phase_ = Phase::Central;
            beginEntry();
        } else if (phase_ == Phase::Central) {
            phase_ = Phase::End;
        }
    }
    return qint64(given);
}
