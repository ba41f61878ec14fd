#pragma once
// What the operator does to the station, without a widget: arm and disarm
// (Start with its schedule checks, Stop), the schedule as typed, loading and
// saving the settings values, the data folder at start, and the one-second
// clock of the serial time-outs. The panel's buttons and fields forward
// here and follow the station state; a station without a screen runs it
// alone. One per station, registered with it for its lifetime.
//
//   start():  1. free space  2. Start off, schedule locked, menus off
//             3. "Start Recording"  4. settings stored as they stand
//             5. schedule checked  6. accepted: armed, standby; rejected:
//             logged, beep, message, idle, "Ready".
//
// Nobody at the station: it does not arm until the camera's address has
// been set in the settings file or on the command line, so a fresh profile
// never fetches from the camera's factory address.

#include "recording/schedule_check.h"

#include <QDateTime>
#include <QObject>
#include <QString>
#include <memory>

struct Station;
class ClockTimer;
class QWidget;

class StationController : public QObject {
    Q_OBJECT
public:
    explicit StationController(Station &station, QObject *parent = nullptr);
    ~StationController() override;

    // --- settings values
    // The settings file into the station: schedule texts, site, display and
    // save values, camera address.
    void loadSettings();
    // The station's values back into the settings file (writeSetup).
    void writeSetup();

    // --- the schedule as typed, fields 0..6 as Text1 (no 4)
    const ScheduleTexts &scheduleTexts() const { return schedule_; }
    void setScheduleText(int field, const QString &text);
    // Checks the schedule and, where it has times, puts them into the
    // recording state, which the frame ledger reads even while idle.
    ScheduleCheckResult takeSchedule();

    // --- site values, as the site fields give them
    void setLatitude(double degrees);
    void setLongitude(double degrees);
    void setTimeZone(qint16 minutes);
    void setAdjTime(bool on);

    // --- arming
    bool start(); // Command1_Click: true when armed
    void stop();  // Command2_Click
    // Whether the station may arm now; when not, the reason is in the state.
    bool mayRecord();

    // --- start-up
    // The panel's set-up without a panel: settings, Start on and Stop off,
    // the data folder and its free space.
    void initOperation();
    // The data folder for this run (--data, else the stored one).
    QString startDataFolder() const;
    // Reports a data folder that is not there at start. Returns true when it
    // stays the data folder (nobody to choose another: the loop tries it
    // again at each shot, and pictures never land elsewhere).
    bool dataFolderMissing(const QString &path);
    // initStatus: the clock on, the status area reset.
    void initStatus();

    // Free space now; under the mark it is logged and the warning raised.
    void showDiskSpace();

    // The one-second clock, on each new second of now(): the serial
    // time-out counter, then ticked().
    void tick();
    bool clockRunning() const;

    // Where the panel's message boxes open.
    void setDialogParent(QWidget *parent) { dialogParent_ = parent; }

signals:
    void scheduleTextChanged(int field, const QString &text);
    void siteChanged();
    void adjTimeChanged(bool on);
    void ticked(const QDateTime &now);

private:
    void armClock(const QDateTime &now);

    Station &station_;
    ScheduleTexts schedule_;
    std::unique_ptr<ClockTimer> timer1_; // the panel clock, every second
    QWidget *dialogParent_ = nullptr;
    bool toldWhatToSet_ = false;
};
