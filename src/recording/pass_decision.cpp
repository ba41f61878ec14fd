#include "recording/pass_decision.h"

#include "station/recording_state.h"

bool isDueMinute(int minute, const RecordingState &rec)
{
    const int startMinute = rec.startTime.hour() * 60 + rec.startTime.minute();
    const int endMinute = rec.endTime.hour() * 60 + rec.endTime.minute();
    // An interval under a minute (00:00:30 passes the schedule check) has no
    // alignment step of its own: every minute of the window is due.
    const int i = rec.interval.minute() > 0 ? rec.interval.minute() : 1;
    return startMinute <= minute && minute < endMinute && (minute % 60) % i == 0;
}

PassAction decidePass(const QTime &now, const RecordingState &rec)
{
    if (!rec.recording)
        return PassAction::Idle;
    const int nowMinute = now.hour() * 60 + now.minute();
    const int endMinute = rec.endTime.hour() * 60 + rec.endTime.minute();
    if (isDueMinute(nowMinute, rec))
        return PassAction::Shoot;
    if (nowMinute > endMinute && rec.shotTaken)
        return PassAction::EndOfWindow;
    return PassAction::Wait;
}
