/*
 * Appends timestamped entries to a log file, repeats them on stderr and can pass them through a
 * status label. When an append fails, the log moves once to a second folder and the entry is tried
 * again there.
 */
#include "shell/error_log.h"

#include "shell/clock.h"
#include "store/trusted_write.h"

#include <QDir>
#include <QFile>
#include <QLabel>

#include <cstdio>

QString formatLogLine(const QDateTime &when, const QString &message)
{
    return when.toString(QStringLiteral("yyyy/MM/dd HH:mm:ss ")) + message;
}

ErrorLog::ErrorLog(Clock &clock, QString folder, QString fallbackFolder)
    : clock_(clock), folder_(std::move(folder)), fallback_(std::move(fallbackFolder))
{
}

bool ErrorLog::moveToFallback(const QString &why)
{
    if (moved_ || fallback_.isEmpty() || QDir(fallback_) == QDir(folder_))
        return false;
    // Both moved_ and folder_ change before the nested writeErrorLog call, so its entry goes to
    // the new folder. If that append fails too, the moved_ test above returns false and the
    // recursion ends.
    moved_ = true;
    const QString old = folder_;
    QDir().mkpath(fallback_);
    folder_ = fallback_;
    writeErrorLog(QStringLiteral("Program folder [") + old + QStringLiteral("] ") + why +
                  QStringLiteral(": log and live picture now in [") + folder_ + QLatin1Char(']'));
    return true;
}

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
    const QByteArray text = formatLogLine(clock_.now(), message).toUtf8();
    std::fwrite(text.constData(), 1, size_t(text.size()), stderr);
    std::fputc('\n', stderr);
    std::fflush(stderr);

    // The station goes on whatever happens to its log file.
    const QByteArray line = text + "\r\n";
    const trusted_write::Outcome written = trusted_write::appendLine(path(), line);
    // The notice about the move is written inside moveToFallback, so it precedes this entry in the
    // new file. path() is asked again because the folder has changed.
    if (!written && moveToFallback(written.error))
        trusted_write::appendLine(path(), line);
    if (showOnStatusLine) {
        const QString previous = status();
        setStatus(message);
        clock_.pause(10);
        setStatus(previous);
    }
}
