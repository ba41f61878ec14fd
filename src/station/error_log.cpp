/*
 * Writes dated entries to the log file, standard error and the station state, and filters Qt's
 * messages. An entry passes through writeErrorLog, which makes room with rotateBefore, appends,
 * and on failure tries once more in the fallback folder. account then keeps the byte count that
 * the next rotation check relies on.
 */
#include "station/error_log.h"

#include "settings/setting_keys.h"
#include "settings/settings_store.h"
#include "station/clock.h"
#include "station/station_state.h"
#include "station/trusted_write.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <utility>

QString formatLogLine(const QDateTime &when, const QString &message)
{
    return when.toString(QStringLiteral("yyyy/MM/dd HH:mm:ss ")) + message;
}

qint64 logFileLimit(const SettingsStore &settings)
{
    bool ok = false;
    // Empty or non-numeric text leaves ok false and gives the default, while 0 passes through and
    // turns rotation off. A setting of 8 becomes 8388608 bytes.
    const qint64 mb = settings.read(keys::LogMaxMB).trimmed().toLongLong(&ok);
    // More than a terabyte is a typing error, not a wish.
    if (!ok || mb < 0 || mb > 1024 * 1024)
        return ErrorLog::kDefaultFileLimit;
    return mb * 1024 * 1024;
}

namespace {

void writeStandardError(const QByteArray &text)
{
    std::fwrite(text.constData(), 1, size_t(text.size()), stderr);
    std::fputc('\n', stderr);
    std::fflush(stderr);
}

// The handler that was in place before the filter; while it is null, messages that pass go
// straight to standard error.
QtMessageHandler qtHandler = nullptr;

bool isQtChatter(QtMsgType type, const char *category, const QString &message)
{
    // Severity is tested before category, so a critical message passes even from a "qt." category.
    // Debug and info messages are dropped whatever their category.
    if (type == QtCriticalMsg || type == QtFatalMsg)
        return false;
    if (type == QtDebugMsg || type == QtInfoMsg)
        return true;
    if (category && std::strncmp(category, "qt.", 3) == 0)
        return true;
    // Notices of the platform in Qt's default category: nothing the station
    // keeper can act on.
    static const char *const notices[] = {
        "QStandardPaths: ",
        "This plugin does not support ",
    };
    for (const char *notice : notices)
        if (message.startsWith(QLatin1String(notice)))
            return true;
    return false;
}

void filterQtMessage(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    if (isQtChatter(type, context.category, message))
        return;
    if (qtHandler)
        qtHandler(type, context, message);
    else
        writeStandardError(message.toLocal8Bit());
}

} // namespace

void writeJournalLine(const QString &text)
{
    writeStandardError(text.toUtf8());
}

void filterQtMessages()
{
    if (!qEnvironmentVariableIsEmpty("QT_LOGGING_RULES"))
        return;
    QtMessageHandler previous = qInstallMessageHandler(filterQtMessage);
    // On a second call the previous handler is the filter itself; storing it would make
    // filterQtMessage call itself without end.
    if (previous != filterQtMessage)
        qtHandler = previous;
}

ErrorLog::ErrorLog(Clock &clock, QString folder, QString fallbackFolder)
    : clock_(clock), folder_(std::move(folder)), fallback_(std::move(fallbackFolder))
{
}

bool ErrorLog::moveToFallback(const QString &why)
{
    if (moved_ || fallback_.isEmpty() || QDir(fallback_) == QDir(folder_))
        return false;
    // Set before the notice below is written: writeErrorLog calls this method when an append
    // fails, and the flag stops a second move.
    moved_ = true;
    const QString old = folder_;
    QDir().mkpath(fallback_);
    folder_ = fallback_;
    // The count belonged to the file in the old folder, so the next rotateBefore must look up the
    // size of the new one.
    size_ = -1;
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

void ErrorLog::rotateBefore(qint64 bytes)
{
    if (limit_ <= 0)
        return;
    const QString current = path();
    if (size_ < 0)
        size_ = QFileInfo(current).size(); // 0 when there is none yet
    // An entry longer than the limit still goes whole into a file.
    if (size_ == 0 || size_ + bytes <= limit_)
        return;
    auto older = [&current](int n) { return current + QLatin1Char('.') + QString::number(n); };
    // Renames never need free space, so a full disk does not stop them;
    // each one replaces the file it moves onto.
    for (int n = kOlderFiles - 1; n >= 1; --n)
        std::rename(QFile::encodeName(older(n)).constData(),
                    QFile::encodeName(older(n + 1)).constData());
    if (std::rename(QFile::encodeName(current).constData(),
                    QFile::encodeName(older(1)).constData()) == 0) {
        size_ = 0;
        rotationFailing_ = false;
        return;
    }
    const QString why = trusted_write::errorText(errno);
    // Said once; the entries go on into the full file meanwhile.
    if (rotationFailing_)
        return;
    rotationFailing_ = true;
    // Uses append rather than writeErrorLog, which would come back into this method. size_ keeps
    // its value, so the next entry that does not fit tries the rotation again.
    append((formatLogLine(clock_.now(), QStringLiteral("Log Rotation Error [") + current +
                                            QStringLiteral("] ") + why))
               .toUtf8() +
           "\r\n");
}

void ErrorLog::append(const QByteArray &line)
{
    const trusted_write::Outcome written = trusted_write::appendLine(path(), line);
    account(line.size(), written);
}

void ErrorLog::account(qint64 bytes, const trusted_write::Outcome &written)
{
    if (written) {
        // An unknown size stays unknown, since adding to -1 would give a false count. With
        // rotation off it is never looked up.
        if (size_ >= 0)
            size_ += bytes;
        fileFailing_ = false;
        return;
    }
    // After a failed append the count cannot be relied on, so it is read from the disk again
    // before the next rotation check.
    size_ = -1;
    // Every entry is on standard error already; this says, once, that the
    // file misses them.
    if (!fileFailing_)
        writeStandardError((QStringLiteral("ERROR.LOG [") + path() + QStringLiteral("] ") +
                            written.error + QStringLiteral(": entries only here until it works"))
                               .toUtf8());
    fileFailing_ = true;
}

void ErrorLog::writeErrorLog(const QString &message, bool showOnStatusLine)
{
    const QString entry = formatLogLine(clock_.now(), message);
    const QByteArray text = entry.toUtf8();
    // The flag holds for one entry and is cleared before anything else is written, so the notice
    // of a move to the fallback folder still reaches standard error.
    if (!std::exchange(fileOnly_, false))
        writeStandardError(text);

    // The station goes on whatever happens to its log file.
    const QByteArray line = text + "\r\n";
    rotateBefore(line.size());
    trusted_write::Outcome written = trusted_write::appendLine(path(), line);
    // moveToFallback logs its own notice through a nested call, so the new file gets the notice
    // first and then this entry. The room is checked again because the file is a different one.
    if (!written && moveToFallback(written.error)) {
        rotateBefore(line.size());
        written = trusted_write::appendLine(path(), line);
    }
    account(line.size(), written);
    if (!state_)
        return;
    state_->appendLog(entry);
    if (showOnStatusLine) {
        const QString previous = state_->status();
        state_->setStatus(message);
        // Blocks the calling thread for the 10 ms, with no events handled, before the earlier text
        // is put back.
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
    writeStandardError(formatLogLine(clock_.now(), message).toUtf8());
}
