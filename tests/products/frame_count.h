#pragma once
// A video's frames as ffprobe decodes and counts them.

#include <QProcess>
#include <QString>

// -1 when ffprobe cannot tell.
inline int countFrames(const QString &video)
{
    QProcess probe;
    probe.start("ffprobe", {"-v", "error", "-count_frames", "-select_streams", "v:0",
                            "-show_entries", "stream=nb_read_frames", "-of", "csv=p=0", video});
    if (!probe.waitForFinished(30000) || probe.exitCode() != 0)
        return -1;
    bool ok = false;
    const int n = probe.readAllStandardOutput().trimmed().toInt(&ok);
    return ok ? n : -1;
}
