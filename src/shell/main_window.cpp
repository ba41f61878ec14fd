/*
 * Builds the station's main window: menus, an MDI area with the latest picture, six thumbnails and
 * the operation panel, and the way the program ends. Data flows one way: signals of the station
 * state set the menus, captions and pictures, while the windows report back the size of the
 * picture view and the widest thumbnail. Sizes are laid out in twips and turned into pixels as
 * each window is placed. The constructor's order matters: menus and geometry first, then the refit
 * timer, the child windows and the state signals. Closing runs through closeEvent, which saves,
 * asks or refuses, closes the children and ends the event loop.
 */
#include "shell/main_window.h"

#include "camera/page_loader.h"
#include "panel/about_box.h"
#include "panel/clock_calibration.h"
#include "panel/com_port_dialog.h"
#include "panel/device_settings_dialog.h"
#include "panel/operation_panel.h"
#include "panel/save_dialog.h"
#include "settings/setting_keys.h"
#include "settings/settings_store.h"
#include "shell/document_window.h"
#include "shell/thumbnail_window.h"
#include "shell/twips.h"
#include "station/clock.h"
#include "station/prompter.h"
#include "station/station.h"
#include "store/imaging.h"
#include "store/picture_display.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QLabel>
#include <QLayout>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMenuBar>
#include <QTimer>

namespace {
// The MDI area wraps the content in a sub-window and takes ownership of it. Closing the sub-window
// deletes both, so callers must be ready for their pointers to these windows to become null.
QMdiSubWindow *addChild(QMdiArea *mdi, QWidget *content, const QString &caption)
{
    QMdiSubWindow *sub = mdi->addSubWindow(content);
    sub->setWindowTitle(caption);
    sub->setAttribute(Qt::WA_DeleteOnClose);
    return sub;
}
} // namespace

frmMain::frmMain(Station &station, QWidget *parent) : QMainWindow(parent), station_(station)
{
    setObjectName(QStringLiteral("frmMain"));
    setWindowTitle(QStringLiteral("Velmora (Ver4.11)"));
    mdi_ = new QMdiArea(this);
    mdi_->setObjectName(QStringLiteral("mdiArea"));
    setCentralWidget(mdi_);
    buildMenus();

    // Load: the window always opens at the same place and size; the stored
    // placement is written on close but never read.
    setGeometry(0, 0, twipsToPx(15360, this), twipsToPx(11200, this));
    // Without this the central widget would not have its real size yet, as the window has not been
    // shown, and buildLayout divides up exactly that size. The menu bar already exists, so its
    // height is taken into account.
    if (layout())
        layout()->activate();
    // Must exist before buildLayout: placing the document window can resize the picture view, and
    // followViewSize may then start this timer. Each start() begins the 200 ms again, so dragging
    // a window edge leads to one decode after the last resize, not one per step.
    refit_ = new QTimer(this);
    refit_->setSingleShot(true);
    refit_->setInterval(200);
    connect(refit_, &QTimer::timeout, this, &frmMain::refitLatestPicture);
    buildLayout();
    followState();

    // The desktop session ending stops the station like any outside close.
    connect(qApp, &QGuiApplication::commitDataRequest, this, [this] { closeFromOutside(); });
}

frmMain::~frmMain()
{
    // The picture windows, earlier layouts' too, go after the members that
    // keep track of them.
    for (frmSamneil *t : findChildren<frmSamneil *>())
        disconnect(t, nullptr, this, nullptr);
    // viewResized is a plain std::function holding this window's pointer, not a connection, so Qt
    // does not drop it and it has to be emptied by hand. The base class deletes the child widgets
    // later, when these members are already gone.
    for (frmDocument *d : findChildren<frmDocument *>())
        d->viewResized = nullptr;
}

// Connects the station state to the windows. The handlers look up the windows at each signal
// instead of capturing them, because a window can be closed or replaced by a later buildLayout
// while the connections stay.
void frmMain::followState()
{
    const StationState &state = station_.state;
    connect(&state, &StationState::controlsChanged, this, &frmMain::updateMenus);
    connect(&state, &StationState::latestCaptionChanged, this, [this](const QString &caption) {
        if (documentWindow_)
            documentWindow_->setWindowTitle(caption);
    });
    connect(&state, &StationState::latestPictureChanged, this, [this] {
        if (!document_)
            return;
        document_->applyDisplayOptions();
        document_->setPicture(station_.state.latestPicture());
    });
    connect(&state, &StationState::thumbnailsChanged, this,
            [this](const std::array<bool, StationState::kThumbnailWindows> &drawn) {
                showThumbnails(drawn);
            });
    // The signal reports changes, so the state as it stands now has to be fetched once.
    updateMenus();
}

void frmMain::updateMenus()
{
    setMenu(int(station_.state.controls().menu));
}

// Redraws the slots flagged in drawn and leaves the others as they are. A slot whose window has
// been closed is skipped; its picture stays in the state.
void frmMain::showThumbnails(const std::array<bool, StationState::kThumbnailWindows> &drawn)
{
    const StationState::Thumbnails &shown = station_.state.thumbnails();
    for (int i = 0; i < StationState::kThumbnailWindows; ++i) {
        frmSamneil *window = drawn[size_t(i)] ? thumbnail(i) : nullptr;
        if (!window)
            continue;
        const ThumbnailShown &t = shown[size_t(i)];
        window->setCaption(t.caption);
        window->setPicture(t.picture);
        if (t.missing)
            window->Label1->clear();
    }
}

void frmMain::updateThumbnailWidth()
{
    // The widest picture area among the thumbnail windows.
    station_.thumbnailWidth = *std::max_element(pictureWidths_.begin(), pictureWidths_.end());
}

// Runs at each resize of the picture view. The state is told the new bound first; if its copy of
// the picture is too small for the view, the refit timer is started.
void frmMain::followViewSize()
{
    if (!document_)
        return;
    const QSize view = document_->LEAD1->size();
    station_.state.setLatestPictureBound(view);
    if (station_.state.latestPictureNeedsMore(view))
        refit_->start();
}

void frmMain::refitLatestPicture()
{
    StationState &state = station_.state;
    // Asked again because 200 ms have passed: the window may have been closed, or shrunk so that
    // the present copy is enough.
    if (!document_ || !state.latestPictureNeedsMore(document_->LEAD1->size()))
        return;
    // Until then the view scales up the copy it has.
    const QString file = state.latestPictureFile();
    if (file.isEmpty())
        return;
    // A file that no longer decodes leaves the present copy on show.
    if (const std::optional<QImage> full = imaging::decodeJpegFile(file))
        state.showLatestPicture(*full, file);
}

void frmMain::buildMenus()
{
    auto item = [this](QMenu *menu, const char *name, const QString &caption) {
        QAction *a = menu->addAction(caption);
        a->setObjectName(QString::fromLatin1(name));
        return a;
    };
    auto menu = [this](const char *name, const QString &caption) {
        QMenu *m = menuBar()->addMenu(caption);
        m->setObjectName(QString::fromLatin1(name));
        // The menu's action carries the same name as the menu, so that either can be found by it.
        m->menuAction()->setObjectName(QString::fromLatin1(name));
        return m;
    };

    mnuFile = menu("mnuFile", QStringLiteral("ファイル(&F)"));
    mnuFileOpen = item(mnuFile, "mnuFileOpen", QStringLiteral("画像ファイル開く(&D)"));
    mnuFileExit = item(mnuFile, "mnuFileExit", QStringLiteral("プログラム終了(&X)"));

    mnuConfig = menu("mnuConfig", QStringLiteral("設定(&C)"));
    mnuSave = item(mnuConfig, "mnuSave", QStringLiteral("表示・保存設定(&S)"));
    mnuTrim = item(mnuConfig, "mnuTrim", QStringLiteral("トリミング　(&T)"));
    mnuOption = item(mnuConfig, "mnuOption", QStringLiteral("遮蔽装置設定(&U)"));
    mnuCOMSelect = item(mnuConfig, "mnuCOMSelect", QStringLiteral("制御用通信ポート(&C)"));

    mnuMaintenance = menu("mnuMaintenance", QStringLiteral("メンテナンス(&M)"));
    mnuDPRTimeSetAuto =
        item(mnuMaintenance, "mnuDPRTimeSetAuto", QStringLiteral("時刻校正実行(Auto)(&A)"));

    mnuHelp = menu("mnuHelp", QStringLiteral("ヘルプ(&H)"));
    mnuHelpAbout = item(mnuHelp, "mnuHelpAbout", QStringLiteral("About...(&A)"));

    // Defined unavailable: shown greyed, and nothing switches them on.
    mnuTrim->setEnabled(false);
    mnuOption->setEnabled(false);
    mnuDPRTimeSetAuto->setEnabled(false);

    connect(mnuFileExit, &QAction::triggered, this, [this] { mnuFileExit_Click(); });
    connect(mnuFileOpen, &QAction::triggered, this, [this] { mnuFileOpen_Click(); });
    connect(mnuSave, &QAction::triggered, this, [this] { mnuSave_Click(); });
    connect(mnuHelpAbout, &QAction::triggered, this, [this] { mnuHelpAbout_Click(); });
    connect(mnuCOMSelect, &QAction::triggered, this, [this] { mnuCOMSelect_Click(); });
    // Unavailable as defined; their commands are there for when they are not.
    connect(mnuOption, &QAction::triggered, this, [this] { mnuOption_Click(); });
    connect(mnuDPRTimeSetAuto, &QAction::triggered, this, [this] { mnuDPRTimeSetAuto_Click(); });
}

// Applies one of three menu states. In 2 (idle) the commands handled here are on. In 1 the File
// menu still opens but its entries are off; in 3 the File menu itself is off too. Any other number
// leaves the menus as they were. closeEvent reads the enabled state of mnuFileExit, so a change
// here also changes how the window closes.
void frmMain::setMenu(int state)
{
    if (state < 1 || state > 3)
        return;
    const bool idle = state == 2;
    mnuFile->menuAction()->setEnabled(state != 3);
    mnuFileOpen->setEnabled(idle);
    mnuFileExit->setEnabled(idle);
    mnuConfig->menuAction()->setEnabled(idle);
    mnuCOMSelect->setEnabled(idle);
    if (state == 3) {
        // Switched off while shooting, and not switched on again by 1 or 2.
        mnuMaintenance->menuAction()->setEnabled(false);
        mnuDPRTimeSetAuto->setEnabled(false);
    }
    mnuHelp->menuAction()->setEnabled(idle);
    mnuHelpAbout->setEnabled(idle);
}

frmDocument *frmMain::document() const
{
    return document_;
}
QMdiSubWindow *frmMain::documentWindow() const
{
    return documentWindow_;
}
QMdiSubWindow *frmMain::panelWindow() const
{
    return panelWindow_;
}

// Null for a slot outside 0 to 10, for one that buildLayout does not fill (it fills 0 to 5), and
// after the window has been closed.
frmSamneil *frmMain::thumbnail(int slot) const
{
    return slot >= 0 && slot < 11 ? thumbnails_[static_cast<size_t>(slot)] : nullptr;
}

QMdiSubWindow *frmMain::thumbnailWindow(int slot) const
{
    return slot >= 0 && slot < 11 ? thumbnailWindows_[static_cast<size_t>(slot)] : nullptr;
}

// Places the document at the top left, the thumbnails in two columns to its right and the panel
// below. It runs from the constructor and again from mnuFileOpen_Click when no child window is
// visible, so it must cope with windows left from an earlier run.
void frmMain::buildLayout()
{
    // Qt hides a shown window when its flags change. The first run comes before the window is
    // shown, and a later one adds the same hints again, which changes nothing.
    setWindowFlags(windowFlags() | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowMinMaxButtonsHint);

    const QSize client = mdi_->size();
    const double clientW = pxToTwips(client.width(), this);
    const double clientH = pxToTwips(client.height(), this);

    document_ = new frmDocument;
    document_->viewResized = [this] { followViewSize(); };
    documentWindow_ = addChild(mdi_, document_, QStringLiteral("最新画像"));
    documentWindow_->setGeometry(0, 0, twipsToPx(9600, this), twipsToPx(7200, this));
    documentWindow_->show();
    const double docLeft = 0, docTop = 0, docW = 9600, docH = 7200;

    const double thumbW = (clientW - docW) / 2;
    const double thumbH = docH / 3;
    double left[6], top[6];
    // Even slots start the left column, odd ones stand beside them, and each pair sits one height
    // below the last. With a client width of 15360 twips, thumbW is (15360 - 9600) / 2 = 2880 and
    // thumbH is 2400, so slot 3 lies at left 9600 + 2880 = 12480 and top 2400.
    for (int i = 0; i < 6; ++i) {
        left[i] = (i % 2 == 0) ? docLeft + docW : left[i - 1] + thumbW;
        top[i] = (i < 2) ? 0 : top[i - 2] + thumbH;
    }
    for (int i = 0; i < 6; ++i) {
        auto *t = new frmSamneil;
        t->setObjectName(QStringLiteral("frmSamneil(%1)").arg(i));
        // Serves as the identity of the slot's present window. A thumbnail of an earlier layout
        // may still be alive; its signals no longer match pictureWindows_ and are ignored, so it
        // cannot overwrite the new window's width.
        const QObject *window = t;
        pictureWidths_[size_t(i)] = 0;
        connect(t, &frmSamneil::resized, this, [this, i, t, window] {
            if (pictureWindows_[size_t(i)] == window) {
                pictureWidths_[size_t(i)] = t->Image1->width();
                updateThumbnailWidth();
            }
        });
        connect(t, &QObject::destroyed, this, [this, i](QObject *going) {
            // Its QPointer may not have let go yet: compare the plain pointer.
            if (pictureWindows_[size_t(i)] == going) {
                pictureWindows_[size_t(i)] = nullptr;
                // A closed window must not hold up the maximum: if widths are 300 and 310 and the
                // wider one goes, thumbnailWidth falls to 300, and to 0 once all are gone.
                pictureWidths_[size_t(i)] = 0;
                updateThumbnailWidth();
            }
        });
        // Set before the window is added and shown, so that resizes during placement already
        // count.
        pictureWindows_[size_t(i)] = window;
        QMdiSubWindow *sub = addChild(mdi_, t, QStringLiteral(" %1/").arg(i + 1));
        sub->setGeometry(twipsToPx(left[i], this), twipsToPx(top[i], this), twipsToPx(thumbW, this),
                         twipsToPx(thumbH, this));
        sub->show();
        thumbnails_[static_cast<size_t>(i)] = t;
        thumbnailWindows_[static_cast<size_t>(i)] = sub;
    }

    // The panel is created when the station has none; otherwise a repeated layout places and shows
    // the present one again, with its state intact.
    if (!station_.panel) {
        auto *panel = new frmOperation(station_);
        station_.panel = panel;
        panelWindow_ = mdi_->addSubWindow(panel);
        panelWindow_->setWindowTitle(panel->windowTitle());
    }
    // The panel gets the strip below the document: with a client height of 11200 twips it is 11200
    // - 7200 = 4000 high.
    panelWindow_->setGeometry(0, twipsToPx(docTop + docH, this), twipsToPx(clientW - 50, this),
                              twipsToPx(clientH - docH, this));
    panelWindow_->show();
    for (int i = 0; i < 6; ++i)
        pictureWidths_[size_t(i)] = thumbnails_[size_t(i)]->Image1->width();
    updateThumbnailWidth();
}

void frmMain::mnuFileExit_Click()
{
    if (station_.panel)
        station_.panel->writeSetup();
    close();
}

void frmMain::mnuFileOpen_Click()
{
    // With no child window left to show a picture, the layout is built again before a file is
    // opened.
    const QList<QMdiSubWindow *> children = mdi_->subWindowList();
    if (!mdi_->activeSubWindow() && std::none_of(children.begin(), children.end(),
                                                 [](QMdiSubWindow *w) { return w->isVisible(); }))
        buildLayout();
    openPictureFile(station_, this);
}

void frmMain::mnuSave_Click()
{
    // Built afresh for every opening; closing it unloads it.
    FrmSave dialog(station_.values, this);
    dialog.exec();
}

void frmMain::mnuCOMSelect_Click()
{
    FrmComPort dialog(station_, this);
    dialog.exec();
}

void frmMain::mnuOption_Click()
{
    frmOption dialog(station_, this);
    dialog.exec();
}

void frmMain::mnuDPRTimeSetAuto_Click()
{
    // wbSystemTm: the window's own page loader for the camera's clock and
    // recording requests.
    PageLoader wbSystemTm;
    // The callbacks hold wbSystemTm by reference; it is declared first and so outlives the dialog.
    // The base address is asked for at each call, and is empty without a panel.
    FrmDPRTimeAuto window(
        station_, [this] { return station_.panel ? station_.panel->baseUrl() : QString(); },
        [&wbSystemTm](const QString &url) { wbSystemTm.load(url); }, this);
    window.exec();
}

void frmMain::mnuHelpAbout_Click()
{
    frmAbout box(station_.prompter, this);
    box.exec();
}

// Closes without the question or the refusal while recording. close() delivers closeEvent before
// it returns, so the flag covers exactly this one close.
void frmMain::closeFromOutside()
{
    outsideClose_ = true;
    close();
    outsideClose_ = false;
}

void frmMain::closeEvent(QCloseEvent *event)
{
    // Saved before any question, so a refused close keeps them too.
    if (station_.panel)
        station_.panel->writeSetup();

    if (!outsideClose_) {
        // The Exit entry being enabled stands for idle: the operator is asked. Otherwise a close
        // from the window system is refused with a beep, while one made by the program's own
        // close() goes through unasked.
        if (mnuFileExit->isEnabled()) {
            if (!station_.prompter.question(this, QStringLiteral("Program End ? "), ProgramTitle)) {
                event->ignore();
                return;
            }
        } else if (event->spontaneous()) {
            // While recording, the close button is refused.
            station_.prompter.beep();
            event->ignore();
            return;
        }
    }

    // Children close first, each with its own handling (the panel saves).
    mdi_->closeAllSubWindows();
    if (station_.panel)
        station_.panel->close();
    storePlacement();
    event->accept();
    // Set before the clock is woken, so that code resuming from a wait finds the station already
    // ending.
    station_.ending = true;
    station_.clock.wake();
    QCoreApplication::exit(0);
}

void frmMain::storePlacement()
{
    // A minimized window has no useful placement, so the stored values stay as they were.
    if (isMinimized())
        return;
    const QRect g = frameGeometry();
    auto text = [this](int px) {
        // Up to seven significant digits, as a single-precision number: at 15 twips to a pixel,
        // 1024 pixels are stored as "15360".
        return QString::number(static_cast<float>(pxToTwips(px, this)), 'g', 7);
    };
    station_.settings.write(keys::Settings, QStringLiteral("MainLeft"), text(g.x()));
    station_.settings.write(keys::Settings, QStringLiteral("MainTop"), text(g.y()));
    station_.settings.write(keys::Settings, QStringLiteral("MainWidth"), text(g.width()));
    station_.settings.write(keys::Settings, QStringLiteral("MainHeight"), text(g.height()));
    station_.settings.sync();
}
