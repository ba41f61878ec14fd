#include "shell/error_log.h"

#include "shell/clock.h"

#include <QDir>
#include <QFile>
#include <QLabel>

QString formatLogLine(const QDateTime &when, const QString &message)
{
    return when.toString(QStringLiteral("yyyy/MM/dd HH:mm:ss ")) + message;
}

ErrorLog::ErrorLog(Clock &clock, QString folder) : clock_(clock), folder_(std::move(folder)) {}

QString ErrorLog::path() const
{
    return QDir(folder_).filePath(QStringLiteral("ERROR.LOG"));
}

void ErrorLog::setStatusLine(QLabel *label)
{
    statusLine_ = label;
}

void ErrorLog::setStatus(const QString &text)
{
    if (statusLine_)
        statusLine_->setText(text);
}

QString ErrorLog::status() const
{
    return statusLine_ ? statusLine_->text() : QString();
}

void ErrorLog::writeErrorLog(const QString &message, bool showOnStatusLine)
{
    // An entry that cannot be written is dropped: the station must go on.
    QFile file(path());
    if (file.open(QIODevice::WriteOnly | QIODevice::Append)) {
        const QByteArray line =
            (formatLogLine(clock_.now(), message) + QStringLiteral("\r\n")).toUtf8();
        file.write(line);
        file.close();
    }
    if (showOnStatusLine) {
        const QString previous = status();
        setStatus(message);
        clock_.pause(10);
        setStatus(previous);
    }
}
