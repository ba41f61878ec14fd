#pragma once
// What one pass of the recording loop does, from the time of day and the
// recording state alone. Shots are aligned to the hour, not to the start
// time: with 10 minutes they fall at minutes 0, 10, ..., 50 of every hour
// inside the window; the end minute itself is never shot.

#include <QTime>

struct RecordingState;

enum class PassAction {
    Idle,        // recording is off: empty the frame-count label
    Shoot,       // a due minute inside the window
    EndOfWindow, // past the end minute after a shot: log "End Time" once
    Wait,
};

PassAction decidePass(const QTime &now, const RecordingState &rec);

// Whether minute-of-day `minute` (0..1439) is due in the window of `rec`,
// whether or not recording is on.
bool isDueMinute(int minute, const RecordingState &rec);
