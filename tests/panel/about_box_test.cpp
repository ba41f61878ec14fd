// The about box: title, version, the etched line, closing, and the
// system-information button with and without a tool.

#include "panel/about_box.h"
#include "scripted_prompter.h"

#include <QLabel>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

namespace {

// Shows the about box with its tool search and tool start replaced by functions that record their
// argument and return what the test has set, so no program is run. An empty toolPath means that no
// tool was found, and startWorks decides whether a found one starts. The tests press the buttons
// or call StartSysInfo, then check the two recorded lists, the prompter and whether the box is
// still visible.
struct AboutTest : ::testing::Test {
    AboutTest() : box(prompter)
    {
        box.findTool = [this](const QString &name) {
            looked << name;
            return toolPath;
        };
        box.startTool = [this](const QString &path) {
            started << path;
            return startWorks;
        };
        box.show();
    }
    // Declared before the box, which is constructed with it, so it is also destroyed after the
    // box.
    ScriptedPrompter prompter;
    frmAbout box;
    QStringList looked, started;
    QString toolPath;
    bool startWorks = true;
};

TEST_F(AboutTest, ShowsTitleVersionAndIcon)
{
    EXPECT_EQ(box.windowTitle(), "Version Informasion Total Velmora");
    EXPECT_EQ(box.lblVersion->text(), "Version 4.1.1");
    EXPECT_EQ(box.lblTitle->text(), "Tarvel");
    EXPECT_FALSE(box.picIcon->pixmap().isNull());
    EXPECT_EQ(box.cmdOK->text(), "OK");
    EXPECT_TRUE(box.cmdOK->isDefault());
    EXPECT_EQ(box.cmdSysInfo->text(), "System(&S)...");
    EXPECT_EQ(box.Line1[0]->palette().color(QPalette::Window), QColor(Qt::white));
    EXPECT_EQ(box.Line1[1]->palette().color(QPalette::Window), QColor(128, 128, 128));
    // The grey line lies exactly one pixel above the white one with the same size, which gives the
    // etched look.
    EXPECT_EQ(box.Line1[0]->geometry().translated(0, -1), box.Line1[1]->geometry());
    for (const char *name :
         {"picIcon", "lblTitle", "lblVersion", "Line1(0)", "Line1(1)", "cmdOK", "cmdSysInfo"})
        EXPECT_NE(box.findChild<QWidget *>(name), nullptr) << name;
}

TEST_F(AboutTest, EscapeAndOkClose)
{
    QTest::keyClick(&box, Qt::Key_Escape);
    EXPECT_FALSE(box.isVisible());
    // Closing leaves the object usable, so the same box is shown again for the second way of
    // closing.
    box.show();
    QTest::mouseClick(box.cmdOK, Qt::LeftButton);
    EXPECT_FALSE(box.isVisible());
    EXPECT_TRUE(prompter.asked.empty());
}

TEST_F(AboutTest, WithoutAToolTheButtonExplainsAndTheBoxStays)
{
    QTest::mouseClick(box.cmdSysInfo, Qt::LeftButton);
    // The search ran once and returned an empty path, so the start function must not be reached.
    EXPECT_EQ(looked, QStringList{"hardinfo"});
    EXPECT_TRUE(started.isEmpty());
    ASSERT_EQ(prompter.asked.size(), 1u);
    EXPECT_EQ(prompter.asked[0].text, "At present, system information cannot be used.");
    EXPECT_EQ(prompter.asked[0].title, "Tarvel");
    EXPECT_TRUE(box.isVisible());
}

TEST_F(AboutTest, ToolFoundIsStartedOrExplainedWhenItWillNotStart)
{
    QTemporaryDir dir;
    toolPath = dir.filePath("hardinfo");
    // An empty file is enough: it makes the path exist, and the replaced start function never
    // executes it.
    QFile f(toolPath);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.close();
    box.StartSysInfo();
    EXPECT_EQ(started, QStringList{toolPath});
    EXPECT_TRUE(prompter.asked.empty());

    // The tool is still found, but starting it now reports failure. The first call left no prompt,
    // so the single message expected below belongs to this one.
    startWorks = false;
    box.StartSysInfo();
    EXPECT_EQ(prompter.messages(), QStringList{"At present, system information cannot be used."});
    EXPECT_TRUE(box.isVisible());
}

} // namespace
