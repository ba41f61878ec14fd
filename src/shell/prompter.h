#pragma once
// The prompts of the real program: message boxes, the folder picker, the
// file-open dialog and the system's beep.

#include "station/prompter.h"
#include "station/unattended_prompter.h"

class QtPrompter final : public Prompter {
public:
    void message(QWidget *parent, const QString &text, const QString &title) override;
    bool question(QWidget *parent, const QString &text, const QString &title) override;
    QString pickFolder(QWidget *parent, const QString &title, const QString &startDir) override;
    QString openFile(QWidget *parent, const QString &title, const QString &filter,
                     const QString &startDir) override;
    void beep() override;
};
