/*
 * Builds the countdown window and reports one of three outcomes through finished_. Timer ticks
 * drive the bar; the last tick or a button click stops the timer, closes the window and calls
 * finish() as its final step. Only the countdown's end writes the mode keys and sets the recording
 * state, and it does so before the callback runs.
 */
#include "shell/auto_start_window.h"

#include "settings/setting_keys.h"
#include "settings/settings_store.h"
#include "station/clock.h"
#include "station/station.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

Frm_AutoStart::Frm_AutoStart(Station &station, std::function<void(Outcome)> finished,
                             QWidget *parent)
    : QWidget(parent), station_(station), finished_(std::move(finished))
{
    setObjectName(QStringLiteral("Frm_AutoStart"));
    setWindowTitle(QStringLiteral("Orvane  - Auto Start -"));
    Label1 = new QLabel(QStringLiteral("It starts automatically after about 10 seconds."), this);
    Label1->setObjectName(QStringLiteral("Label1"));
    Label2 =
        new QLabel(QStringLiteral("/_/_/ Cautions /_/_/ Start in automatic recording mode."), this);
    Label2->setObjectName(QStringLiteral("Label2"));
    PBar1 = new QProgressBar(this);
    PBar1->setObjectName(QStringLiteral("PBar1"));
    PBar1->setRange(0, 100);
    PBar1->setValue(0);
    PBar1->setTextVisible(false);
    Command1 = new QPushButton(QStringLiteral("Cancel"), this);
    Command1->setObjectName(QStringLiteral("Command1"));
    Command2 = new QPushButton(QStringLiteral("End"), this);
    Command2->setObjectName(QStringLiteral("Command2"));

    auto *layout = new QVBoxLayout(this);
    layout->addWidget(Label1);
    layout->addWidget(Label2);
    layout->addWidget(PBar1);
    auto *buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(Command1);
    buttons->addWidget(Command2);
    layout->addLayout(buttons);

    connect(Command1, &QPushButton::clicked, this, [this] { Command1_Click(); });
    connect(Command2, &QPushButton::clicked, this, [this] { Command2_Click(); });

    Timer1 = station_.clock.createTimer(this);
    connect(Timer1.get(), &ClockTimer::timeout, this, [this] { Timer1_Timer(); });
    tickCount_ = 0;
    // The 99 ticks that Timer1_Timer() waits for take 99 x 105 ms, about 10.4 s.
    Timer1->start(105);
}

// Defined here because the unique_ptr needs the complete ClockTimer to delete it, and the header
// only declares that class.
Frm_AutoStart::~Frm_AutoStart() = default;

void Frm_AutoStart::Timer1_Timer()
{
    ++tickCount_;
    PBar1->setValue(100 - tickCount_);
    // First true at tick 99, when the bar has gone from 99 at the first tick down to 1.
    if (tickCount_ > 98) {
        Timer1->stop();
        close();
        station_.settings.write(keys::ModeAuto, QStringLiteral("True"));
        station_.settings.write(keys::ModeMan, QStringLiteral("False"));
        station_.settings.sync();
        station_.state.setRecording(true);
        finish(Outcome::AutoStart);
    }
}

void Frm_AutoStart::Command1_Click()
{
    Timer1->stop();
    close();
    finish(Outcome::ManualStart);
}

void Frm_AutoStart::Command2_Click()
{
    Timer1->stop();
    close();
    finish(Outcome::End);
}

// Emptying finished_ before the call makes a second finish() do nothing. The function object lives
// on in f, so it stays valid even if the callback destroys this window; nothing here touches a
// member after the call.
void Frm_AutoStart::finish(Outcome outcome)
{
    if (auto f = std::exchange(finished_, nullptr))
        f(outcome);
}
