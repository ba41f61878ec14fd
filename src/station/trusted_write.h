#pragma once
// The one way the station puts bytes on disk. A file is written to a
// temporary name beside its target, every write and the close are checked,
// and only then is it renamed into place; any failure removes the temporary
// file and says why in the system's words (strerror). Nothing reports success
// unless the bytes are on disk: Qt 6.4's save-file commit returns true
// even when its last buffered write hit a full disk.

#include <QByteArrayView>
#include <QString>
#include <initializer_list>

namespace trusted_write {

// Empty error: written.
struct Outcome {
    QString error;
    bool ok() const { return error.isEmpty(); }
    explicit operator bool() const { return ok(); }
};

enum class Durability {
    Cached, // the kernel has the bytes: survives a crash of the program
    Synced, // on the medium: survives a power cut; for a copy about to become the only one
};

enum class Existing {
    Replace, // an earlier file of that name is replaced in one rename
    Keep,    // an earlier file stays; the write fails with EEXIST's text
};

// The pieces, one after the other, become the file at `path`.
Outcome writeFile(const QString &path, std::initializer_list<QByteArrayView> pieces,
                  Durability durability = Durability::Cached,
                  Existing existing = Existing::Replace);

// A file written piece by piece as its bytes arrive, with the same checks
// as writeFile: a temporary file beside the target, every write checked,
// and only commit() moves it into place. Destroyed uncommitted, or after any
// failure, it leaves nothing behind.
class StreamedFile {
public:
    explicit StreamedFile(const QString &path, Durability durability = Durability::Cached);
    ~StreamedFile();
    StreamedFile(const StreamedFile &) = delete;
    StreamedFile &operator=(const StreamedFile &) = delete;
    // Buffered; false once anything has failed.
    bool append(QByteArrayView bytes);
    Outcome commit(Existing existing = Existing::Replace);

private:
    bool flush();
    QByteArray target_, temp_;
    Durability durability_;
    int fd_ = -1;
    int err_ = 0;
    QByteArray buffer_;
    qsizetype used_ = 0;
};

// Appends one line (the caller adds the line end) to `path`, creating it.
// A short write is cut off again, so the file never ends in half a line.
Outcome appendLine(const QString &path, QByteArrayView line);

// The system's text for errno, e.g. "No space left on device".
QString errorText(int errnoValue);

} // namespace trusted_write
