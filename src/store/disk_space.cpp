/*
 * Measures free space and turns it into the panel and log texts. An unknown figure travels as
 * nullopt from the measurement to the text, where it becomes "----", so it cannot be mistaken for
 * a full disk.
 */
#include "store/disk_space.h"

#include "station/station.h"

#include <QStorageInfo>

namespace disk_space {

std::optional<qint64> volumeFreeBytes(const QString &path)
{
    if (path.isEmpty())
        return std::nullopt;
    const QStorageInfo info(path);
    if (!info.isValid() || !info.isReady())
        return std::nullopt;
    const qint64 bytes = info.bytesAvailable();
    // QStorageInfo gives -1 when it has no figure.
    if (bytes < 0)
        return std::nullopt;
    return bytes;
}

std::optional<qint64> freeBytes(const Station &station)
{
    const QString folder = station.state.dataFolder();
    return station.freeBytes ? station.freeBytes(folder) : volumeFreeBytes(folder);
}

qint64 roundedMegabytes(qint64 bytes)
{
    constexpr qint64 MB = 1024 * 1024;
    const qint64 whole = bytes / MB;
    const qint64 rest = bytes % MB;
    // 1572864 bytes give whole 1 and a rest of exactly half; 1 is odd, so the result is 2. 2621440
    // bytes give whole 2 with the same rest and stay at 2.
    if (rest > MB / 2 || (rest == MB / 2 && whole % 2 != 0))
        return whole + 1;
    return whole;
}

QString diskSpaceText(std::optional<qint64> megabytes)
{
    if (!megabytes)
        return QStringLiteral("DiskSpace:----[MBytes]");
    return QStringLiteral("DiskSpace:@%1[MBytes]").arg(*megabytes);
}

QString lowSpaceLogLine(std::optional<qint64> megabytes)
{
    return QStringLiteral("DiskSpace Warning ") +
           (megabytes ? QString::number(*megabytes) : QStringLiteral("----")) +
           QStringLiteral("[MBytes]");
}

} // namespace disk_space
