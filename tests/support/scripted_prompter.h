/*
 * Each prompt call is added to one shared list, so a test can check the order of prompts of
 * different kinds, and then takes its answer from the front of the queue for its kind. A test
 * fills the queues before the code under test asks. An exhausted queue gives a fixed answer, so an
 * unscripted prompt still returns at once.
 */
#pragma once
// Answers prompts from a script and records what was asked, so no modal box
// ever blocks a test.

#include "station/prompter.h"

#include <QString>
#include <QStringList>
#include <deque>

class ScriptedPrompter final : public Prompter {
public:
    struct Asked {
        QString kind; // "message", "question", "pickFolder", "openFile"
        QString text; // message text, or the dialog's title
        // For pickFolder this holds the start folder and for openFile the filter; the dialog's
        // title is then in text.
        QString title;
    };

    void message(QWidget *, const QString &text, const QString &title) override
    {
        asked.push_back({QStringLiteral("message"), text, title});
    }
    bool question(QWidget *, const QString &text, const QString &title) override
    {
        asked.push_back({QStringLiteral("question"), text, title});
        // With {false} scripted, the first question is refused and later ones are accepted.
        if (questionAnswers.empty())
            return true;
        const bool a = questionAnswers.front();
        questionAnswers.pop_front();
        return a;
    }
    QString pickFolder(QWidget *, const QString &title, const QString &startDir) override
    {
        asked.push_back({QStringLiteral("pickFolder"), title, startDir});
        return next(folderAnswers);
    }
    QString openFile(QWidget *, const QString &title, const QString &filter,
                     const QString &) override
    {
        asked.push_back({QStringLiteral("openFile"), title, filter});
        return next(fileAnswers);
    }
    void beep() override { ++beeps; }

    QStringList messages() const
    {
        QStringList out;
        for (const Asked &a : asked)
            if (a.kind == QLatin1String("message"))
                out << a.text;
        return out;
    }

    std::deque<bool> questionAnswers;  // empty: OK
    std::deque<QString> folderAnswers; // empty: cancelled
    std::deque<QString> fileAnswers;   // empty: cancelled
    std::vector<Asked> asked;
    int beeps = 0;

private:
    // Copies the front before popping it, as the pop destroys the element. The null string for an
    // empty queue stands for a cancelled dialog.
    static QString next(std::deque<QString> &q)
    {
        if (q.empty())
            return {};
        QString a = q.front();
        q.pop_front();
        return a;
    }
};
