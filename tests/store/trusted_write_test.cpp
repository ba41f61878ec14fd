// The one write primitive on real volumes: a tmpfs that really fills up
// (the failure Qt's QSaveFile reports as success), and the ordinary cases.

#include "small_volume.h"
#include "station/trusted_write.h"
#include "store/image_store.h"
#include "temp_profile.h"

#include <QDir>
#include <QFile>
#include <gtest/gtest.h>

namespace {

using namespace trusted_write;

// The marker keeps a file that cannot be opened apart from an empty one.
QByteArray contentOf(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

// Hidden files are included so that a leftover with a dot name shows up. Subfolders are not
// listed.
QStringList everythingIn(const QString &folder)
{
    return QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
}

TEST(TrustedWrite, WritesReplacesAndLeavesNothingElse)
{
    TempProfile p;
    const QString path = p.dataDir() + "/a.jpg";
    ASSERT_TRUE(writeFile(path, {"first ", "picture"}));
    EXPECT_EQ(contentOf(path), "first picture");
    ASSERT_TRUE(writeFile(path, {"second"}, Durability::Synced));
    EXPECT_EQ(contentOf(path), "second");
    EXPECT_EQ(everythingIn(p.dataDir()), QStringList{"a.jpg"});

    // With Existing::Keep a taken name is an error, and the refused write must leave neither new
    // content nor a second file.
    const Outcome kept = writeFile(path, {"third"}, Durability::Cached, Existing::Keep);
    EXPECT_FALSE(kept);
    EXPECT_EQ(kept.error, errorText(EEXIST));
    EXPECT_EQ(contentOf(path), "second");
    EXPECT_EQ(everythingIn(p.dataDir()), QStringList{"a.jpg"});
}

// Three causes, each with its own error text: a missing parent folder, a file used as a folder,
// and a folder standing at the target path.
TEST(TrustedWrite, FailuresSayWhyAndKeepTheEarlierFile)
{
    TempProfile p;
    ASSERT_TRUE(writeFile(p.dataDir() + "/kept.jpg", {"earlier"}));
    QDir(p.dataDir()).mkdir("folder.jpg");
    EXPECT_EQ(writeFile(p.dataDir() + "/no/such/x.jpg", {"x"}).error, errorText(ENOENT));
    EXPECT_EQ(writeFile(p.dataDir() + "/kept.jpg/x.jpg", {"x"}).error, errorText(ENOTDIR));
    EXPECT_EQ(writeFile(p.dataDir() + "/folder.jpg", {"x"}).error, errorText(EISDIR));
    EXPECT_EQ(contentOf(p.dataDir() + "/kept.jpg"), "earlier");
    // folder.jpg is absent from the list because everythingIn names files only.
    EXPECT_EQ(everythingIn(p.dataDir()), QStringList{"kept.jpg"});
}

struct FullCase {
    qint64 bytes;
    Durability durability;
    const char *name;
};
// GoogleTest finds this through the namespace of FullCase, so it has to stay beside the struct.
// Failures then show the case name instead of raw bytes.
void PrintTo(const FullCase &c, std::ostream *os)
{
    *os << c.name;
}

class FullVolume : public ::testing::TestWithParam<FullCase> {};

// The earlier picture is written before the volume is filled, so the failed replacement has
// something to destroy. Once space is freed, the same body must replace it.
TEST_P(FullVolume, AWriteThatDoesNotFitFailsAndLeavesNoPart)
{
    SmallVolume volume(1024 * 1024);
    // GTEST_SKIP returns from the test, so where the volume cannot be mounted nothing below runs
    // and the reason is reported.
    if (!volume.mounted())
        GTEST_SKIP() << volume.whyNot;
    const QString path = volume.path() + "/20050603_140000_00.jpg";
    ASSERT_TRUE(writeFile(path, {"the earlier picture"}));
    // Less free than the write needs; a small write still fits Qt's buffer.
    volume.fillLeaving(GetParam().bytes / 2);

    // Only half of the body has room: 4 KiB free for 8 KiB, or 135 KiB for 270 KiB.
    const QByteArray body(GetParam().bytes, 'j');
    const Outcome written = writeFile(path, {body}, GetParam().durability);
    EXPECT_FALSE(written);
    EXPECT_EQ(written.error, "No space left on device");
    EXPECT_EQ(contentOf(path), "the earlier picture");
    // The filler takes up the space; a further name here would be a part left behind.
    EXPECT_EQ(everythingIn(volume.path()), (QStringList{".filler", "20050603_140000_00.jpg"}));

    // Room again: the same write goes through whole.
    volume.unfill();
    ASSERT_TRUE(writeFile(path, {body}, GetParam().durability));
    EXPECT_EQ(contentOf(path), body);
}

// Both sizes run with both durabilities, so a full disk has to be reported even when no sync is
// asked for.
INSTANTIATE_TEST_SUITE_P(
    Sizes, FullVolume,
    ::testing::Values(FullCase{8 * 1024, Durability::Cached, "night frame, cached"},
                      FullCase{8 * 1024, Durability::Synced, "night frame, synced"},
                      FullCase{270 * 1024, Durability::Cached, "day frame, cached"},
                      FullCase{270 * 1024, Durability::Synced, "day frame, synced"}));

TEST(TrustedWrite, AnAppendThatDoesNotFitLeavesNoHalfLine)
{
    SmallVolume volume(256 * 1024);
    if (!volume.mounted())
        GTEST_SKIP() << volume.whyNot;
    const QString path = volume.path() + "/ERROR.LOG";
    ASSERT_TRUE(appendLine(path, "first line\r\n"));
    volume.fillLeaving(0);
    // tmpfs hands out whole pages, so the page with the 12 bytes of the first line may still take
    // some of this line even with nothing left free. None of it may remain.
    const Outcome appended = appendLine(path, QByteArray(64 * 1024, 'x') + "\r\n");
    EXPECT_EQ(appended.error, "No space left on device");
    EXPECT_EQ(contentOf(path), "first line\r\n");
}

TEST(TrustedWrite, ACaptureCutShortByAFullDiskIsNotFiled)
{
    SmallVolume volume(1024 * 1024);
    if (!volume.mounted())
        GTEST_SKIP() << volume.whyNot;
    ImageStoreState state;
    // The day folder has to exist before the volume is filled; this call also sets
    // state.dayFolder, which is read at the end.
    ASSERT_TRUE(image_store::prepareDayFolders(volume.path(), QDate(2005, 6, 3), state));
    volume.fillLeaving(266 * 1024);
    // The capture is 270 KiB and 266 KiB are free, so nearly all of it fits before the space runs
    // out.
    const image_store::Filing filing = image_store::fileCapture(
        QByteArray(270 * 1024, 'j'), QDateTime(QDate(2005, 6, 3), QTime(14, 0)), state);
    EXPECT_FALSE(filing.ok());
    EXPECT_EQ(filing.error, "No space left on device");
    EXPECT_TRUE(everythingIn(state.dayFolder).isEmpty())
        << everythingIn(state.dayFolder).join(' ').toStdString();
}

} // namespace
