// The data folder: the set-up at start, "Browse...", the folder list, and
// the free-space display with its low-space warning.

#include "camera_sim.h"
#include "panel/folder_list.h"
#include "panel/operation_panel.h"
#include "panel/warning_window.h"
#include "recording/recording_loop.h"
#include "settings/setting_keys.h"
#include "shell/main_window.h"
#include "store/disk_space.h"
#include "test_station.h"

#include <QDir>
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QRegularExpression>
#include <QSet>
#include <QTest>
#include <gtest/gtest.h>

namespace {

// The qint64 type carries later products such as 12 * MB * MB, about 1.3e13, which would not fit
// in 32 bits.
constexpr qint64 MB = 1024 * 1024;

// The constructor fills only the profile, so a test can still change stored keys, station flags or
// `free` before it builds the panel. The lower-case setUp() is not gtest's SetUp(): each test that
// needs the panel calls it itself, once its start conditions are in place.
struct DataFolderTest : ::testing::Test {
    DataFolderTest()
    {
        t.profile.store(keys::Settings, "IP", "127.0.0.1");
        // Real sub-folders, so that tests can pick them, open them in the list or name them as the
        // folder for a run.
        QDir(t.profile.dataDir()).mkpath("sub1");
        QDir(t.profile.dataDir()).mkpath("sub2");
    }

    // Builds the panel (inside its main window) and runs its set-up, with
    // the free space coming from `freeMB` and every asked path recorded.
    void setUp()
    {
        // Building the main window comes first, because the station's panel pointer is read right
        // after it.
        main = std::make_unique<frmMain>(*t.station);
        panel = t.station->panel;
        // Replaced before initOperation(), which already asks for the free space. The lambda reads
        // `free` at each call, so a test that assigns `free` later changes the next answer without
        // installing anything again.
        t.station->freeBytes = [this](const QString &path) -> std::optional<qint64> {
            asked << path;
            return free;
        };
        panel->initOperation();
    }
    // Reads the key back from the profile rather than from the panel. A key that was never written
    // comes back as "<missing>", which differs from a stored empty text.
    QString stored() const { return t.profile.stored(keys::DataPath, "PathDataFile"); }
    QStringList messages() const { return t.prompter.messages(); }
    // Judges the first folder prompt only: a picker with another caption gives false, just as no
    // picker does.
    bool pickerOpened() const
    {
        for (const auto &a : t.prompter.asked)
            if (a.kind == "pickFolder")
                return a.text == "Select Data Save Folder";
        return false;
    }
    // Creates an empty file in the data folder and returns its path. The QFile closes when it goes
    // out of scope; a failed open marks the test as failed but still returns the path.
    QString file(const QString &name) const
    {
        const QString p = t.profile.dataDir() + "/" + name;
        QFile f(p);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        return p;
    }

    TestStation t;
    // Declared after `t`, so the window is destroyed first, while the station it was built with
    // still exists.
    std::unique_ptr<frmMain> main;
    // Not owned, and null until setUp() has run.
    frmOperation *panel = nullptr;
    // An empty optional stands for a volume whose space cannot be read. The default lies far above
    // the warning limit, so tests about other things see no warning.
    std::optional<qint64> free = 5000 * MB;
    QStringList asked;
};

TEST_F(DataFolderTest, StoredFolderIsTakenAndItsSpaceShown)
{
    t.profile.store(keys::DataPath, "PathDataFile", t.profile.dataDir());
    setUp();
    EXPECT_EQ(panel->dataFolder(), t.profile.dataDir());
    EXPECT_EQ(panel->Label9[0]->text(), "DiskSpace:@5000[MBytes]");
    // The figure alone could come from a query for the wrong path, so the path asked for is
    // checked too.
    EXPECT_EQ(asked.last(), t.profile.dataDir());
    EXPECT_TRUE(messages().isEmpty());
    EXPECT_EQ(t.profile.logMessages(), QStringList{});
}

// INI readers such as QSettings take an unquoted comma as a list separator, so a folder like
// "sky,cam" could come back in two pieces. The test expects the whole path, with no error and no
// picker.
TEST_F(DataFolderTest, HandEditedFolderWithACommaIsTaken)
{
    const QString folder = t.profile.dataDir() + "/sky,cam";
    ASSERT_TRUE(QDir().mkpath(folder));
    // Written as raw text, so that the comma stands unquoted as a person would type it.
    t.profile.writeStoreFile(
        "[Settings]\nIP=127.0.0.1\n[DataPath]\nPathDataFile=" + folder.toUtf8() + "\n");
    // The file changed behind the open settings, so they are reopened before the set-up reads the
    // folder.
    t.reopenSettings();
    setUp();
    EXPECT_EQ(panel->dataFolder(), folder);
    EXPECT_FALSE(pickerOpened());
    EXPECT_TRUE(messages().isEmpty());
    EXPECT_EQ(t.profile.logMessages(), QStringList{});
    // The set-up must not leave a cut or altered path in the store either.
    EXPECT_EQ(stored(), folder);
}

TEST_F(DataFolderTest, MissingStoredFolderIsReportedAndThePickerOpens)
{
    const QString gone = t.profile.dataDir() + "/deleted-between-runs";
    const QString chosen = t.profile.dataDir() + "/sub2";
    t.profile.store(keys::DataPath, "PathDataFile", gone);
    // Queued before setUp(), because the picker opens inside initOperation().
    t.prompter.folderAnswers = {chosen};
    setUp();
    EXPECT_EQ(t.profile.logMessages(), QStringList{"DataSavePath ERROR"});
    EXPECT_EQ(messages(),
              QStringList{"Data Save Path <" + gone + "> does not exist. Please set-up."});
    // The message is the first prompt; the picker follows it.
    EXPECT_EQ(t.prompter.asked.front().title, "Tarvel");
    EXPECT_TRUE(pickerOpened());
    // The choice becomes the data folder and is stored.
    EXPECT_EQ(panel->dataFolder(), chosen);
    EXPECT_EQ(stored(), chosen);
    EXPECT_EQ(asked.last(), chosen);
}

TEST_F(DataFolderTest, FirstRunWithoutAStoredFolderAsksForOne)
{
    setUp();
    EXPECT_EQ(t.profile.logMessages(), QStringList{"DataSavePath ERROR"});
    // With no key stored the path is empty, so the message shows nothing between the angle
    // brackets.
    EXPECT_EQ(messages(), QStringList{"Data Save Path <> does not exist. Please set-up."});
    EXPECT_TRUE(pickerOpened());
    // Cancelled: the list keeps the process's folder for this run, and the
    // store keeps the unusable path until the list changes.
    EXPECT_EQ(panel->dataFolder(), QDir::currentPath());
    EXPECT_EQ(stored(), "<missing>");
}

TEST_F(DataFolderTest, ChosenFileIsNotReadyAndTheOldFolderStays)
{
    t.profile.store(keys::DataPath, "PathDataFile", t.profile.dataDir());
    setUp();
    // The path exists but is a file, so a check for mere existence would accept it.
    const QString picked = file("not-a-folder.txt");
    // Spoils the stored value on purpose. If the key kept the right folder all along, the last
    // check on stored() could not tell a rewrite from no write at all.
    t.settings->write(keys::PathDataFile, "scribbled over");
    t.prompter.folderAnswers = {picked};
    // Drops the queries made by the set-up, so that the list shows only what the click causes.
    asked.clear();
    QTest::mouseClick(panel->Command3[0], Qt::LeftButton);
    EXPECT_EQ(messages(), QStringList{"The selected [" + picked + "] is not ready."});
    EXPECT_EQ(panel->dataFolder(), t.profile.dataDir());
    // Putting the old folder back stores it again.
    EXPECT_EQ(stored(), t.profile.dataDir());
    // A refused choice does not ask for the free space.
    EXPECT_TRUE(asked.isEmpty());
}

TEST_F(DataFolderTest, CancelledOrVirtualChoiceChangesNothing)
{
    t.profile.store(keys::DataPath, "PathDataFile", t.profile.dataDir());
    setUp();
    // A null answer is a cancelled picker. The smb address has no local path, and
    // pickedFolderPath() turns it into an empty text, so both end as no choice: no message, no
    // write and no space query.
    for (const QString &answer : {QString(), QStringLiteral("smb://host/share")}) {
        SCOPED_TRACE(answer.toStdString());
        t.prompter.folderAnswers = {answer};
        asked.clear();
        panel->Command3_Click();
        EXPECT_TRUE(messages().isEmpty());
        EXPECT_EQ(panel->dataFolder(), t.profile.dataDir());
        EXPECT_EQ(stored(), t.profile.dataDir());
        EXPECT_TRUE(asked.isEmpty());
    }
}

TEST_F(DataFolderTest, BrowseChoiceIsStoredAndItsSpaceShown)
{
    t.profile.store(keys::DataPath, "PathDataFile", t.profile.dataDir());
    setUp();
    const QString chosen = t.profile.dataDir() + "/sub1/";
    // The answer is a file URL with a trailing slash; the panel has to turn it into a plain path
    // and drop the slash.
    t.prompter.folderAnswers = {QUrl::fromLocalFile(chosen).toString()};
    // Differs from the 5000 MB of the set-up, so the old label text cannot pass for a refreshed
    // one.
    free = 1532 * MB;
    panel->Command3_Click();
    const QString clean = t.profile.dataDir() + "/sub1";
    EXPECT_EQ(panel->dataFolder(), clean);
    EXPECT_EQ(stored(), clean); // no trailing separator
    EXPECT_EQ(asked.last(), clean);
    EXPECT_EQ(panel->Label9[0]->text(), "DiskSpace:@1532[MBytes]");
}

TEST_F(DataFolderTest, OpeningASubFolderStoresItWithoutRefreshingTheSpace)
{
    t.profile.store(keys::DataPath, "PathDataFile", t.profile.dataDir());
    setUp();
    // The list must be shown and laid out before item rectangles and mouse positions mean
    // anything.
    main->show();
    FolderList *list = panel->Dir1[0];
    const QString sub = t.profile.dataDir() + "/sub2";
    QListWidgetItem *item = nullptr;
    for (int i = 0; i < list->count(); ++i)
        if (list->item(i)->data(Qt::UserRole).toString() == sub)
            item = list->item(i);
    ASSERT_NE(item, nullptr);
    const QString spaceText = panel->Label9[0]->text();
    // Only 1 MB is left from here on. If opening the folder did check the space, the label would
    // change, the path would be recorded and a beep would sound, and the checks below would catch
    // each of these.
    free = 1 * MB;
    asked.clear();
    const QPoint at = list->visualItemRect(item).center();
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, at);
    QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, at);
    EXPECT_EQ(panel->dataFolder(), sub);
    EXPECT_EQ(stored(), sub);
    EXPECT_EQ(panel->Label9[0]->text(), spaceText);
    EXPECT_TRUE(asked.isEmpty());
    EXPECT_TRUE(messages().isEmpty());
    EXPECT_EQ(t.prompter.beeps, 0);
}

TEST_F(DataFolderTest, ArmedRecordingLocksTheFolder)
{
    t.profile.store(keys::DataPath, "PathDataFile", t.profile.dataDir());
    setUp();
    panel->Command1_Click();
    // A fatal check: the lock can only be judged once Start has really armed the recording.
    ASSERT_TRUE(t.station->rec.recording);
    EXPECT_FALSE(panel->Dir1[0]->isEnabled());
    EXPECT_FALSE(panel->Command3[0]->isEnabled());
    t.prompter.folderAnswers = {t.profile.dataDir() + "/sub1"};
    // A real click, not Command3_Click(), because Qt drops mouse input on a disabled button while
    // a direct call would go straight through.
    QTest::mouseClick(panel->Command3[0], Qt::LeftButton);
    EXPECT_EQ(panel->dataFolder(), t.profile.dataDir());
    // The queued answer is still there, so no picker has taken it.
    EXPECT_EQ(t.prompter.folderAnswers.size(), 1u);
}

// The bytes are rounded to whole megabytes, halves to the even number, and the warning comes when
// the rounded figure is below 20. So 19.5 MB becomes 20 and passes, 18.5 MB becomes 18 and warns,
// and one byte less than 19.5 MB becomes 19 and warns. An unknown volume warns as well.
TEST_F(DataFolderTest, LowSpaceWarningFollowsTheRoundedMegabytes)
{
    t.profile.store(keys::DataPath, "PathDataFile", t.profile.dataDir());
    setUp();
    const struct {
        const char *name;
        std::optional<qint64> bytes;
        const char *text;
        bool warns;
    } rows[] = {
        {"19.5 MB rounds up to the even 20", 19 * MB + MB / 2, "DiskSpace:@20[MBytes]", false},
        {"18.5 MB rounds down to the even 18", 18 * MB + MB / 2, "DiskSpace:@18[MBytes]", true},
        {"20.5 MB rounds down to the even 20", 20 * MB + MB / 2, "DiskSpace:@20[MBytes]", false},
        {"just under 19.5 MB", 19 * MB + MB / 2 - 1, "DiskSpace:@19[MBytes]", true},
        {"exactly 20 MB", 20 * MB, "DiskSpace:@20[MBytes]", false},
        {"empty volume", 0, "DiskSpace:@0[MBytes]", true},
        {"1532 MB", 1532 * MB, "DiskSpace:@1532[MBytes]", false},
        {"12 TB, beyond 32 bits of kilobytes", 12 * MB * MB, "DiskSpace:@12582912[MBytes]", false},
        {"volume unknown", std::nullopt, "DiskSpace:----[MBytes]", true},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.name);
        // Closes the window left by an earlier low row, so that a visible one below must come from
        // this row.
        if (panel->warningWindow())
            panel->warningWindow()->close();
        // Beeps and log entries add up over the rows, so each row compares with the counts taken
        // just before its check.
        const int beeps = t.prompter.beeps;
        const qsizetype logged = t.profile.logMessages().size();
        free = r.bytes;
        panel->showDiskSpace();
        EXPECT_EQ(panel->Label9[0]->text(), r.text);
        EXPECT_EQ(t.prompter.beeps, beeps + (r.warns ? 1 : 0));
        // The figure as the label shows it, "----" when the volume is unknown.
        const QString figure =
            QString(r.text).mid(QString("DiskSpace:").size()).remove(QChar(0x40));
        // For the 18.5 MB row the label text "DiskSpace:@18[MBytes]" is cut to "18[MBytes]", and
        // the one new entry must be "DiskSpace Warning 18[MBytes]". A row that does not warn must
        // add no entry.
        EXPECT_EQ(t.profile.logMessages().mid(logged),
                  r.warns ? QStringList{"DiskSpace Warning " + figure} : QStringList{});
        // The pointer is tested first because the window does not exist until the first low check;
        // the first row does not warn.
        const bool shown = panel->warningWindow() && panel->warningWindow()->isVisible();
        EXPECT_EQ(shown, r.warns);
    }
}

TEST_F(DataFolderTest, WarningWindowIsOneWindowShownAgainAtEveryLowCheck)
{
    t.profile.store(keys::DataPath, "PathDataFile", t.profile.dataDir());
    // Set before setUp(), so that the set-up itself raises the warning.
    free = 3 * MB;
    setUp();
    Frm_massege *first = panel->warningWindow();
    ASSERT_NE(first, nullptr);
    EXPECT_TRUE(first->isVisible());
    EXPECT_EQ(first->windowTitle(), "Warning");
    EXPECT_EQ(t.prompter.beeps, 2); // the set-up checks twice
    QTest::mouseClick(first->Command1, Qt::LeftButton);
    // Closing only hides the window. The pointer stays valid, and the next low check must show
    // this same object again.
    EXPECT_FALSE(first->isVisible());
    panel->Command1_Click(); // Start checks the space too
    EXPECT_EQ(panel->warningWindow(), first);
    EXPECT_TRUE(first->isVisible());
    EXPECT_EQ(t.prompter.beeps, 3);
    EXPECT_TRUE(t.station->rec.recording) << "the warning blocks nothing";
}

// Uses no fixture, so freeBytes stays as the station was built and the figure comes from the disk.
TEST(DiskSpace, RealVolumeOfTheDataFolder)
{
    TestStation t;
    t.profile.store(keys::DataPath, "PathDataFile", t.profile.dataDir());
    frmMain main(*t.station);
    frmOperation *panel = t.station->panel;
    panel->initOperation(); // the real free-space source
    // Accepts any whole number, since the real space is not known beforehand, but not the "----"
    // of an unknown volume.
    const QRegularExpression shown(QStringLiteral("^DiskSpace:@\\d+\\[MBytes\\]$"));
    EXPECT_TRUE(shown.match(panel->Label9[0]->text()).hasMatch())
        << panel->Label9[0]->text().toStdString();
    const std::optional<qint64> bytes = disk_space::volumeFreeBytes(t.profile.dataDir());
    ASSERT_TRUE(bytes.has_value());
    EXPECT_GT(*bytes, 0);
    // An empty path names no volume, so the answer is an empty optional and not zero.
    EXPECT_EQ(disk_space::volumeFreeBytes(QString()), std::nullopt);
}

// A plain path passes unchanged, with its space and its percent sign undecoded, and "C:/Sky" must
// not be read as a URL with the scheme "C". A file URL gives its local path; other schemes and an
// empty answer give an empty text.
TEST(DiskSpace, PickerAnswersAsFileSystemPaths)
{
    const std::pair<QString, QString> rows[] = {
        {"/srv/sky/data", "/srv/sky/data"},
        {"/srv/my data/100%", "/srv/my data/100%"},
        {"file:///srv/sky", "/srv/sky"},
        {"C:/Sky", "C:/Sky"},
        {"smb://host/share", ""},
        {"trash:/", ""},
        {"", ""},
    };
    for (const auto &[answer, path] : rows)
        EXPECT_EQ(pickedFolderPath(answer), path) << answer.toStdString();
}

} // namespace

TEST_F(DataFolderTest, UnattendedAMissingFolderIsLoggedAndStaysTheDataFolder)
{
    const QString gone = t.profile.root() + "/gone";
    // Runs once with a stored path that does not exist and once with no stored path. Inside the
    // loop `stored` is this path and hides the fixture's stored() method.
    for (const QString &stored : {gone, QString()}) {
        SCOPED_TRACE(stored.toStdString());
        // A new station for each round, so that its log and prompts start empty and can be
        // compared whole.
        TestStation fresh;
        fresh.profile.store(keys::Settings, "IP", "127.0.0.1");
        if (!stored.isEmpty())
            fresh.profile.store(keys::DataPath, "PathDataFile", stored);
        // Must be set before initOperation(), which decides there whether to open the picker.
        fresh.station->unattended = true;
        frmMain window(*fresh.station);
        frmOperation *p = fresh.station->panel;
        fresh.station->freeBytes = [](const QString &) { return std::optional<qint64>(5000 * MB); };
        p->initOperation();
        // Logged and told, but no picker waits for an answer.
        EXPECT_EQ(fresh.profile.logMessages(), QStringList{"DataSavePath ERROR"});
        // Exactly one prompt, the message, shows that no picker followed. The check is fatal
        // because the next lines read element 0.
        ASSERT_EQ(fresh.prompter.asked.size(), 1u);
        EXPECT_EQ(fresh.prompter.asked[0].kind, "message");
        EXPECT_EQ(fresh.prompter.asked[0].text,
                  "Data Save Path <" + stored + "> does not exist. Please set-up.");
        // Never the working folder: the stored one, or none at all.
        EXPECT_EQ(p->dataFolder(), stored);
        EXPECT_EQ(fresh.profile.stored(keys::DataPath, "PathDataFile"),
                  stored.isEmpty() ? "<missing>" : stored);
    }
}

// Running unattended suppresses only the picker at start: "Browse..." still works, and its choice
// replaces the missing folder in the panel and in the store.
TEST_F(DataFolderTest, UnattendedAFolderChosenLaterIsTheDataFolder)
{
    t.profile.store(keys::DataPath, "PathDataFile", t.profile.root() + "/gone");
    t.station->unattended = true;
    setUp();
    // Queued after setUp(), so the answer can only be used by the click below.
    t.prompter.folderAnswers = {t.profile.dataDir() + "/sub1"};
    panel->Command3_Click();
    EXPECT_EQ(panel->dataFolder(), t.profile.dataDir() + "/sub1");
    EXPECT_EQ(stored(), t.profile.dataDir() + "/sub1");
}

TEST_F(DataFolderTest, UnattendedAShotWithTheFolderMissingFilesNothingAnywhere)
{
    camsim::CameraSim camera;
    ASSERT_TRUE(camera.start());
    const QString gone = t.profile.root() + "/gone";
    // A schedule from hour 0 to 23:59 with a one-minute interval, so that shots fall due soon
    // after the start.
    for (const auto &[key, value] : std::vector<std::pair<QString, QString>>{
             {"StartHour", "0"}, {"EndHour", "23"}, {"EndMinute", "59"}, {"IntervalMinute", "1"}})
        t.profile.store(keys::Operation, key, value);
    // Joins the loop to the simulated camera, which listens on a port known only once it has
    // started.
    t.profile.store(keys::Settings, "IP-Port", QString::number(camera.port()));
    t.profile.store(keys::Settings, "RawFlg", "1");
    t.profile.store(keys::DataPath, "PathDataFile", gone);
    t.station->unattended = true;
    t.station->state.setRecording(true); // as the countdown leaves it
    RecordingLoop loop(*t.station);
    const QDateTime until = t.clock.now().addSecs(150);
    // Ends run() once the test clock has moved 150 seconds, which leaves room for two one-minute
    // intervals.
    loop.stopWhen = [&] { return t.clock.now() >= until; };
    loop.run();

    // Proves that a picture was really fetched; otherwise the missing folders below would prove
    // nothing.
    EXPECT_GE(camera.requestCount("/Images/full.jpg"), 1);
    EXPECT_EQ(t.station->panel->dataFolder(), gone);
    // The missing folder must not be created by the shot either.
    EXPECT_FALSE(QDir(gone).exists());
    const QString day = t.clock.now().date().toString("yyyyMMdd");
    // The working folder and the program folder are the likely places for stray files, so neither
    // may have gained a day folder or an "Edit" folder.
    for (const QString &folder : {QDir::currentPath(), t.profile.programDir()}) {
        EXPECT_FALSE(QDir(folder + "/" + day).exists()) << folder.toStdString();
        EXPECT_FALSE(QDir(folder + "/Edit").exists()) << folder.toStdString();
    }
}

TEST_F(DataFolderTest, FolderGivenForTheRunIsUsedAndNotStored)
{
    t.profile.store(keys::DataPath, "PathDataFile", t.profile.dataDir());
    // This folder wins over the stored one for the run, while the store keeps its own value; the
    // two differ, so a mix-up would show.
    t.station->dataFolderForRun = t.profile.dataDir() + "/sub2";
    setUp();
    EXPECT_EQ(panel->dataFolder(), t.profile.dataDir() + "/sub2");
    EXPECT_EQ(stored(), t.profile.dataDir());
    EXPECT_TRUE(t.prompter.asked.empty());
    EXPECT_EQ(asked.last(), t.profile.dataDir() + "/sub2");

    // Missing, it is reported under its own name; unattended it stays.
    TestStation other;
    // The stored folder exists here, so the message can only be about the folder given for the
    // run.
    other.profile.store(keys::DataPath, "PathDataFile", other.profile.dataDir());
    other.station->dataFolderForRun = other.profile.root() + "/not-yet";
    other.station->unattended = true;
    frmMain window(*other.station);
    other.station->panel->initOperation();
    EXPECT_EQ(other.station->panel->dataFolder(), other.profile.root() + "/not-yet");
    EXPECT_EQ(other.prompter.messages(), QStringList{"Data Save Path <" + other.profile.root() +
                                                     "/not-yet> does not exist. Please set-up."});
    EXPECT_EQ(other.profile.stored(keys::DataPath, "PathDataFile"), other.profile.dataDir());
}

TEST_F(DataFolderTest, AFolderOfManySubFoldersListsThemAllWithOneSharedIcon)
{
    // The list is built at start and on every change of folder; an icon made
    // afresh for each of hundreds of entries held tens of megabytes.
    for (int i = 0; i < 300; ++i)
        QDir(t.profile.dataDir()).mkpath(QStringLiteral("many%1").arg(i, 3, 10, QLatin1Char('0')));
    t.profile.store(keys::DataPath, "PathDataFile", t.profile.dataDir());
    setUp();
    FolderList *list = panel->Dir1[0];
    QSet<qint64> icons;
    int listedMany = 0;
    for (int i = 0; i < list->count(); ++i) {
        // Copies of one QIcon share a cache key, while icons made separately have different ones,
        // so the size of the set is the number of distinct icons.
        icons.insert(list->item(i)->icon().cacheKey());
        // Adds 1 for each matching entry. The text is trimmed because entries may be indented;
        // "sub1" and "sub2" do not count.
        listedMany += list->item(i)->text().trimmed().startsWith("many");
    }
    EXPECT_EQ(listedMany, 300);
    EXPECT_LE(icons.size(), 2); // the open chain's icon and the sub-folders'
}
