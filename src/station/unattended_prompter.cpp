/*
 * Answers prompts at once without opening a window. Each override hands the prompt's text and a
 * fixed answer to answered() for the log, then returns the value matching that answer.
 */
#include "station/unattended_prompter.h"

bool runsUnattended(const QString &platformName, bool unattendedFlag)
{
    return unattendedFlag || platformName == QLatin1String("offscreen");
}

void UnattendedPrompter::answered(const QString &asked, const QString &answer)
{
    // Calling an empty std::function throws, so prompts that come before setLog() are answered
    // without a log line.
    if (!log_)
        return;
    // One log line per prompt, whatever line breaks the text has.
    log_(QStringLiteral("Unattended: ") + asked.simplified() + QStringLiteral(" -> ") + answer);
}

void UnattendedPrompter::message(QWidget *, const QString &text, const QString &)
{
    answered(text, QStringLiteral("OK"));
}

bool UnattendedPrompter::question(QWidget *, const QString &text, const QString &)
{
    answered(text, QStringLiteral("OK"));
    return true;
}

QString UnattendedPrompter::pickFolder(QWidget *, const QString &title, const QString &)
{
    answered(title, QStringLiteral("Cancel"));
    // The empty path goes with the logged Cancel.
    return {};
}

QString UnattendedPrompter::openFile(QWidget *, const QString &title, const QString &,
                                     const QString &)
{
    answered(title, QStringLiteral("Cancel"));
    return {};
}
