#pragma once
// ERROR.LOG: one line per event, "yyyy/mm/dd hh:mm:ss message" and CRLF,
// opened, appended and closed for every entry so that nothing is lost when
// the station is switched off. Every entry also goes to standard error, one
// line each, so a service manager's journal has it, and so that an entry no
// file takes is still seen; and into the station state's recent lines, whose
// status line shows what the station is doing.
//
// The file is rotated by size: before an entry would take ERROR.LOG past its
// limit, ERROR.LOG becomes ERROR.LOG.1, .1 becomes .2 and so on up to .4,
// the oldest being dropped. The size is learned once and then counted, so an
// entry costs no extra look at the disk.

#include "station/trusted_write.h"

#include <QDateTime>
#include <QString>

class Clock;
class SettingsStore;
class StationState;

QString formatLogLine(const QDateTime &when, const QString &message);

// The size limit of one log file in the settings (Log/MaxMB, whole MiB; 0:
// never rotated); a value that is not a number gives the default.
qint64 logFileLimit(const SettingsStore &settings);

// A line for the journal only (standard error), such as the program's start
// and end with its version; ERROR.LOG keeps its own entries.
void writeJournalLine(const QString &text);

// Keeps Qt's own chatter (platform plugins, standard paths) out of the
// journal: Qt's debug, info and warning messages of its own categories and
// its known platform notices are dropped, everything else passes. With
// QT_LOGGING_RULES set, everything passes, for a look at what Qt says.
void filterQtMessages();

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

    static constexpr int kOlderFiles = 4; // ERROR.LOG.1 ... ERROR.LOG.4
    static constexpr qint64 kDefaultFileLimit = 8 * 1024 * 1024;
    // Bytes one log file may hold before it is rotated; 0: no limit.
    void setFileLimit(qint64 bytes) { limit_ = bytes; }
    qint64 fileLimit() const { return limit_; }

private:
    void rotateBefore(qint64 bytes);
    void append(const QByteArray &line);
    void account(qint64 bytes, const trusted_write::Outcome &written);

    Clock &clock_;
    QString folder_;
    QString fallback_;
    bool moved_ = false;
    qint64 limit_ = kDefaultFileLimit;
    qint64 size_ = -1; // of ERROR.LOG as written; -1: not known yet
    bool rotationFailing_ = false;
    bool fileFailing_ = false;
    bool fileOnly_ = false; // the entry being written stays out of standard error
    StationState *state_ = nullptr;
};
