#pragma once
// The main window: an MDI frame holding the latest-picture window, six
// thumbnail windows and the operation panel, with the menus that follow the
// recording state (setMenu). It follows the station state: the menu state,
// the latest picture and its caption, and the thumbnails.

#include "station/station_state.h"

#include <QMainWindow>
#include <QPointer>
#include <array>

struct Station;
class QAction;
class QMdiArea;
class QMdiSubWindow;
class QMenu;
class QTimer;
class frmDocument;
class frmSamneil;
class frmOperation;

class frmMain : public QMainWindow {
    Q_OBJECT
public:
    explicit frmMain(Station &station, QWidget *parent = nullptr);
    ~frmMain() override;

    // 1 recording standby, 2 idle, 3 shooting; any other value changes nothing.
    void setMenu(int state);

    // A close from outside the program (the system stopping it, the desktop
    // session ending): settings and placement saved, no question.
    void closeFromOutside();

    QMdiArea *mdiArea() const { return mdi_; }
    frmDocument *document() const;
    frmSamneil *thumbnail(int slot) const;
    QMdiSubWindow *documentWindow() const;
    QMdiSubWindow *thumbnailWindow(int slot) const;
    QMdiSubWindow *panelWindow() const;

    // Creates the picture windows anew (and the panel once) and places them.
    void buildLayout();

    QMenu *mnuFile = nullptr;
    QAction *mnuFileOpen = nullptr;
    QAction *mnuFileExit = nullptr;
    QMenu *mnuConfig = nullptr;
    QAction *mnuSave = nullptr;
    QAction *mnuTrim = nullptr;
    QAction *mnuOption = nullptr;
    QAction *mnuCOMSelect = nullptr;
    QMenu *mnuMaintenance = nullptr;
    QAction *mnuDPRTimeSetAuto = nullptr;
    QMenu *mnuHelp = nullptr;
    QAction *mnuHelpAbout = nullptr;

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    void buildMenus();
    void followState();
    // The menus as the station state has them.
    void updateMenus();
    void showThumbnails(const std::array<bool, StationState::kThumbnailWindows> &drawn);
    // Keeps the station told how wide the thumbnail windows show pictures.
    void updateThumbnailWidth();
    // Keeps the latest picture no larger than the picture view shows it; a
    // view grown past the kept copy has it read again from its file.
    void followViewSize();
    void refitLatestPicture();
    void mnuFileExit_Click();
    void mnuFileOpen_Click();
    void mnuSave_Click();
    void mnuCOMSelect_Click();
    void mnuOption_Click();
    void mnuDPRTimeSetAuto_Click();
    void mnuHelpAbout_Click();
    void storePlacement();

    Station &station_;
    QMdiArea *mdi_ = nullptr;
    // Picture windows close (and go) with their sub-windows; QPointer keeps
    // the references honest until buildLayout makes new ones.
    QPointer<frmDocument> document_;
    QPointer<QMdiSubWindow> documentWindow_;
    std::array<QPointer<QMdiSubWindow>, 11> thumbnailWindows_{};
    std::array<QPointer<frmSamneil>, 11> thumbnails_{};
    // The current thumbnail windows as plain pointers, and the widths of
    // their picture areas.
    std::array<const QObject *, 11> pictureWindows_{};
    std::array<int, 11> pictureWidths_{};
    QPointer<QMdiSubWindow> panelWindow_;
    bool outsideClose_ = false;
    // Once a resize pauses, so that a drag decodes the file once.
    QTimer *refit_ = nullptr;
};
