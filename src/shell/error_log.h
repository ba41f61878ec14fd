#pragma once
// ERROR.LOG: one line per event, "yyyy/mm/dd hh:mm:ss message" and CRLF,
// opened, appended and closed for every entry so that nothing is lost when
// the station is switched off. Beside it the status line (Label7 of the
// operation panel) shows what the station is doing.

#include <QPointer>
#include <QString>

class Clock;
class QLabel;

QString formatLogLine(const QDateTime &when, const QString &message);

class ErrorLog {
public:
    ErrorLog(Clock &clock, QString folder);

    // The folder that holds ERROR.LOG (the program's own folder).
    const QString &folder() const { return folder_; }
    QString path() const;

    void setStatusLine(QLabel *label);
    void setStatus(const QString &text);
    QString status() const;

    // Writes one entry. With showOnStatusLine the message passes through the
    // status line for 10 ms and the previous text comes back.
    void writeErrorLog(const QString &message, bool showOnStatusLine = false);

private:
    Clock &clock_;
    QString folder_;
    QPointer<QLabel> statusLine_;
};
