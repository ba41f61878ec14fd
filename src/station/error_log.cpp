#include "station/error_log.h"

#include "station/clock.h"
#include "station/station_state.h"
#include "station/trusted_write.h"

#include <QDir>
#include <QFile>

#include <cstdio>
#include <utility>

namespace {

void printLine(const QByteArray &text)
{
    std::fwrite(text.constData(), 1, size_t(text.size()), stderr);
    std::fputc('\n', stderr);
    std::fflush(stderr);
}

} // namespace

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

void ErrorLog::setState(StationState *state)
{
    state_ = state;
}

void ErrorLog::writeErrorLog(const QString &message, bool showOnStatusLine)
{
    const QString entry = formatLogLine(clock_.now(), message);
    const QByteArray text = entry.toUtf8();
    if (!std::exchange(fileOnly_, false))
        printLine(text);

    // The station goes on whatever happens to its log file.
    const QByteArray line = text + "\r\n";
    const trusted_write::Outcome written = trusted_write::appendLine(path(), line);
    if (!written && moveToFallback(written.error))
        trusted_write::appendLine(path(), line);
    if (!state_)
        return;
    state_->appendLog(entry);
    if (showOnStatusLine) {
        const QString previous = state_->status();
        state_->setStatus(message);
        clock_.pause(10);
        state_->setStatus(previous);
    }
}

void ErrorLog::writeFileOnly(const QString &message)
{
    fileOnly_ = true;
    writeErrorLog(message);
}

void ErrorLog::echo(const QString &message)
{
    printLine(formatLogLine(clock_.now(), message).toUtf8());
}
