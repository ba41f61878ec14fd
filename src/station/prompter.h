#pragma once
// Every question, message box, picker and beep goes through a Prompter, so
// tests can script the answers and see what was asked without a modal box.

#include <QString>

class QWidget;

// The caption of the program's message boxes and questions.
inline const QString ProgramTitle = QStringLiteral("Tarvel");

class Prompter {
public:
    virtual ~Prompter() = default;
    // Modal box with an OK button only.
    virtual void message(QWidget *parent, const QString &text, const QString &title) = 0;
    // Modal OK/Cancel question with an exclamation icon; true for OK.
    virtual bool question(QWidget *parent, const QString &text, const QString &title) = 0;
    // Folder picker; an empty result means cancelled.
    virtual QString pickFolder(QWidget *parent, const QString &title, const QString &startDir) = 0;
    // File-open dialog; an empty result means cancelled.
    virtual QString openFile(QWidget *parent, const QString &title, const QString &filter,
                             const QString &startDir) = 0;
    virtual void beep() = 0;
};
