/*
 * Gets bytes into files through a temporary name in the target's own folder, since a rename is
 * atomic only within one file system. On Unix, writeFile and StreamedFile share writeAll for the
 * bytes, moveIntoPlace for the rename and syncFolderOf for the folder entry. The first errno met
 * is kept and its text becomes the Outcome. StreamedFile spreads the steps of writeFile over
 * constructor, append and commit, in that order. appendLine needs no temporary file: it extends
 * the target itself and cuts it back after a failed write.
 */
#include "station/trusted_write.h"

#include "station/process_policy.h"

#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include <cerrno>
#include <cstring>

#ifdef Q_OS_UNIX
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#else
#include <QDir>
#endif

namespace trusted_write {

QString errorText(int errnoValue)
{
    return QString::fromLocal8Bit(std::strerror(errnoValue));
}

namespace {

// ".name.ab12cd.part" beside the target: hidden from a listing of pictures,
// and never matching the capture-name pattern.
QString temporaryName(const QString &path)
{
    const QFileInfo info(path);
    // The mask leaves 24 bits, at most six hex digits, and the padding makes the length constant:
    // 0x2f becomes "00002f".
    const QString tag = QString::number(QRandomGenerator::global()->generate() & 0xffffff, 16)
                            .rightJustified(6, '0');
    return info.path() + QLatin1Char('/') + QLatin1Char('.') + info.fileName() + QLatin1Char('.') +
           tag + QStringLiteral(".part");
}

#ifdef Q_OS_UNIX

QByteArray native(const QString &path)
{
    return QFile::encodeName(path);
}

// All of `data`, retrying interrupted and partial writes; errno on failure.
int writeAll(int fd, QByteArrayView data)
{
    const char *p = data.data();
    qsizetype left = data.size();
    while (left > 0) {
        const ssize_t n = ::write(fd, p, static_cast<size_t>(left));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return errno;
        }
        // A zero return sets no errno, so EIO stands in for it; going round again could loop for
        // ever.
        if (n == 0)
            return EIO;
        p += n;
        left -= n;
    }
    return 0;
}

// A rename changes the folder, not the file, so the new name survives a power cut only once the
// folder has been synced too. Call it after the move.
void syncFolderOf(const QByteArray &path)
{
    const qsizetype cut = path.lastIndexOf('/');
    // "/a.jpg" has cut 0 and gives "/", "a.jpg" has cut -1 and gives ".", and "/d/a.jpg" gives
    // "/d".
    const QByteArray folder = cut <= 0 ? QByteArray(cut == 0 ? "/" : ".") : path.left(cut);
    const int fd = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

// Returns 0 or an errno. On an error `from` still exists, and the caller has to unlink it.
int moveIntoPlace(const QByteArray &from, const QByteArray &to, Existing existing)
{
    if (existing == Existing::Replace) {
#ifdef RENAME_EXCHANGE
        // A rename over an existing file makes ext4 start writing the new
        // data out at once (auto_da_alloc), which costs milliseconds for a
        // picture. Swapping the two names is just as atomic and does not;
        // the earlier file, now under the temporary name, is then removed.
        struct stat st {};
        // An exchange needs both names to exist, so a first write goes on to the plain rename.
        // lstat does not follow links, so a symbolic link or a folder at the target is not swapped
        // either.
        if (::lstat(to.constData(), &st) == 0 && S_ISREG(st.st_mode) &&
            ::renameat2(AT_FDCWD, from.constData(), AT_FDCWD, to.constData(), RENAME_EXCHANGE) ==
                0) {
            ::unlink(from.constData());
            return 0;
        }
#endif
        return ::rename(from.constData(), to.constData()) == 0 ? 0 : errno;
    }
#ifdef RENAME_NOREPLACE
    if (::renameat2(AT_FDCWD, from.constData(), AT_FDCWD, to.constData(), RENAME_NOREPLACE) == 0)
        return 0;
    // EINVAL and ENOSYS mean that the file system or the kernel lacks this flag, which the ways
    // below make up for. Another errno, EEXIST among them, is the final answer.
    if (errno != EINVAL && errno != ENOSYS)
        return errno;
#endif
    // File systems without an atomic no-replace rename: a hard link fails on
    // an existing name just the same.
    if (::link(from.constData(), to.constData()) == 0) {
        ::unlink(from.constData());
        return 0;
    }
    if (errno == EEXIST)
        return EEXIST;
    // No hard links either (FAT): one thread files pictures, so a check
    // before the rename is enough.
    struct stat st {};
    if (::stat(to.constData(), &st) == 0)
        return EEXIST;
    return ::rename(from.constData(), to.constData()) == 0 ? 0 : errno;
}

#endif

} // namespace

#ifdef Q_OS_UNIX

Outcome writeFile(const QString &path, std::initializer_list<QByteArrayView> pieces,
                  Durability durability, Existing existing)
{
    const QByteArray target = native(path);
    if (target.isEmpty())
        return {errorText(ENOENT)};
    QByteArray temp;
    int fd = -1;
    // O_EXCL refuses a name that is already taken, so the temporary file of another write is not
    // overwritten. Only that case draws a new tag, up to eight times; another error, such as a
    // missing folder, ends the write at once.
    for (int tries = 0; fd < 0 && tries < 8; ++tries) {
        temp = native(temporaryName(path));
        fd = ::open(temp.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0 && errno != EEXIST)
            return {errorText(errno)};
    }
    if (fd < 0)
        return {errorText(EEXIST)};

    int err = 0;
    // After an error the remaining pieces are skipped, but control still reaches close(), so the
    // descriptor is not leaked.
    for (QByteArrayView piece : pieces)
        if (!err)
            err = writeAll(fd, piece);
    // The data must be on the medium before the rename; otherwise a power cut could leave the
    // final name on a file without its contents.
    if (!err && durability == Durability::Synced && ::fsync(fd) != 0)
        err = errno;
    // close() is where some file systems (NFS, FUSE) report a failed write.
    if (::close(fd) != 0 && !err && errno != EINTR)
        err = errno;
    if (!err)
        err = moveIntoPlace(temp, target, existing);
    // Reached by a failed write as well as by a failed move; in both cases the bytes are still
    // under the temporary name.
    if (err) {
        ::unlink(temp.constData());
        return {errorText(err)};
    }
    if (durability == Durability::Synced)
        syncFolderOf(target);
    return {};
}

// A constructor has no return value, so a failed open is stored in err_, and append() and commit()
// report it later.
StreamedFile::StreamedFile(const QString &path, Durability durability)
    : target_(native(path)), durability_(durability)
{
    if (target_.isEmpty()) {
        err_ = ENOENT;
        return;
    }
    for (int tries = 0; fd_ < 0 && tries < 8; ++tries) {
        temp_ = native(temporaryName(path));
        fd_ = ::open(temp_.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd_ < 0 && errno != EEXIST) {
            err_ = errno;
            return;
        }
    }
    if (fd_ < 0)
        err_ = EEXIST;
}

StreamedFile::~StreamedFile()
{
    // commit() sets fd_ to -1, so an open descriptor here means the file was not committed and its
    // temporary name must go.
    if (fd_ >= 0) {
        ::close(fd_);
        ::unlink(temp_.constData());
    }
}

bool StreamedFile::flush()
{
    if (!err_ && used_ > 0)
        err_ = writeAll(fd_, QByteArrayView(buffer_.constData(), used_));
    // The buffer counts as empty even after a failure. The bytes are lost then, but err_ stays
    // set, so commit() cannot move a file with a gap into place.
    used_ = 0;
    return !err_;
}

bool StreamedFile::append(QByteArrayView bytes)
{
    if (err_)
        return false;
    // Allocated by the first append, so a stream whose open failed takes no buffer.
    if (buffer_.isEmpty())
        buffer_.resize(process_policy::kFileBufferBytes);
    // Bytes that do not fit push out the older ones first, which keeps the order. With a 10-byte
    // buffer holding 7, a piece of 5 first writes the 7 and then starts at offset 0.
    if (used_ + bytes.size() > buffer_.size() && !flush())
        return false;
    // A piece as large as the whole buffer goes straight to the file. Nothing older can be waiting
    // here: with used_ above 0 the sum was over the buffer size and the flush has run.
    if (bytes.size() >= buffer_.size()) {
        err_ = writeAll(fd_, bytes);
        return !err_;
    }
    std::memcpy(buffer_.data() + used_, bytes.data(), size_t(bytes.size()));
    used_ += bytes.size();
    return true;
}

Outcome StreamedFile::commit(Existing existing)
{
    // No descriptor means that the open failed, with its errno in err_, or that commit() has run
    // before; after a successful commit err_ is 0 and EBADF is reported.
    if (fd_ < 0)
        return {errorText(err_ ? err_ : EBADF)};
    // The result is not needed here, because a failure is in err_, which each later step checks.
    flush();
    if (!err_ && durability_ == Durability::Synced && ::fsync(fd_) != 0)
        err_ = errno;
    if (::close(fd_) != 0 && !err_ && errno != EINTR)
        err_ = errno;
    // Cleared even when close() reported an error, so the destructor neither closes the number
    // again, which may belong to another file by then, nor unlinks.
    fd_ = -1;
    if (!err_)
        err_ = moveIntoPlace(temp_, target_, existing);
    if (err_) {
        ::unlink(temp_.constData());
        return {errorText(err_)};
    }
    if (durability_ == Durability::Synced)
        syncFolderOf(target_);
    return {};
}

Outcome appendLine(const QString &path, QByteArrayView line)
{
    const QByteArray target = native(path);
    const int fd = ::open(target.constData(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0)
        return {errorText(errno)};
    struct stat before {};
    // The size before the write is the point to cut back to: if 20 of 60 bytes reach a 500-byte
    // file before the disk is full, it returns to 500. Without a known size nothing is cut.
    const bool sized = ::fstat(fd, &before) == 0;
    int err = writeAll(fd, line);
    if (err && sized) [[maybe_unused]]
        const int cut = ::ftruncate(fd, before.st_size);
    if (::close(fd) != 0 && !err && errno != EINTR)
        err = errno;
    return err ? Outcome{errorText(err)} : Outcome{};
}

#else

Outcome writeFile(const QString &path, std::initializer_list<QByteArrayView> pieces,
                  Durability durability, Existing existing)
{
    const QString temp = temporaryName(path);
    QFile file(temp);
    // NewOnly fails on an existing name. Unbuffered hands the bytes to the system at once, so a
    // full disk shows in write()'s return value.
    if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly | QIODevice::Unbuffered))
        return {file.errorString()};
    for (QByteArrayView piece : pieces)
        if (file.write(piece.data(), piece.size()) != piece.size()) {
            // Copied first, because close() and remove() can reset the error.
            const QString why = file.errorString();
            file.close();
            file.remove();
            return {why};
        }
    if (durability == Durability::Synced)
        file.flush();
    file.close();
    if (file.error() != QFileDevice::NoError) {
        const QString why = file.errorString();
        file.remove();
        return {why};
    }
    if (QFile::exists(path)) {
        if (existing == Existing::Keep) {
            file.remove();
            return {errorText(EEXIST)};
        }
        QFile::remove(path);
    }
    if (!QFile::rename(temp, path)) {
        const QString why = file.errorString();
        QFile::remove(temp);
        return {why};
    }
    return {};
}

Outcome appendLine(const QString &path, QByteArrayView line)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Unbuffered))
        return {file.errorString()};
    // Taken before the write, as the length to return to when only part of the line gets in.
    const qint64 before = file.size();
    if (file.write(line.data(), line.size()) != line.size()) {
        const QString why = file.errorString();
        file.resize(before);
        return {why};
    }
    file.close();
    if (file.error() != QFileDevice::NoError)
        return {file.errorString()};
    return {};
}

#endif

} // namespace trusted_write
