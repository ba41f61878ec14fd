#pragma once

#include "station/prompter.h"

#include <QString>
#include <functional>

// A station that nobody watches: on the offscreen platform, or started with
// --unattended. A modal box there would hold the station for ever.
bool runsUnattended(const QString &platformName, bool unattendedFlag);

// Answers every prompt with its default (OK, or Cancel for the pickers) and
// logs what was asked and the answer, so the station goes on by itself.
class UnattendedPrompter final : public Prompter {
public:
    using Log = std::function<void(const QString &)>;
    explicit UnattendedPrompter(Log log = {}) : log_(std::move(log)) {}
    // The station's log exists only after the station that takes this prompter.
    void setLog(Log log) { log_ = std::move(log); }

    void message(QWidget *parent, const QString &text, const QString &title) override;
    bool question(QWidget *parent, const QString &text, const QString &title) override;
    QString pickFolder(QWidget *parent, const QString &title, const QString &startDir) override;
    QString openFile(QWidget *parent, const QString &title, const QString &filter,
                     const QString &startDir) override;
    void beep() override {}

private:
    void answered(const QString &asked, const QString &answer);
    Log log_;
};
