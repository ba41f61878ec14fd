#pragma once
// The operation panel: schedule, site, status, data folder and camera
// address, with Start and Stop. Its buttons and fields forward to the
// station's controller, which arms and disarms, loads and saves the
// settings and runs the one-second clock; while armed the schedule, the
// data folder and the camera frame are locked. The status line, the frame
// count, the free space and the enabled states follow the station state;
// the address and the data folder are kept in it.

#include "camera/file_sync.h"
#include "recording/schedule_check.h"

#include <QPointer>
#include <QWidget>
#include <array>
#include <memory>

struct Station;
class StationController;
class PageLoader;
class RecorderDownload;
class FolderList;
class Frm_massege;
class QCheckBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class UpDown;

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
    // Checks the typed schedule and, where it has times, puts them into the
    // recording state, which the frame ledger reads even while idle.
    ScheduleCheckResult takeSchedule();

    // The data folder: the folder list's current path, read afresh by every
    // user; unattended, the folder that was missing at start until another
    // one is chosen.
    QString dataFolder() const;
    void Command3_Click(); // "Browse..."
    void showDiskSpace();
    // The low-space warning, once it has been shown.
    Frm_massege *warningWindow() const;

    // Schedule fields 0..6 and their up-downs; there is no index 4.
    std::array<QLineEdit *, 7> Text1{};
    std::array<UpDown *, 7> UpDown1{};
    // Headings and colons of the schedule (0-3, 5, 6) and the site captions (7-9).
    std::array<QLabel *, 10> Label1{};
    std::array<QLabel *, 3> Label6{}; // 0 "現在時刻", 2 "取込フレーム数"
    QLabel *Picture1 = nullptr;
    QLabel *Picture2 = nullptr;
    QCheckBox *chk_auto = nullptr;
    QCheckBox *chk_time = nullptr;
    QCheckBox *chkLive = nullptr;
    QLineEdit *txt_lat = nullptr;
    QLineEdit *txt_long = nullptr;
    QLineEdit *txt_tz = nullptr;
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

    // Camera frame: the address and the camera's own buttons.
    QLineEdit *txtIp = nullptr;
    QLineEdit *txtPort = nullptr;
    QPushButton *Command5 = nullptr; // "Rec", hidden
    QPushButton *Command7 = nullptr; // camera "Stop", hidden
    QPushButton *Command8 = nullptr; // "Live", hidden
    QPushButton *Command4 = nullptr; // "Test(DL)", disabled
    QLabel *lbl_dlcnt = nullptr;     // pictures fetched by a download run
    // Page loaders: the camera's recording switch, and one that is only
    // ever given a blank page.
    PageLoader *WebBrowserTst = nullptr;
    PageLoader *WbBrowser2 = nullptr;

    // Recorded-picture download: WbBrowser1 carries its searches. Command4
    // stays disabled; the run is reached through Test_DL.
    PageLoader *WbBrowser1 = nullptr;
    RecorderDownload *downloadRun = nullptr;
    void Test_DL();
    bool Sync_file(const QString &name);
    file_sync::FileSearch SchFile(const QString &path);
    file_sync::SyncTimer syncTimer; // Tim_sync, its tick count and flag; left off

    // "http://" + txtIp + ":" + txtPort, read afresh for every request.
    QString baseUrl() const;
    // The camera's current picture into full.jpg in the program's folder.
    bool fetchLivePicture();
    QString livePicturePath() const;

    // Shows the site values in their fields (through their change handling),
    // after the shading-device dialog has written them.
    void showSite();

    // The camera's buttons (hidden as defined): recording on and off, and the
    // current picture shown without filing it.
    void Command5_Click();
    void Command7_Click();
    void Command8_Click();

    void Text1_Change(int index);
    void Text1_LostFocus(int index);

protected:
    void closeEvent(QCloseEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void loadSettings();
    void buildControls();
    QGroupBox *buildScheduleFrame();
    QGroupBox *buildStatusFrame();
    QGroupBox *buildFolderFrame();
    QGroupBox *buildCameraFrame();
    void setUpUpDowns();
    void syncUpDown(int index);
    void setUpDataFolder();
    void showLowSpaceWarning();
    void followState();
    // Start, Stop and the schedule lock as the station state has them.
    void updateControls();
    void txt_lat_Change();
    void txt_long_Change();
    void txt_tz_Change();
    void chk_time_Click();
    void Dir1_Change();
    void Command4_Click();
    void setUpDownloadRun();

    Station &station_;
    StationController &controller_;
    QPointer<Frm_massege> warning_;
    // Unattended, a data folder missing at start stays the data folder, so
    // pictures never land in the working folder.
    bool keepMissingDataFolder_ = false;
    QString missingDataFolder_;
};
