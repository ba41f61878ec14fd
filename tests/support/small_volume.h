#pragma once
// A real volume that really fills up: a small tmpfs mounted on a temporary
// folder. Mounting needs root (CI runs as root); elsewhere the test using it
// is skipped with the reason.

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <sys/mount.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

class SmallVolume {
public:
    explicit SmallVolume(qint64 bytes)
    {
        const QByteArray where = QFile::encodeName(dir_.path());
        const QByteArray options = "size=" + QByteArray::number(bytes);
        if (::geteuid() != 0)
            whyNot = "needs root to mount a small tmpfs";
        else if (::mount("tarvel-test", where.constData(), "tmpfs", MS_NOSUID | MS_NODEV,
                         options.constData()) != 0)
            whyNot = std::string("mount: ") + std::strerror(errno);
        else
            mounted_ = true;
    }
    ~SmallVolume()
    {
        if (mounted_)
            ::umount2(QFile::encodeName(dir_.path()).constData(), MNT_DETACH);
    }
    SmallVolume(const SmallVolume &) = delete;
    SmallVolume &operator=(const SmallVolume &) = delete;

    bool mounted() const { return mounted_; }
    QString path() const { return dir_.path(); }

    qint64 freeBytes() const
    {
        struct statvfs st {};
        if (::statvfs(QFile::encodeName(dir_.path()).constData(), &st) != 0)
            return -1;
        return qint64(st.f_bavail) * qint64(st.f_frsize);
    }

    // Fills the volume with one file until only `leave` bytes are free.
    void fillLeaving(qint64 leave)
    {
        QFile f(path() + "/.filler");
        f.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Unbuffered);
        const QByteArray block(64 * 1024, 'x');
        for (qint64 free = freeBytes(); free > leave; free = freeBytes()) {
            const qint64 n = std::min<qint64>(block.size(), free - leave);
            if (f.write(block.constData(), n) != n)
                break;
        }
    }
    void unfill() { QFile::remove(path() + "/.filler"); }

    std::string whyNot;

private:
    QTemporaryDir dir_;
    bool mounted_ = false;
};
