// The operation panel on a started station: Start and Stop, the schedule
// fields with their up-downs, the site fields, and how the panel looks.

#include "panel/folder_list.h"
#include "panel/operation_panel.h"
#include "panel/up_down.h"
#include "recording/recording_loop.h"
#include "settings/setting_keys.h"
#include "shell/main_window.h"
#include "test_station.h"

#include <QAction>
#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QTest>
#include <QToolButton>
#include <functional>
#include <gtest/gtest.h>

namespace {

// Records prompts like ScriptedPrompter and lets a test look at the station
// at the moment a message box would be up.
class WatchingPrompter final : public Prompter {
public:
    // Stores the text before calling onMessage, so the callback already finds it in `messages`.
    // The callback runs inside the panel's own call, while the panel is still in the state it had
    // when it raised the box.
    void message(QWidget *, const QString &text, const QString &title) override
    {
        messages.push_back({text, title});
        if (onMessage)
            onMessage();
    }
    // Questions are answered yes, and the folder and file pickers below return a null text, which
    // is a cancelled choice.
    bool question(QWidget *, const QString &, const QString &) override { return true; }
    QString pickFolder(QWidget *, const QString &, const QString &) override { return {}; }
    QString openFile(QWidget *, const QString &, const QString &, const QString &) override
    {
        return {};
    }
    void beep() override { ++beeps; }

    std::vector<std::pair<QString, QString>> messages; // text, title
    std::function<void()> onMessage;
    int beeps = 0;
};

// A started station (startStation has run) with a usable data folder and
// the camera on loopback.
struct PanelTest : ::testing::Test {
    PanelTest()
    {
        t.profile.store(keys::DataPath, "PathDataFile", t.profile.dataDir());
        t.profile.store(keys::Settings, "IP", "127.0.0.1");
        t.profile.store(keys::Settings, "IP-Port", "1");
    }
    void start()
    {
        // The loop, shell and controller were built on the old station, so they go before it is
        // replaced. This lets a test call start() again to see how a new start reads changed
        // settings.
        loop.reset();
        shell.reset();
        controller.reset();
        station = std::make_unique<Station>(t.clock, prompter, *t.settings, t.profile.programDir());
        controller = std::make_unique<StationController>(*station);
        shell = std::make_unique<StationShell>(*station);
        loop = std::make_unique<RecordingLoop>(*station);
        // The panel exists only after this call, so its pointer is taken next.
        loop->startStation();
        panel = station->panel;
        // This leaves start() only. Called from SetUp(), the fatal failure also keeps gtest from
        // running the test body; called from a test, it does not stop that test.
        ASSERT_NE(panel, nullptr);
    }
    void SetUp() override { start(); }
    // Tests also call this themselves before they reopen the settings, because the station holds
    // them by reference. From then until the next start() `panel` points at a destroyed object and
    // must not be used.
    void TearDown() override
    {
        loop.reset();
        shell.reset();
        controller.reset();
        station.reset();
    }

    // Indexes 0 and 1 are the start hour and minute, 2 and 3 the end hour and minute, 5 and 6 the
    // interval's minutes and seconds. The up-downs use the same numbers.
    QLineEdit *field(int i) const { return panel->Text1[static_cast<size_t>(i)]; }
    UpDown *upDown(int i) const { return panel->UpDown1[static_cast<size_t>(i)]; }
    void setFields(const std::array<const char *, 7> &texts)
    {
        // Index 4 is skipped, so the tables keep an empty text there only to hold the numbering.
        // Field 6 can be filled although it is hidden.
        for (int i : {0, 1, 2, 3, 5, 6})
            field(i)->setText(QString::fromUtf8(texts[static_cast<size_t>(i)]));
    }
    void pressStart() { QTest::mouseClick(panel->Command1, Qt::LeftButton); }
    void pressStop() { QTest::mouseClick(panel->Command2, Qt::LeftButton); }
    QStringList logSinceStart() const
    {
        // Works on a copy of the log. It needs at least one entry, which the started station has
        // written.
        QStringList log = t.profile.logMessages();
        log.removeFirst(); // "Tarvel Starting"
        return log;
    }
    frmMain *main() const { return station->main; }
    // The Exit item stands for the whole menu here: it is enabled when idle and disabled both
    // while checking and while armed.
    bool menuIdle() const { return main()->mnuFileExit->isEnabled(); }

    // What the armed / idle states lock or free.
    std::vector<QWidget *> lockedWhileArmed() const
    {
        std::vector<QWidget *> w;
        // Gives 13 widgets: a field and its up-down for five indexes, plus the three added below.
        // The seconds pair, index 6, is hidden by default and is not part of the list.
        for (int i : {0, 1, 2, 3, 5}) {
            w.push_back(field(i));
            w.push_back(upDown(i));
        }
        w.push_back(panel->Dir1[0]);
        w.push_back(panel->Command3[0]);
        w.push_back(panel->Frame3[1]);
        return w;
    }
    // Uses non-fatal checks, so one run names each widget in the wrong state. isEnabled() also
    // turns false when a parent is disabled, so a frame left locked shows up in its children.
    void expectIdle()
    {
        EXPECT_FALSE(station->rec.recording);
        EXPECT_TRUE(panel->Command1->isEnabled());
        EXPECT_FALSE(panel->Command2->isEnabled());
        for (QWidget *w : lockedWhileArmed())
            EXPECT_TRUE(w->isEnabled()) << w->objectName().toStdString();
        EXPECT_TRUE(menuIdle());
        EXPECT_EQ(panel->Label7->text(), "Ready");
    }
    // The opposite of expectIdle() for the buttons and the locked widgets. It also requires
    // shotTaken to be false, so a new recording never begins with a shot already marked as taken.
    void expectArmed()
    {
        EXPECT_TRUE(station->rec.recording);
        EXPECT_FALSE(station->rec.shotTaken);
        EXPECT_FALSE(panel->Command1->isEnabled());
        EXPECT_TRUE(panel->Command2->isEnabled());
        for (QWidget *w : lockedWhileArmed())
            EXPECT_FALSE(w->isEnabled()) << w->objectName().toStdString();
        // Menu state 1: File stays, its items and the other menus are off.
        EXPECT_TRUE(main()->mnuFile->menuAction()->isEnabled());
        EXPECT_FALSE(main()->mnuFileExit->isEnabled());
        EXPECT_FALSE(main()->mnuConfig->menuAction()->isEnabled());
        EXPECT_FALSE(main()->mnuHelpAbout->isEnabled());
        EXPECT_EQ(panel->Label7->text(), "Recording Standby");
    }

    // Members are destroyed in reverse order, so the loop, shell and controller go before the
    // station, and the station before the prompter and settings it refers to.
    TestStation t;
    WatchingPrompter prompter;
    std::unique_ptr<Station> station;
    std::unique_ptr<StationController> controller;
    std::unique_ptr<StationShell> shell;
    std::unique_ptr<RecordingLoop> loop;
    frmOperation *panel = nullptr;
};

TEST_F(PanelTest, DefaultScheduleIsAccepted)
{
    expectIdle();
    // Set beforehand, so that the check in expectArmed() shows that Start has cleared it and not
    // that it was never set.
    station->state.setShotTaken(true);
    pressStart();
    expectArmed();
    // The fixture stores no schedule, so these are the built-in defaults: 9:00 to 17:00, every 30
    // minutes.
    EXPECT_EQ(station->rec.startTime, QTime(9, 0));
    EXPECT_EQ(station->rec.endTime, QTime(17, 0));
    EXPECT_EQ(station->rec.interval, QTime(0, 30, 0));
    EXPECT_EQ(panel->Label11->text(), " 0 sheet");
    EXPECT_EQ(logSinceStart(), QStringList{"Start Recording"});
    EXPECT_TRUE(prompter.messages.empty());
    EXPECT_EQ(prompter.beeps, 0);
}

// The rules run in a fixed order: start hour and minute, end hour and minute, interval minutes and
// seconds, then a zero interval, equal times and reversed times. The third row has a bad end hour
// and a bad end minute, and only the hour is reported.
TEST_F(PanelTest, RejectedScheduleReportsTheFirstFailingRule)
{
    const struct {
        std::array<const char *, 7> fields; // Text1(0..6); 4 unused
        const char *message;
    } cases[] = {
        {{"", "0", "17", "0", "", "30", "00"}, "Please set up 'hour' of a StartTime correctly."},
        {{"9", "60", "17", "0", "", "30", "00"},
         "Please set up 'minute' of a StartTime correctly."},
        {{"9", "0", "24", "x", "", "30", "00"}, "Please set up 'hour' of a EndTime correctly."},
        {{"9", "0", "17", "1.5", "", "30", "00"}, "Please set up 'minute' of a EndTime correctly."},
        {{"9", "0", "17", "0", "", "9a", "00"},
         "Please set up 'minute' of a Recording Interval correctly."},
        {{"9", "0", "17", "0", "", "30", "60"},
         "Please set up 'Second' of a Recording Interval correctly."},
        {{"9", "0", "17", "0", "", "0", "00"}, "'00:00' cannot be set as a Recording Interval."},
        {{"9", "0", "9", "0", "", "30", "00"},
         "Start Time and End Time cannot be set to the same time."},
        {{"18", "0", "17", "0", "", "30", "00"}, "You must be Start Time < End Time."},
        // Several wrong: only the first in rule order is reported.
        {{"9", "-1", "99", "0", "", "0", "00"}, "Please set up 'minute' of a StartTime correctly."},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.message);
        // Beeps and log entries go on from row to row, so the counts before the press are the
        // baseline; the messages are simply cleared.
        const int beeps = prompter.beeps;
        const qsizetype logged = t.profile.logMessages().size();
        prompter.messages.clear();
        setFields(c.fields);
        pressStart();
        ASSERT_EQ(prompter.messages.size(), 1u);
        EXPECT_EQ(prompter.messages[0].first, c.message);
        EXPECT_EQ(prompter.messages[0].second, "Tarvel");
        EXPECT_EQ(prompter.beeps, beeps + 1);
        // The parentheses keep the macro from splitting the braced list at its comma.
        EXPECT_EQ(t.profile.logMessages().mid(logged), (QStringList{"Start Recording", c.message}));
        // The refusal must free everything again; otherwise the next row could not press Start.
        expectIdle();
    }
}

TEST_F(PanelTest, RejectionHappensInTheCheckingStateAfterTheFieldsAreStored)
{
    setFields({"", "0", "17", "0", "", "30", "00"});
    bool seen = false;
    prompter.onMessage = [&] {
        // Without this flag a message box that never came up would skip the checks in the
        // callback, and the test would pass unnoticed.
        seen = true;
        // Checking: both buttons off, the schedule locked, menu state 3.
        EXPECT_FALSE(panel->Command1->isEnabled());
        EXPECT_FALSE(panel->Command2->isEnabled());
        EXPECT_FALSE(field(0)->isEnabled());
        EXPECT_FALSE(panel->Frame3[1]->isEnabled());
        EXPECT_FALSE(main()->mnuFile->menuAction()->isEnabled());
        EXPECT_EQ(panel->Label7->text(), "Start Recording...");
        // The beep and the log entry come before the box, so both are already there while it is
        // open.
        EXPECT_EQ(prompter.beeps, 1);
        EXPECT_EQ(logSinceStart(), (QStringList{"Start Recording",
                                                "Please set up 'hour' of a StartTime correctly."}));
        // The empty start hour is already stored.
        EXPECT_EQ(t.profile.stored(keys::Operation, "StartHour"), "");
    };
    pressStart();
    EXPECT_TRUE(seen);
    // An empty stored text, not "<missing>": the key was written and the refusal did not undo it.
    EXPECT_EQ(t.profile.stored(keys::Operation, "StartHour"), "");
    expectIdle();
}

// Each field is valid by itself and only the order of the times fails, 18:05 against 17:00. By
// then the values have been taken into the station's record, and the refusal leaves them there
// without arming.
TEST_F(PanelTest, TimesStayStoredWhenStartIsNotBeforeEnd)
{
    setFields({"18", "5", "17", "0", "", "10", "20"});
    pressStart();
    ASSERT_EQ(prompter.messages.size(), 1u);
    EXPECT_EQ(prompter.messages[0].first, "You must be Start Time < End Time.");
    EXPECT_EQ(station->rec.startTime, QTime(18, 5));
    EXPECT_EQ(station->rec.endTime, QTime(17, 0));
    EXPECT_EQ(station->rec.interval, QTime(0, 10, 20));
    EXPECT_FALSE(station->rec.recording);
}

// Zero minutes are accepted when the seconds are not zero: "0" and "30" make 00:00:30. Only "0"
// with "00" is refused as an interval.
TEST_F(PanelTest, SecondsAloneMakeAnInterval)
{
    setFields({"9", "0", "17", "0", "", "0", "30"});
    pressStart();
    EXPECT_TRUE(prompter.messages.empty());
    EXPECT_EQ(station->rec.interval, QTime(0, 0, 30));
    expectArmed();
}

TEST_F(PanelTest, StopDisarmsAndANewStartCountsFromZero)
{
    pressStart();
    for (int i = 0; i < 7; ++i) // as after seven shots
        station->state.countFrame();
    // Brings the label up to the counter, which was changed here directly and not by a shot.
    panel->NumberOfRec();
    EXPECT_EQ(panel->Label11->text(), " 7 sheet");
    pressStop();
    expectIdle();
    // Stop itself sets the counter back to zero, before any new Start.
    EXPECT_EQ(station->rec.capturedFrames, 0);
    EXPECT_EQ(logSinceStart(), (QStringList{"Start Recording", "Stop Recording"}));
    pressStart();
    expectArmed();
    EXPECT_EQ(panel->Label11->text(), " 0 sheet");
}

// The value wraps at both ends of the range. For the interval seconds, 50 plus a step of 10 passes
// the maximum of 59 and gives 0, and a step down from 0 gives the maximum 59, not 50. The arrow
// writes its number without padding.
TEST_F(PanelTest, UpDownsWrapAndFollowTheirFields)
{
    struct Row {
        int index;
        const char *from;
        bool up;
        const char *to;
    };
    const Row rows[] =
        {
            {0, "23", true, "0"},   {0, "0", false, "23"}, {2, "22", true, "23"},
            {1, "0", false, "59"},  {3, "59", true, "0"},  {5, "30", true, "31"},
            {6, "50", true, "0"}, // interval seconds step by 10
            {6, "00", false, "59"},
        };
    for (const Row &r : rows) {
        SCOPED_TRACE(QStringLiteral("Text1(%1) %2").arg(r.index).arg(r.from).toStdString());
        field(r.index)->setText(r.from); // the change moves the up-down
        QToolButton *arrow = r.up ? upDown(r.index)->upButton() : upDown(r.index)->downButton();
        // The seconds up-down is hidden by default, and the click needs a visible, enabled arrow,
        // so each row makes sure of both.
        upDown(r.index)->setEnabled(true);
        upDown(r.index)->show();
        QTest::mouseClick(arrow, Qt::LeftButton);
        EXPECT_EQ(field(r.index)->text(), r.to);
    }
}

TEST_F(PanelTest, OutOfRangeTextLeavesTheUpDownAndLeavingTheFieldEmptiesIt)
{
    panel->window()->activateWindow();
    // For "25" the first key sets the up-down to 2 and the second makes 25, above 23, so it stays
    // at 2. For "-3" the "-" reads as 0, and -3 then leaves it at 0.
    for (const char *typed : {"25", "-3"}) {
        SCOPED_TRACE(typed);
        field(0)->setText("9");
        // Starts from a position that neither typed text reaches, so a later move is visible.
        ASSERT_EQ(upDown(0)->position(), 9);
        field(0)->setFocus();
        field(0)->clear();
        // Each key is a change: "2" (or "-", value 0) still moves the up-down,
        // the last key takes the value out of range and moves nothing.
        const QString text = QString::fromUtf8(typed);
        QTest::keyClicks(field(0), text.chopped(1));
        const int before = upDown(0)->position();
        QTest::keyClicks(field(0), text.right(1));
        EXPECT_EQ(field(0)->text(), typed);
        EXPECT_EQ(upDown(0)->position(), before) << "unchanged by a value out of range";
        // Leaving the field: the focus moves to the next one.
        QFocusEvent out(QEvent::FocusOut, Qt::TabFocusReason);
        QCoreApplication::sendEvent(field(0), &out);
        EXPECT_EQ(field(0)->text(), "");
    }
    // Texts within the range, or without a leading number, stay.
    for (const char *kept : {"23", "abc", "7x"}) {
        field(1)->setText(kept);
        QFocusEvent out(QEvent::FocusOut, Qt::TabFocusReason);
        QCoreApplication::sendEvent(field(1), &out);
        EXPECT_EQ(field(1)->text(), kept);
    }
}

TEST_F(PanelTest, PressingStartLeavesAFieldLikeAnyOtherFocusChange)
{
    // The lenient read is on leaving; the strict check sees the emptied field.
    field(2)->setText("30");
    field(2)->setFocus();
    panel->Command1->setFocus();
    QFocusEvent out(QEvent::FocusOut, Qt::MouseFocusReason);
    QCoreApplication::sendEvent(field(2), &out);
    pressStart();
    EXPECT_EQ(t.profile.stored(keys::Operation, "EndHour"), "");
    ASSERT_EQ(prompter.messages.size(), 1u);
    EXPECT_EQ(prompter.messages[0].first, "Please set up 'hour' of a EndTime correctly.");
}

// The time zone is typed in hours and kept in minutes. The hours are first rounded to a whole
// number, halves to the even one: 5.5 becomes 6 and gives 360, 4.5 becomes 4 and gives 240.
TEST_F(PanelTest, SiteFieldsSetTheModuleValues)
{
    const struct {
        // A function picks the field, because the table is the same for all three fields while the
        // panel is made anew for each test. Lambdas without a capture convert to this plain
        // pointer.
        QLineEdit *(*fieldOf)(frmOperation *);
        const char *typed;
        double expected; // Latitude, Longitude or Tz
    } rows[] = {
        {[](frmOperation *p) { return p->txt_tz; }, "9", 540},
        {[](frmOperation *p) { return p->txt_tz; }, "-9", -540},
        {[](frmOperation *p) { return p->txt_tz; }, "5.5", 360},
        {[](frmOperation *p) { return p->txt_tz; }, "4.5", 240},
        {[](frmOperation *p) { return p->txt_tz; }, "abc", 240}, // kept
        // Typed key by key: "60" hours is 3600 minutes, "600" would not fit.
        {[](frmOperation *p) { return p->txt_tz; }, "600", 3600},
        {[](frmOperation *p) { return p->txt_lat; }, "12.25", 12.25},
        {[](frmOperation *p) { return p->txt_lat; }, "abc", 12.25},
        {[](frmOperation *p) { return p->txt_long; }, "-70.5", -70.5},
        {[](frmOperation *p) { return p->txt_long; }, "-", -70.5},
    };
    // The order of the rows matters: a text that is no number must keep the value set by the row
    // before it, as "abc" keeps 240 and "-" keeps -70.5.
    for (const auto &r : rows) {
        QLineEdit *f = r.fieldOf(panel);
        SCOPED_TRACE(f->objectName().toStdString() + " " + r.typed);
        f->setFocus();
        f->selectAll();
        // Emptying the field is a change too, and it must not reset the value; otherwise the "abc"
        // row could not still find 240.
        QTest::keyClick(f, Qt::Key_Backspace);
        // Each key is read at once. For "600" the values are 360, then 3600, and the last key,
        // which would make 36000, is refused.
        QTest::keyClicks(f, r.typed);
        const double got = f == panel->txt_tz    ? station->values.Tz
                           : f == panel->txt_lat ? station->values.Latitude
                                                 : station->values.Longitude;
        EXPECT_DOUBLE_EQ(got, r.expected);
    }
}

TEST_F(PanelTest, StoredSiteValuesAreShownInTheFields)
{
    t.profile.store(keys::Operation, "Latitude", "-33.8675");
    // The store holds minutes, and 330 of them are shown as 5.5 hours. Filling the field makes it
    // read its own text, which rounds to 6 hours.
    t.profile.store(keys::Operation, "Tz", "330");
    // The station must be gone before the settings it refers to are reopened; start() then builds
    // a new one that reads the changed values.
    TearDown();
    t.reopenSettings();
    start();
    EXPECT_EQ(panel->txt_lat->text(), "-33.8675");
    // No longitude was stored, so the field shows the default.
    EXPECT_EQ(panel->txt_long->text(), "139.315");
    EXPECT_EQ(panel->txt_tz->text(), "5.5");
    EXPECT_EQ(station->values.Tz, 360); // the field's own reading: 6 hours
}

// A stored hour of 30 is shown as it stands, but it lies above 23, so the up-down stays at 0. The
// stored 45 minutes move their up-down, and the end hour, which was not stored, gives its default
// of 17.
TEST_F(PanelTest, StoredOutOfRangeScheduleLeavesItsUpDownAtSetUp)
{
    t.profile.store(keys::Operation, "StartHour", "30");
    t.profile.store(keys::Operation, "EndMinute", "45");
    TearDown();
    t.reopenSettings();
    start();
    EXPECT_EQ(field(0)->text(), "30");
    EXPECT_EQ(upDown(0)->position(), 0);
    EXPECT_EQ(upDown(3)->position(), 45);
    EXPECT_EQ(upDown(2)->position(), 17);
}

TEST_F(PanelTest, ControlsAreNamedPlacedAndShownAsDefined)
{
    struct Named {
        const char *name;
        const char *text; // caption, or nullptr when there is none to check
        bool visible;
        bool enabled;
    };
    const Named rows[] = {
        {"Frame1(1)", "時刻設定", true, true},
        {"Frame1(0)", "ステータス", true, true},
        {"Frame3(0)", "データ保存先", true, true},
        {"Frame3(1)", "カメラ設定", true, true},
        {"Label1(0)", "開始 時刻", true, true},
        {"Label1(1)", "終了 時刻", true, true},
        {"Label1(2)", "取込周期（分）", true, true},
        {"Label1(5)", ":", true, true},
        {"Label1(6)", ":", true, true},
        {"Label1(3)", ":", false, true},
        {"Text1(6)", nullptr, false, true},
        {"UpDown1(6)", nullptr, false, true},
        {"UpDown1(5)", nullptr, true, true},
        {"Label6(2)", "取込フレーム数", true, true},
        {"Label6(0)", "現在時刻", true, true},
        {"Label1(8)", "Longitude", true, true},
        {"Label1(7)", "Latitude", true, true},
        {"Label1(9)", "TimeZone", true, true},
        {"Picture1", nullptr, true, true},
        {"Picture2", nullptr, true, true},
        {"chk_auto", "Auto（日出1時間前～日没1時間後）", false, false},
        {"chk_time", "時刻自動校正（開始時刻前に校正実行）", false, false},
        {"chkLive", "Live ON", false, false},
        {"Command1", "Start", true, true},
        {"Command2", "Stop", true, false},
        {"Command3(0)", "Browse...", true, true},
        {"Command5", "Rec", false, true},
        {"Command7", "Stop", false, true},
        {"Command8", "Live", false, true},
        {"Command4", "Test(DL)", true, false},
        {"lbl_dlcnt", "", true, true},
    };
    main()->show();
    for (const Named &r : rows) {
        SCOPED_TRACE(r.name);
        // Controls are found by object name, with the index in brackets as part of it, so a
        // renamed control fails here.
        auto *w = panel->findChild<QWidget *>(QString::fromUtf8(r.name));
        ASSERT_NE(w, nullptr);
        // isVisibleTo() asks whether the control would show if the panel did, so a false comes
        // from the control or a parent between them and not from the window's own state.
        EXPECT_EQ(w->isVisibleTo(panel), r.visible);
        EXPECT_EQ(w->isEnabled(), r.enabled);
        if (!r.text)
            continue;
        QString text;
        // The caption is read by widget type. QAbstractButton covers both push buttons and check
        // boxes; a type not listed gives an empty text.
        if (auto *g = qobject_cast<QGroupBox *>(w))
            text = g->title();
        else if (auto *l = qobject_cast<QLabel *>(w))
            text = l->text();
        else if (auto *b = qobject_cast<QAbstractButton *>(w))
            text = b->text();
        EXPECT_EQ(text, QString::fromUtf8(r.text));
    }
    // Frames light grey with bold captions; schedule text blue; headings dark blue.
    for (QGroupBox *g : {panel->Frame1[0], panel->Frame1[1], panel->Frame3[0], panel->Frame3[1]}) {
        EXPECT_EQ(g->palette().color(QPalette::Window), QColor(224, 224, 224));
        EXPECT_TRUE(g->font().bold());
        // A child widget can inherit its frame's font, so this makes sure that the bold of the
        // captions has not spread to the status text.
        EXPECT_FALSE(panel->Label7->font().bold());
    }
    EXPECT_EQ(field(0)->palette().color(QPalette::Text), QColor(0, 0, 255));
    EXPECT_EQ(panel->Label1[0]->palette().color(QPalette::WindowText), QColor(0, 0, 128));
    EXPECT_TRUE(panel->Command1->font().bold());
    // Compares two sizes instead of fixing one, so the check does not depend on the platform's
    // default font.
    EXPECT_GT(panel->Command1->font().pointSizeF(), panel->Command3[0]->font().pointSizeF());
    // The set-up took the pictures' border away.
    EXPECT_EQ(panel->Picture1->frameShape(), QFrame::NoFrame);
    EXPECT_FALSE(panel->Picture2->pixmap().isNull());
    // Up-downs set up with their ranges and steps.
    EXPECT_EQ(upDown(0)->maximum(), 23);
    EXPECT_EQ(upDown(3)->maximum(), 59);
    EXPECT_EQ(upDown(6)->increment(), 10);
    EXPECT_TRUE(upDown(5)->wrap());
    EXPECT_EQ(upDown(5)->buddy(), field(5));
}

TEST_F(PanelTest, ANewSecondRepaintsTheClockAloneOverTheFrameAsItWas)
{
    QGroupBox *frame = panel->Frame1[0];
    // The paint counts below need a frame that is on screen, since a hidden widget gets no paint
    // events.
    ASSERT_TRUE(frame->isVisible());
    // The frame looks as it would with a plain label in its place, pixel
    // for pixel: with no text and with every digit in every place.
    const QStringList texts = {"",         "2005/06/03", "1999/12/31", "2468/10/24",
                               "00:00:00", "12:34:56",   "23:59:59",   "07:18:49"};
    for (QLabel *label : {panel->Label12, panel->Label13}) {
        const QString was = label->text();
        // A child of the same frame with the same place and font, so that any difference in the
        // pictures comes from how the clock label paints itself.
        QLabel plain(frame);
        plain.setGeometry(label->geometry());
        plain.setFont(label->font());
        for (const QString &text : texts) {
            label->setText(text);
            // Only one of the two labels may be visible at each grab. grab() also draws the
            // children, so with both shown the texts would lie over each other in both pictures.
            plain.hide();
            const QImage shown = frame->grab().toImage();
            label->hide();
            plain.setText(text);
            plain.show();
            const QImage asPlain = frame->grab().toImage();
            label->show();
            EXPECT_EQ(shown, asPlain) << label->objectName().toStdString() << " " << text.toStdString();
        }
        // Puts the label's own text back, so that the clock test below starts from what the panel
        // had set.
        label->setText(was);
    }
    // The frame itself is not painted again for a new second.
    struct PaintCount : QObject {
        int paints = 0;
        bool eventFilter(QObject *, QEvent *e) override
        {
            // Adds 1 for a paint event and 0 for the others. Returning false passes the event on,
            // so the widget still paints as usual.
            paints += e->type() == QEvent::Paint;
            return false;
        }
    } frameCount, labelCount;
    // Paints still waiting from the grabs and from hiding and showing the labels are worked off
    // first, so that the filters do not count them.
    QCoreApplication::processEvents();
    frame->installEventFilter(&frameCount);
    panel->Label13->installEventFilter(&labelCount);
    // Moves the test clock by 1000 ms, from 08:00:00 to 08:00:01; no real time has to pass.
    t.clock.advance(1000);
    QCoreApplication::processEvents();
    frame->removeEventFilter(&frameCount);
    panel->Label13->removeEventFilter(&labelCount);
    EXPECT_EQ(panel->Label13->text(), "08:00:01");
    // The label may be painted more than once, but the frame not at all. Qt paints the parent
    // beneath a child that is not opaque, so a plain label would bring the frame's count above
    // zero.
    EXPECT_GE(labelCount.paints, 1);
    EXPECT_EQ(frameCount.paints, 0);
}

} // namespace
