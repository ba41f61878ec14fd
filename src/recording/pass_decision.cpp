#include "recording/pass_decision.h"

#include "panel/recording_state.h"

PassAction decidePass(const QTime &now, const RecordingState &rec)
{
    if (!rec.recording)
        return PassAction::Idle;
    const int nowMinute = now.hour() * 60 + now.minute();
    const int m = now.minute();
    const int startMinute = rec.startTime.hour() * 60 + rec.startTime.minute();
    const int endMinute = rec.endTime.hour() * 60 + rec.endTime.minute();
    // An interval under a minute (00:00:30 passes the schedule check) has no
    // alignment step of its own: every minute of the window is due.
    const int i = rec.interval.minute() > 0 ? rec.interval.minute() : 1;
    if (startMinute <= nowMinute && nowMinute < endMinute && m % i == 0)
        return PassAction::Shoot;
    if (nowMinute > endMinute && rec.shotTaken)
        return PassAction::EndOfWindow;
    return PassAction::Wait;
}
