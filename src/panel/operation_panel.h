#pragma once
// The operation panel: schedule, site, status, data folder and camera
// address, with Start and Stop. It owns the recording state the loop reads.

#include <QWidget>
#include <array>
#include <memory>

struct Station;
class ClockTimer;
class FolderList;
class QCheckBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;

class frmOperation : public QWidget {
    Q_OBJECT
public:
    explicit frmOperation(Station &station, QWidget *parent = nullptr);
    ~frmOperation() override;

    void initOperation();
    void initStatus();
    void writeSetup();
    void NumberOfRec();
    void Command1_Click(); // Start
    void Command2_Click(); // Stop

    // The data folder: the folder list's current path, read afresh by every user.
    QString dataFolder() const;

    // Schedule fields 0..6; there is no field 4.
    std::array<QLineEdit *, 7> Text1{};
    QLineEdit *txt_lat = nullptr;
    QLineEdit *txt_long = nullptr;
    QLineEdit *txt_tz = nullptr;
    QCheckBox *chk_time = nullptr;
    QLineEdit *txtIp = nullptr;
    QLineEdit *txtPort = nullptr;
    std::array<FolderList *, 1> Dir1{};
    std::array<QPushButton *, 1> Command3{};
    std::array<QLabel *, 1> Label9{};
    std::array<QGroupBox *, 2> Frame1{};
    std::array<QGroupBox *, 2> Frame3{};
    QLabel *Label7 = nullptr;  // status line
    QLabel *Label11 = nullptr; // captured-frame count
    QLabel *Label12 = nullptr; // date
    QLabel *Label13 = nullptr; // time of day
    QPushButton *Command1 = nullptr;
    QPushButton *Command2 = nullptr;
    std::unique_ptr<ClockTimer> Timer1;

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    void loadSettings();
    void buildControls();
    void Timer1_Timer();
    void txt_lat_Change();
    void txt_long_Change();
    void txt_tz_Change();
    void chk_time_Click();

    Station &station_;
};
