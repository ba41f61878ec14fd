#pragma once
// The first window: counts down about ten seconds, then starts the station
// in automatic recording mode unless the user cancels or ends the program.

#include <QWidget>
#include <functional>
#include <memory>

struct Station;
class ClockTimer;
class QLabel;
class QProgressBar;
class QPushButton;

class Frm_AutoStart : public QWidget {
    Q_OBJECT
public:
    enum class Outcome { AutoStart, ManualStart, End };

    // `finished` runs once, after the window has closed.
    Frm_AutoStart(Station &station, std::function<void(Outcome)> finished,
                  QWidget *parent = nullptr);
    ~Frm_AutoStart() override;

    QLabel *Label1 = nullptr;
    QLabel *Label2 = nullptr;
    QProgressBar *PBar1 = nullptr;
    QPushButton *Command1 = nullptr; // Cancel
    QPushButton *Command2 = nullptr; // End
    std::unique_ptr<ClockTimer> Timer1;
    qint16 tickCount() const { return tickCount_; }

private:
    void Timer1_Timer();
    void Command1_Click();
    void Command2_Click();
    void finish(Outcome outcome);

    Station &station_;
    std::function<void(Outcome)> finished_;
    qint16 tickCount_ = 0;
};
