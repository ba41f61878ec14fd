// The main window: menus and their states, the layout, closing.

#include "app/system_signals.h"
#include "panel/operation_panel.h"
#include "recording/recording_loop.h"
#include "settings/setting_keys.h"
#include "shell/document_window.h"
#include "shell/main_window.h"
#include "shell/twips.h"
#include "test_station.h"

#include <QAction>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QWindow>
#include <csignal>
#include <gtest/gtest.h>

namespace {

// Booleans of the items setMenu drives, in the order of its table.
std::vector<bool> menuStatesOf(const frmMain &w)
{
    // The order matters: SetMenuFollowsItsTable compares this vector by position with the columns
    // of its own table, so an item added or moved here must move there too. A menu's own state is
    // read from its menuAction(), the entry in the menu bar. Save, Trim and Option are left out
    // because setMenu does not drive them.
    return {w.mnuFile->menuAction()->isEnabled(), w.mnuFileOpen->isEnabled(),
            w.mnuFileExit->isEnabled(),           w.mnuConfig->menuAction()->isEnabled(),
            w.mnuCOMSelect->isEnabled(),          w.mnuMaintenance->menuAction()->isEnabled(),
            w.mnuDPRTimeSetAuto->isEnabled(),     w.mnuHelp->menuAction()->isEnabled(),
            w.mnuHelpAbout->isEnabled()};
}

struct MainWindowTest : ::testing::Test {
    // The window must be shown before a test runs: pressCloseButton needs windowHandle(), which is
    // null until the native window exists, and several tests check isVisible().
    MainWindowTest() : window(*t.station) { window.show(); }
    // hide() sends no close event, so tearing down a test neither asks the question nor saves
    // settings.
    ~MainWindowTest() override { window.hide(); }

    std::vector<bool> menuStates() const { return menuStatesOf(window); }
    // What the window system delivers for the title bar's close button.
    void pressCloseButton()
    {
        // The event goes to the QWindow instead of calling close() on the widget, so it enters by
        // the native window as a click on the title bar does. sendEvent returns only after it has
        // been handled, so a test can check the outcome at once.
        QCloseEvent ev;
        QCoreApplication::sendEvent(window.windowHandle(), &ev);
    }

    // Declared before the window, so the station is built first and destroyed last; the window is
    // constructed from a reference to it.
    TestStation t;
    frmMain window;
};

TEST_F(MainWindowTest, MenusHaveTheirCaptionsAndThreeAreUnavailable)
{
    EXPECT_EQ(window.windowTitle(), "Velmora (Ver4.11)");
    // Titles belong to the menus and texts to their actions, hence the two getters. The pairs are
    // compared exactly, so the full-width space in the Trim caption and the "&" accelerators
    // count.
    const std::pair<QString, QString> captions[] = {
        {window.mnuFile->title(), "ファイル(&F)"},
        {window.mnuFileOpen->text(), "画像ファイル開く(&D)"},
        {window.mnuFileExit->text(), "プログラム終了(&X)"},
        {window.mnuConfig->title(), "設定(&C)"},
        {window.mnuSave->text(), "表示・保存設定(&S)"},
        {window.mnuTrim->text(), "トリミング　(&T)"},
        {window.mnuOption->text(), "遮蔽装置設定(&U)"},
        {window.mnuCOMSelect->text(), "制御用通信ポート(&C)"},
        {window.mnuMaintenance->title(), "メンテナンス(&M)"},
        {window.mnuDPRTimeSetAuto->text(), "時刻校正実行(Auto)(&A)"},
        {window.mnuHelp->title(), "ヘルプ(&H)"},
        {window.mnuHelpAbout->text(), "About...(&A)"},
    };
    for (const auto &[actual, expected] : captions)
        EXPECT_EQ(actual, expected);
    // The size is asserted first because bar[3] below would be out of range on a shorter menu bar.
    const QList<QAction *> bar = window.menuBar()->actions();
    ASSERT_EQ(bar.size(), 4);
    EXPECT_EQ(bar[0], window.mnuFile->menuAction());
    EXPECT_EQ(bar[3], window.mnuHelp->menuAction());
    EXPECT_FALSE(window.mnuTrim->isEnabled());
    EXPECT_FALSE(window.mnuOption->isEnabled());
    EXPECT_FALSE(window.mnuDPRTimeSetAuto->isEnabled());
}

TEST_F(MainWindowTest, SetMenuFollowsItsTable)
{
    // State 2 turns on all the listed items but mnuDPRTimeSetAuto, which is off in all three rows.
    // State 3 turns everything listed off, and state 1 leaves only the File and Maintenance titles
    // on.
    const struct {
        int state;
        std::vector<bool> expected;
    } cases[] = {
        // File Open Exit Config COM Maint DPR Help About
        {1, {true, false, false, false, false, true, false, false, false}},
        {2, {true, true, true, true, true, true, false, true, true}},
        {3, {false, false, false, false, false, false, false, false, false}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.state);
        // Each row needs a window of its own because setMenu does not write every item in every
        // state. Row 1 expects Maintenance on, which holds only on a fresh window: after state 3
        // the same call leaves it off, as MaintenanceStaysOffAfterAShot shows.
        TestStation other;
        frmMain fresh(*other.station);
        fresh.setMenu(c.state);
        const std::vector<bool> got = menuStatesOf(fresh);
        EXPECT_EQ(got, c.expected);
        // The items reached only through the settings menu are never touched.
        EXPECT_TRUE(fresh.mnuSave->isEnabled());
        EXPECT_FALSE(fresh.mnuTrim->isEnabled());
        EXPECT_FALSE(fresh.mnuOption->isEnabled());
    }
}

// State 1 is the starting point because it leaves some items on and others off, so an unknown
// number that enabled or disabled the lot would show up. The numbers tried lie on both sides of
// the valid 1 to 3.
TEST_F(MainWindowTest, UnknownStateChangesNothing)
{
    window.setMenu(1);
    const std::vector<bool> before = menuStates();
    for (int state : {0, 4, -1, 32767})
        window.setMenu(state);
    EXPECT_EQ(menuStates(), before);
}

// Only state 3 writes the Maintenance item, and it turns it off; states 1 and 2 leave it as they
// find it. Help, checked last, does come back with state 2, which shows that the call took effect.
TEST_F(MainWindowTest, MaintenanceStaysOffAfterAShot)
{
    window.setMenu(3);
    window.setMenu(1);
    EXPECT_FALSE(window.mnuMaintenance->menuAction()->isEnabled());
    window.setMenu(2);
    EXPECT_FALSE(window.mnuMaintenance->menuAction()->isEnabled());
    EXPECT_TRUE(window.mnuHelp->menuAction()->isEnabled());
}

TEST_F(MainWindowTest, LayoutForAKnownClientSize)
{
    // Make the MDI client area 1040 x 720 pixels (15600 x 10800 twips at 96 dpi).
    ASSERT_EQ(window.logicalDpiX(), 96);
    // The menu bar takes its height from the window, so it is added to get exactly 720 pixels of
    // MDI area below it.
    const int menuH = window.menuBar()->sizeHint().height();
    window.resize(1040, 720 + menuH);
    // Applies the resize at once; otherwise the MDI area would keep its old size until the event
    // loop ran.
    window.layout()->activate();
    ASSERT_EQ(window.mdiArea()->size(), QSize(1040, 720));
    // The children are placed from the client size at the time of the call, so the layout is built
    // again after the resize.
    window.buildLayout();

    // At 96 dpi a pixel is 1440 / 96 = 15 twips, so the picture's 640 x 480 pixels are 9600 x 7200
    // twips, the figures used for the thumbnails below.
    EXPECT_EQ(window.documentWindow()->geometry(), QRect(0, 0, 640, 480));
    EXPECT_EQ(window.documentWindow()->windowTitle(), "最新画像");
    // (15600 - 9600) / 2 = 3000 twips wide, 7200 / 3 = 2400 high.
    const QRect expected[6] = {{640, 0, 200, 160},   {840, 0, 200, 160},   {640, 160, 200, 160},
                               {840, 160, 200, 160}, {640, 320, 200, 160}, {840, 320, 200, 160}};
    // The six thumbnails fill the space right of the picture in two columns and three rows, row by
    // row. Their titles count from 1, so index 0 reads " 1/".
    for (int i = 0; i < 6; ++i) {
        SCOPED_TRACE(i);
        ASSERT_NE(window.thumbnailWindow(i), nullptr);
        EXPECT_EQ(window.thumbnailWindow(i)->geometry(), expected[i]);
        EXPECT_EQ(window.thumbnailWindow(i)->windowTitle(), QStringLiteral(" %1/").arg(i + 1));
    }
    // An index past the last thumbnail gives null, not an out-of-range access.
    EXPECT_EQ(window.thumbnailWindow(6), nullptr);
    // Under the picture: client height minus the picture, width less 50 twips.
    EXPECT_EQ(window.panelWindow()->geometry(), QRect(0, 480, twipsToPx(15550, 96.0), 240));
    // The picture view leaves 100 twips at the right and 200 at the bottom.
    const QWidget *view = window.document()->LEAD1;
    // 100 / 15 is 6.67 pixels, rounded to 7, and 200 / 15 is 13.33, rounded to 13.
    EXPECT_EQ(view->width(), window.document()->width() - 7);
    EXPECT_EQ(view->height(), window.document()->height() - 13);
}

// Building the layout again replaces the picture window but must carry the same panel over, since
// the station and the operator's entries hang on that one object. The old window's pointer is only
// compared, never dereferenced, as the window may be gone.
TEST_F(MainWindowTest, SecondLayoutKeepsThePanel)
{
    frmOperation *panel = t.station->panel;
    QMdiSubWindow *oldDoc = window.documentWindow();
    window.buildLayout();
    EXPECT_EQ(t.station->panel, panel);
    EXPECT_NE(window.documentWindow(), oldDoc);
    int panels = 0;
    // Each match adds 1, so the sum catches a panel left in two subwindows as well as one left in
    // none.
    for (QMdiSubWindow *w : window.mdiArea()->subWindowList())
        panels += w->widget() == panel;
    EXPECT_EQ(panels, 1);
}

// The close button saves the panel's inputs before it asks, so they are stored even when the
// answer is no. The window placement is written only when the program really ends, and MainLeft
// stays missing here.
TEST_F(MainWindowTest, CancelOnTheQuestionKeepsRunningWithSettingsSaved)
{
    window.setMenu(2);
    t.station->panel->Text1[0]->setText("11");
    t.prompter.questionAnswers = {false};
    pressCloseButton();
    ASSERT_EQ(t.prompter.asked.size(), 1u);
    EXPECT_EQ(t.prompter.asked[0].kind, "question");
    EXPECT_EQ(t.prompter.asked[0].text, "Program End ? ");
    EXPECT_EQ(t.prompter.asked[0].title, "Tarvel");
    EXPECT_TRUE(window.isVisible());
    EXPECT_FALSE(t.station->ending);
    EXPECT_EQ(t.profile.stored(keys::Operation, "StartHour"), "11");
    EXPECT_EQ(t.profile.stored(keys::Settings, "MainLeft"), "<missing>");
}

// No answer is queued, and the prompter then lets the close go ahead.
TEST_F(MainWindowTest, OkOnTheQuestionEndsAndStoresThePlacement)
{
    window.setMenu(2);
    pressCloseButton();
    EXPECT_FALSE(window.isVisible());
    EXPECT_TRUE(t.station->ending);
    // A hidden window keeps its geometry, so it can still be read here and compared with what was
    // stored.
    const QRect g = window.frameGeometry();
    // The placement is stored in twips as a single-precision number with up to seven significant
    // digits: a frame 1040 pixels wide at 96 dpi gives "15600".
    EXPECT_EQ(t.profile.stored(keys::Settings, "MainWidth"),
              QString::number(static_cast<float>(pxToTwips(g.width(), 96.0)), 'g', 7));
    EXPECT_EQ(t.profile.stored(keys::Settings, "MainLeft"),
              QString::number(static_cast<float>(pxToTwips(g.x(), 96.0)), 'g', 7));
    EXPECT_NE(t.profile.stored(keys::Settings, "MainHeight"), "<missing>");
    EXPECT_NE(t.profile.stored(keys::Settings, "MainTop"), "<missing>");
}

// In states 1 and 3 the close button is refused with a beep and without a question, yet the
// panel's inputs are still saved first.
TEST_F(MainWindowTest, CloseButtonWhileRecordingBeepsAndIsRefused)
{
    for (int state : {1, 3}) {
        SCOPED_TRACE(state);
        window.setMenu(state);
        // Typing the state's own number gives each pass a different value, so a save left over
        // from the first pass cannot satisfy the second.
        t.station->panel->Text1[1]->setText(QString::number(state));
        // The prompter is shared by both passes, so the count is taken before each press and
        // compared with that.
        const int beeps = t.prompter.beeps;
        pressCloseButton();
        EXPECT_EQ(t.prompter.beeps, beeps + 1);
        EXPECT_TRUE(t.prompter.asked.empty());
        EXPECT_TRUE(window.isVisible());
        EXPECT_FALSE(t.station->ending);
        EXPECT_EQ(t.profile.stored(keys::Operation, "StartMinute"), QString::number(state));
    }
    // Stop first, and the question comes.
    window.setMenu(2);
    t.prompter.questionAnswers = {false};
    pressCloseButton();
    ASSERT_EQ(t.prompter.asked.size(), 1u);
    EXPECT_EQ(t.prompter.asked[0].text, "Program End ? ");
}

// closeFromOutside ends the station in state 1 as well as in state 2, where the close button would
// beep or ask. It still saves the inputs and the placement.
TEST_F(MainWindowTest, OutsideCloseGoesOnWithoutAQuestion)
{
    for (int state : {1, 2}) {
        SCOPED_TRACE(state);
        // Each pass ends its station for good, so the next one needs a new station and window.
        TestStation s;
        frmMain w(*s.station);
        w.show();
        w.setMenu(state);
        s.station->panel->Text1[2]->setText("18");
        w.closeFromOutside();
        EXPECT_TRUE(s.prompter.asked.empty());
        EXPECT_EQ(s.prompter.beeps, 0);
        EXPECT_FALSE(w.isVisible());
        EXPECT_TRUE(s.station->ending);
        EXPECT_EQ(s.profile.stored(keys::Operation, "EndHour"), "18");
        EXPECT_NE(s.profile.stored(keys::Settings, "MainWidth"), "<missing>");
    }
}

// A minimised window has no useful position, so the placement is skipped while the panel's inputs
// are saved as usual.
TEST_F(MainWindowTest, MinimisedCloseStoresNoPlacement)
{
    window.showMinimized();
    window.setMenu(1);
    window.closeFromOutside();
    EXPECT_TRUE(t.station->ending);
    EXPECT_EQ(t.profile.stored(keys::Settings, "MainLeft"), "<missing>");
    EXPECT_NE(t.profile.stored(keys::Operation, "StartHour"), "<missing>");
}

TEST_F(MainWindowTest, ExitSavesThenAsks)
{
    // An action that has been disabled ignores trigger(), so the menu must be in state 2, where
    // Exit is enabled.
    window.setMenu(2);
    t.station->panel->Text1[3]->setText("45");
    t.prompter.questionAnswers = {false};
    window.mnuFileExit->trigger();
    EXPECT_EQ(t.profile.stored(keys::Operation, "EndMinute"), "45");
    ASSERT_EQ(t.prompter.asked.size(), 1u);
    EXPECT_TRUE(window.isVisible());
}

TEST_F(MainWindowTest, OpenRebuildsTheWindowsWhenAllAreClosedThenAsksForAFile)
{
    window.setMenu(2);
    // Set to true first so that the check below proves Open clears it.
    t.station->store.fromCapture = true;
    window.mnuFileOpen->trigger();
    ASSERT_EQ(t.prompter.asked.size(), 1u);
    EXPECT_EQ(t.prompter.asked[0].kind, "openFile");
    EXPECT_EQ(t.prompter.asked[0].text, "Open picture file");
    EXPECT_EQ(t.prompter.asked[0].title, "Jpeg picture file (*.jpg)");
    EXPECT_FALSE(t.station->store.fromCapture);
    QMdiSubWindow *before = window.documentWindow();
    EXPECT_NE(before, nullptr);

    window.mdiArea()->closeAllSubWindows();
    // Lets the closing of the subwindows finish before Open looks for them.
    QCoreApplication::processEvents();
    window.mnuFileOpen->trigger();
    ASSERT_NE(window.documentWindow(), nullptr);
    EXPECT_TRUE(window.documentWindow()->isVisible());
    EXPECT_TRUE(window.panelWindow()->isVisible());
    for (int i = 0; i < 6; ++i)
        EXPECT_TRUE(window.thumbnailWindow(i)->isVisible());
}

// Runs the whole path from the signal to the saved settings. State 1 is one in which the close
// button would be refused, so the test also shows that a stop signal is not.
TEST(StopSignal, SigtermClosesTheStationAndSavesItsSettings)
{
    TestStation t;
    t.profile.store(keys::DataPath, "PathDataFile", t.profile.dataDir());
    RecordingLoop loop(*t.station);
    loop.startStation();
    t.station->panel->Text1[0]->setText("6");
    t.station->main->setMenu(1);
    // The callback refers to the local station, so the signal's default action is restored at the
    // end, before later tests run.
    watchStopSignals([&] { t.station->main->closeFromOutside(); });
    ::raise(SIGTERM);
    // The close arrives through the event loop, not inside raise(), so events are pumped until the
    // station ends. The 50 rounds of up to about 20 ms each put a limit on the wait: a lost signal
    // fails the test after about a second at most instead of hanging it.
    for (int i = 0; i < 50 && !t.station->ending; ++i)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    EXPECT_TRUE(t.station->ending);
    EXPECT_TRUE(t.prompter.asked.empty());
    EXPECT_EQ(t.profile.stored(keys::Operation, "StartHour"), "6");
    EXPECT_NE(t.profile.stored(keys::Settings, "MainTop"), "<missing>");
    ::signal(SIGTERM, SIG_DFL);
}

TEST(StartStation, ComesUpIdleAndLogsTheStart)
{
    // The values stored below differ from those the start forces, so the checks cannot pass merely
    // because the profile was read back.
    TestStation t(QDateTime(QDate(2005, 6, 3), QTime(8, 30, 0)));
    t.profile.store(keys::Settings, "LrFlg", "1");
    t.profile.store(keys::Settings, "DateFlg", "1");
    t.profile.store(keys::Settings, "JpegTyp", "10");
    t.profile.store(keys::Settings, "IP", "127.0.0.1");
    t.profile.store(keys::DataPath, "PathDataFile", t.profile.dataDir());
    RecordingLoop loop(*t.station);
    loop.startStation();
    frmOperation *panel = t.station->panel;
    ASSERT_NE(panel, nullptr);
    EXPECT_EQ(t.profile.logMessages(), QStringList{"Tarvel Starting"});
    EXPECT_TRUE(panel->Command1->isEnabled());
    EXPECT_FALSE(panel->Command2->isEnabled());
    EXPECT_EQ(panel->Label7->text(), "Ready");
    EXPECT_EQ(panel->Label12->text(), "2005/06/03");
    EXPECT_EQ(panel->dataFolder(), t.profile.dataDir());
    EXPECT_TRUE(t.station->main->mnuFileExit->isEnabled());
    // Forced on every start, whatever was stored.
    EXPECT_FALSE(t.station->values.LrFlg);
    EXPECT_FALSE(t.station->values.DateFlg);
    EXPECT_EQ(t.station->values.JpegTyp, JpegType::Exif);
    EXPECT_TRUE(t.station->store.fromCapture);
    // Writing the setup replaces the stored flags and type with the forced ones, so the old "1"
    // and "10" do not come back at the next start.
    panel->writeSetup();
    EXPECT_EQ(t.profile.stored(keys::Settings, "LrFlg"), "0");
    EXPECT_EQ(t.profile.stored(keys::Settings, "JpegTyp"), "98");
}

// The test clock moves only by advance(), and each second passed on the way is counted: 1000 ms
// and then 2000 ms make 3, although there were only two calls. The start two seconds before New
// Year makes the date roll over too.
TEST(StartStation, PanelClockShowsDateTimeAndCountsSeconds)
{
    TestStation t(QDateTime(QDate(2005, 12, 31), QTime(23, 59, 58)));
    RecordingLoop loop(*t.station);
    loop.startStation();
    frmOperation *panel = t.station->panel;
    t.station->state.setSecondsCounter(0);
    t.clock.advance(1000);
    EXPECT_EQ(panel->Label13->text(), "23:59:59");
    t.clock.advance(2000);
    EXPECT_EQ(panel->Label12->text(), "2006/01/01");
    EXPECT_EQ(panel->Label13->text(), "00:00:01");
    EXPECT_EQ(t.station->rec.secondsCounter, 3);
    // The counter stops at 32767, the largest 16-bit signed value: 32766 plus three seconds would
    // be 32769.
    t.station->state.setSecondsCounter(32766);
    t.clock.advance(3000);
    EXPECT_EQ(t.station->rec.secondsCounter, 32767);
}

TEST(RecordingLoopFrame, RunsUntilTheWindowCloses)
{
    TestStation t;
    RecordingLoop loop(*t.station);
    QTime closedAt;
    // The hook closes the window but still returns false, so run() can end only because the
    // station is ending, not because the hook asked for it.
    loop.stopWhen = [&] {
        // The pointer to the main window is checked too, as the hook may be called again after the
        // window has gone.
        if (t.clock.now().time() >= QTime(8, 0, 5) && t.station->main) {
            closedAt = t.clock.now().time();
            t.station->main->closeFromOutside();
        }
        return false;
    };
    loop.run();
    EXPECT_TRUE(t.station->ending);
    EXPECT_EQ(closedAt, QTime(8, 0, 5));
    // The clock has not moved since the close, so the loop waited for no further tick.
    EXPECT_EQ(t.clock.now().time(), closedAt);
    // The panel may already have been destroyed with the window, so it is tested for null before
    // its label is read.
    EXPECT_TRUE(t.station->panel.isNull() || t.station->panel->Label11->text().isEmpty());
}

} // namespace
