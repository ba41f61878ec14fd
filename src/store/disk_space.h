#pragma once
// Free space of the volume that holds the data folder, measured at every
// shot and shown by the panel under the folder list. Sizes stay in 64 bits:
// a station disk of many terabytes must show its true figure.

#include <QString>
#include <QtGlobal>
#include <functional>
#include <optional>

struct Station;

namespace disk_space {

// Free bytes for the user on the volume that holds `path`; none when the
// volume cannot be determined (no such path, not ready).
using FreeBytesSource = std::function<std::optional<qint64>(const QString &path)>;
std::optional<qint64> volumeFreeBytes(const QString &path);
// Free bytes of the station's data folder, from the station's own source
// when it has one (tests hand in their figures).
std::optional<qint64> freeBytes(const Station &station);

// Bytes to whole megabytes, halves to the even neighbour (19.5 MB -> 20,
// 18.5 MB -> 18).
qint64 roundedMegabytes(qint64 bytes);

// "DiskSpace:@1532[MBytes]", or "DiskSpace:----[MBytes]" when unknown.
QString diskSpaceText(std::optional<qint64> megabytes);

// "DiskSpace Warning 12[MBytes]" ("----" when unknown): the log line beside the warning.
QString lowSpaceLogLine(std::optional<qint64> megabytes);

// Below this many megabytes the low-space warning is shown.
constexpr qint64 LowSpaceMegabytes = 20;

} // namespace disk_space
