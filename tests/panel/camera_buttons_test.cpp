// The camera frame's own buttons, against the simulator.

#include "camera/page_loader.h"
#include "camera_sim.h"
#include "panel/operation_panel.h"
#include "recording/recording_loop.h"
#include "settings/setting_keys.h"
#include "shell/document_window.h"
#include "shell/main_window.h"
#include "test_station.h"

#include <QLineEdit>
#include <QMdiSubWindow>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <gtest/gtest.h>

namespace {

// Runs the operation panel against a camera simulator on the local host. The order in the set-up
// matters: the camera has to be running before its port can be stored, and the settings are stored
// before the station starts. The tests call the click handlers directly, since the buttons are
// hidden, and judge the result by the requests the simulator counted, the picture in the document
// window and the files on disk.
struct CameraButtons : ::testing::Test {
    void SetUp() override
    {
        ASSERT_TRUE(camera.start());
        t.profile.store(keys::Settings, "IP", "127.0.0.1");
        t.profile.store(keys::Settings, "IP-Port", QString::number(camera.port()));
        t.profile.store(keys::DataPath, "PathDataFile", t.profile.dataDir());
        loop.startStation();
    }
    frmOperation &panel() { return *t.station->panel; }

    camsim::CameraSim camera;
    TestStation t;
    RecordingLoop loop{*t.station};
};

TEST_F(CameraButtons, AreDefinedHiddenOrDisabled)
{
    // isHidden reports the widget's own hidden flag, so the result does not depend on whether the
    // main window is on screen.
    EXPECT_TRUE(panel().Command5->isHidden());
    EXPECT_TRUE(panel().Command7->isHidden());
    EXPECT_TRUE(panel().Command8->isHidden());
    EXPECT_FALSE(panel().Command4->isHidden());
    EXPECT_FALSE(panel().Command4->isEnabled());
}

TEST_F(CameraButtons, RecAndStopSwitchTheCameraEachTimeInAnyOrder)
{
    // The spy is connected before the first command, so no page completion can be missed.
    QSignalSpy done(panel().WebBrowserTst, &PageLoader::documentComplete);
    // The repeated true shows that the buttons send a fixed state and do not toggle: the camera
    // must receive 1 twice in a row.
    for (bool on : {true, true, false, true, false}) {
        if (on)
            panel().Command5_Click();
        else
            panel().Command7_Click();
        // Waiting for each page keeps one command from overtaking or replacing the one before.
        ASSERT_TRUE(done.wait(5000));
    }
    EXPECT_EQ(camera.recCommands(), (std::vector<int>{1, 1, 0, 1, 0}));
    EXPECT_EQ(camera.requestCount("/cgi/live_s_hide2.cgi"), 5);
}

TEST_F(CameraButtons, LiveShowsThePictureOnlyWhenTheFetchWorks)
{
    frmDocument *doc = t.station->main->document();
    const QString caption = t.station->main->documentWindow()->windowTitle();
    panel().Command8_Click();
    EXPECT_FALSE(doc->picture().isNull());
    EXPECT_EQ(t.station->main->documentWindow()->windowTitle(), caption);
    EXPECT_TRUE(t.station->store.currentPicturePath.isEmpty());
    // A live picture is for viewing only, so nothing may be filed in the data folder.
    EXPECT_TRUE(
        QDir(t.profile.dataDir()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot).isEmpty());
    const QImage shown = doc->picture();

    camera.setFault(camsim::Fault::ServerError);
    QFile live(t.profile.programDir() + "/full.jpg");
    ASSERT_TRUE(live.open(QIODevice::ReadOnly));
    // The bytes are kept for comparison, because a failed fetch must spare the file on disk as
    // well as the picture on screen.
    const QByteArray before = live.readAll();
    live.close();
    panel().Command8_Click();
    EXPECT_EQ(doc->picture(), shown);
    ASSERT_TRUE(live.open(QIODevice::ReadOnly));
    EXPECT_EQ(live.readAll(), before);
}

} // namespace
