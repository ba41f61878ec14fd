#pragma once
// ERROR.LOG: one line per event, "yyyy/mm/dd hh:mm:ss message" and CRLF,
// opened, appended and closed for every entry so that nothing is lost when
// the station is switched off. Every entry also goes to standard error, one
// line each, so a service manager's journal has it, and so that an entry no
// file takes is still seen; and into the station state's recent lines, whose
// status line shows what the station is doing.

#include <QDateTime>
#include <QString>

class Clock;
class StationState;

QString formatLogLine(const QDateTime &when, const QString &message);

class ErrorLog {
public:
    // `fallbackFolder`: where the log and the live picture go when the
    // program's folder stops taking writes; empty: nowhere else.
    ErrorLog(Clock &clock, QString folder, QString fallbackFolder = {});

    // The folder that holds ERROR.LOG and full.jpg: the program's own
    // folder, or the fallback once that failed.
    const QString &folder() const { return folder_; }
    QString path() const;

    // A write in the program's folder failed: the log and the live picture
    // move to the fallback folder for the rest of the run, and the move is
    // logged. False when there is nowhere to move (or it already moved).
    bool moveToFallback(const QString &why);

    // The state that takes the entries and holds the status line; none: the
    // entries only go to the file and standard error.
    void setState(StationState *state);

    // Writes one entry. With showOnStatusLine the message passes through the
    // status line for 10 ms and the previous text comes back.
    void writeErrorLog(const QString &message, bool showOnStatusLine = false);
    // An entry that repeats for every attempt (a camera that does not answer
    // writes one a second): into the file and the state, not standard error,
    // where its minute's outcome is told once instead (echo).
    void writeFileOnly(const QString &message);
    // One line to standard error only, dated like an entry.
    void echo(const QString &message);

private:
    Clock &clock_;
    QString folder_;
    QString fallback_;
    bool moved_ = false;
    bool fileOnly_ = false; // the entry being written stays out of standard error
    StationState *state_ = nullptr;
};
