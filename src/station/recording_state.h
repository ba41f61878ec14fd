#pragma once

#include <QTime>

// The recording state the operation panel owns and the recording loop reads
// afresh on every pass.
struct RecordingState {
    bool recording = false; // recording flag
    bool shotTaken = false; // a shot was attempted since Start / the last end of window
    QTime startTime{0, 0};
    QTime endTime{0, 0};
    QTime interval{0, 0};  // 00:mm:ss
    bool shooting = false; // a shot and its cool-down are running: Stop stays off
    qint32 capturedFrames = 0;
    qint16 secondsCounter = 0; // serial time-outs; +1 per panel clock tick up to 32767
};

// The panel's one-second tick of the serial time-out counter (stops at 32767).
inline void tickSecondsCounter(RecordingState &rec)
{
    if (rec.secondsCounter < 32767)
        ++rec.secondsCounter;
}
