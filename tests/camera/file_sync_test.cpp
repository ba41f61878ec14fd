/*
 * Checks how the station finds out whether a picture is already in its day folder, and when its
 * sync timer reports that a sync is due. Sync_file answers yes or no for a name or pattern in
 * store.dayFolder, while SchFile takes a whole path and returns the matches together with a flag
 * for whether the listing went through. Failures show up as status text, which the fixture copies
 * into a label. The timer's ticks are made by hand, so no test waits for real time.
 */
#include "camera/file_sync.h"

#include "test_station.h"

#include "qt_print.h"

#include <QDir>
#include <QFile>
#include <QLabel>

#include <gtest/gtest.h>

using file_sync::SchFile;
using file_sync::Sync_file;

namespace {

const QString kSyncError = QStringLiteral("ファイル同期処理エラー");
const QString kOverflow = QStringLiteral("ファイル同期処理　ファイル名バッファオーバー");

class FileSyncTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The label keeps the latest status text and stays empty until there is one, so comparing
        // it with QString() means that nothing was reported.
        QObject::connect(&t.station->state, &StationState::statusChanged, &status,
                         &QLabel::setText);
        QDir data(t.profile.dataDir());
        ASSERT_TRUE(data.mkpath(QStringLiteral("20050603")));
        ASSERT_TRUE(data.mkpath(QStringLiteral("20050602")));
        // The slash belongs to the folder, since names and patterns are put straight after it.
        today = data.filePath(QStringLiteral("20050603")) + QLatin1Char('/');
        yesterday = data.filePath(QStringLiteral("20050602")) + QLatin1Char('/');
        t.station->store.dayFolder = today;
    }
    static void touch(const QString &path)
    {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("x");
    }
    bool check(const QString &name) { return Sync_file(*t.station, name); }

    TestStation t;
    QLabel status;
    QString today, yesterday;
};

} // namespace

TEST_F(FileSyncTest, NamePresentOnlyInItsOwnDayFolder)
{
    touch(yesterday + QStringLiteral("20050602_235500_00.jpg"));
    // The date in the name does not choose the folder: this file exists in yesterday's, but only
    // the current day folder is searched.
    EXPECT_FALSE(check(QStringLiteral("20050602_235500_00.jpg")));
    touch(today + QStringLiteral("20050603_133000_00.jpg"));
    EXPECT_TRUE(check(QStringLiteral("20050603_133000_00.jpg")));
    EXPECT_FALSE(check(QStringLiteral("20050603_133500_00.jpg")));
    // Names follow this file system: case counts here.
    EXPECT_FALSE(check(QStringLiteral("20050603_133000_00.JPG")));
    EXPECT_EQ(status.text(), QString());
}

TEST_F(FileSyncTest, FoldersDoNotCountHiddenFilesDo)
{
    ASSERT_TRUE(QDir(today).mkdir(QStringLiteral("sub.jpg")));
    EXPECT_FALSE(check(QStringLiteral("sub.jpg")));
    EXPECT_FALSE(check(QString())); // a folder is not a file
    touch(today + QStringLiteral(".hidden"));
    EXPECT_TRUE(check(QStringLiteral(".hidden")));
    EXPECT_TRUE(check(QString()));
}

TEST_F(FileSyncTest, EmptyNameAsksForAnyFile)
{
    // An empty name is a question of its own, so a caller without a name must not ask: the answer
    // turns to yes as soon as the folder holds any file.
    EXPECT_FALSE(check(QString()));
    touch(today + QStringLiteral("anything.txt"));
    EXPECT_TRUE(check(QString()));
}

TEST_F(FileSyncTest, Patterns)
{
    touch(today + QStringLiteral("20050603_133000_00.jpg"));
    touch(today + QStringLiteral("20050603_134000_00.jpg"));
    touch(today + QStringLiteral("a[1].jpg"));
    const struct {
        const char *pattern;
        // One less than the number of matches, so -1 stands for none. A ? takes one character:
        // 20050603_13?000_00.jpg finds 133000 and 134000 and gives 1.
        int lastIndex;
    } cases[] = {
        {"*.jpg", 2},    {"20050603_13?000_00.jpg", 1}, {"*_1330*", 0}, {"*.png", -1},
        {"a[1].jpg", 0}, // brackets are no wildcards
        {"a[1]?jpg", 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.pattern);
        const auto found = SchFile(*t.station, today + QString::fromLatin1(c.pattern));
        // Finding nothing is still a complete listing, as *.png shows.
        EXPECT_TRUE(found.complete);
        EXPECT_EQ(found.lastIndex, c.lastIndex);
        EXPECT_EQ(int(found.paths.size()), c.lastIndex + 1);
        for (const QString &p : found.paths)
            EXPECT_TRUE(p.startsWith(today)) << p.toStdString();
    }
    EXPECT_TRUE(check(QStringLiteral("*.jpg")));
    EXPECT_FALSE(check(QStringLiteral("*.png")));
}

TEST_F(FileSyncTest, PathWithoutSeparatorIsIncomplete)
{
    // Without a separator there is no folder to list, and the search stops as incomplete instead
    // of turning to the current directory.
    const auto found = SchFile(*t.station, QStringLiteral("20050603_133000_00.jpg"));
    EXPECT_FALSE(found.complete);
    EXPECT_EQ(found.lastIndex, -1);
    EXPECT_TRUE(found.paths.empty());

    // With an empty day folder the bare name is all that is left of the path, so Sync_file meets
    // the same case, answers no and reports it.
    t.station->store.dayFolder.clear(); // day folder never prepared
    EXPECT_FALSE(check(QStringLiteral("x.jpg")));
    EXPECT_EQ(status.text(), kSyncError);
}

TEST_F(FileSyncTest, MissingFolderCompletesWithNothing)
{
    const auto found = SchFile(*t.station, today + QStringLiteral("nope/*"));
    // Unlike a path without a separator, a folder that does not exist counts as one without
    // matches.
    EXPECT_TRUE(found.complete);
    EXPECT_EQ(found.lastIndex, -1);
}

TEST_F(FileSyncTest, ThousandMatchesFitOneMoreOverflows)
{
    for (int i = 0; i < 1000; ++i)
        touch(today + QStringLiteral("f%1.jpg").arg(i, 4, 10, QLatin1Char('0')));
    auto found = SchFile(*t.station, today + QStringLiteral("*.jpg"));
    EXPECT_TRUE(found.complete);
    EXPECT_EQ(found.lastIndex, 999);
    EXPECT_EQ(status.text(), QString());

    // The 1001st match. The listing keeps the first 1000, indexes 0 to 999, and marks itself
    // incomplete.
    touch(today + QStringLiteral("f1000.jpg"));
    found = SchFile(*t.station, today + QStringLiteral("*.jpg"));
    EXPECT_FALSE(found.complete);
    EXPECT_EQ(found.lastIndex, 999);
    EXPECT_EQ(status.text(), kOverflow);

    // Sync_file then reports the failed check and answers False.
    EXPECT_FALSE(check(QStringLiteral("*.jpg")));
    EXPECT_EQ(status.text(), kSyncError);
    // The limit counts matches, not files: the folder holds 1001, but this name fits only one.
    EXPECT_TRUE(check(QStringLiteral("f0001.jpg")));
}

TEST_F(FileSyncTest, PendingEventsRunOnceBeforeTheListing)
{
    int ran = 0;
    // Queued, so it runs only when events are processed, and nothing but the check does that here.
    // Callers must therefore expect other handlers to run during a check.
    QMetaObject::invokeMethod(
        &status, [&] { ++ran; }, Qt::QueuedConnection);
    check(QStringLiteral("x.jpg"));
    EXPECT_EQ(ran, 1);
}

TEST(SyncTimer, StartsOffAndIsDueAfter180Ticks)
{
    VirtualClock clock;
    file_sync::SyncTimer s;
    s.setUp(clock);
    ASSERT_TRUE(s.Tim_sync);
    EXPECT_FALSE(s.Tim_sync->isActive());
    EXPECT_EQ(s.Tim_sync->interval(), 10000);
    EXPECT_EQ(s.tickCount, 0);
    EXPECT_FALSE(s.syncDue);
    // A running timer would have ticked 360 times by now, 3600 s at 10 s each, twice what makes a
    // sync due.
    clock.advance(3600 * 1000); // an hour passes: the timer stays silent
    EXPECT_EQ(s.tickCount, 0);

    // Calls the handler directly, as the timer is off. 179 ticks stand for 1790 s; the next one
    // completes the half hour.
    for (int i = 0; i < 179; ++i)
        s.Tim_sync_Timer();
    EXPECT_FALSE(s.syncDue);
    s.Tim_sync_Timer();
    EXPECT_EQ(s.tickCount, 180);
    EXPECT_TRUE(s.syncDue);
}
