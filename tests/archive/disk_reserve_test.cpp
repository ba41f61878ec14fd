// The disk reserve on real files: day folders laid out as the station leaves
// them, free space either from a real small tmpfs (root only) or from the
// bytes the data folder holds on a volume of a given size, and the archive's
// answer from a set of confirmed paths or from its real journal.

#include "../recording/recording_fixture.h"
#include "app/station_archive.h"
#include "archive/archive_journal.h"
#include "archive/disk_reserve.h"
#include "settings/settings_store.h"
#include "small_volume.h"
#include "station/snapshot.h"
#include "store/disk_space.h"
#include "temp_profile.h"

#include <QCoreApplication>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <future>
#include <mutex>
#include <set>
#include <thread>

#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr qint64 KB = 1024;
// Both units are 64-bit, so a product such as 2048 * MB (2147483648) does not overflow a 32-bit
// int.
constexpr qint64 MB = 1024 * 1024;
const QDate kToday(2026, 12, 19);
// The tests run on this fixed clock rather than the system's, so which days count as old does not
// depend on when the suite is run.
const QDateTime kNoon(kToday, QTime(12, 0));

QString dayName(const QDate &day)
{
    return day.toString("yyyyMMdd");
}

// ASSERT_* returns from this helper and not from the test that called it, so a failed write is
// reported while the test goes on. The file is flushed and closed when f leaves scope, so its size
// on disk is right once this returns.
void writeBytes(const QString &path, qint64 bytes)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly)) << path.toStdString();
    ASSERT_EQ(f.write(QByteArray(bytes, 'x')), bytes);
}

// A folder made read-only for this process: by permissions for a user, by a
// read-only bind mount for root (whom permissions do not stop).
class ReadOnlyFolder {
public:
    explicit ReadOnlyFolder(const QString &path) : path_(QFile::encodeName(path))
    {
        // The owner of a folder without write permission can neither unlink nor add entries in it.
        // Root passes that check, so it takes the mount path below.
        if (::geteuid() != 0) {
            ok_ = ::chmod(path_.constData(), 0555) == 0;
            return;
        }
        // Linux ignores MS_RDONLY on the call that creates a bind mount, so the folder is first
        // bound onto itself and then remounted read-only. If the second call fails, ok() is false
        // but mounted_ stays true, and release() still takes the mount away.
        mounted_ = ::mount(path_.constData(), path_.constData(), nullptr, MS_BIND, nullptr) == 0;
        ok_ = mounted_ && ::mount(nullptr, path_.constData(), nullptr,
                                  MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) == 0;
    }
    ~ReadOnlyFolder() { release(); }
    // Undoes whichever way was used and clears both flags, so the destructor does nothing after an
    // early call. The lazy unmount succeeds even while something is still open in the folder. It
    // has to happen before the fixture's temporary folder is removed, which holds because these
    // objects are locals of the test body.
    void release()
    {
        if (mounted_)
            ::umount2(path_.constData(), MNT_DETACH);
        else if (ok_)
            ::chmod(path_.constData(), 0755);
        mounted_ = ok_ = false;
    }
    bool ok() const { return ok_; }

private:
    QByteArray path_;
    bool mounted_ = false;
    bool ok_ = false;
};

// Simulates a volume around a temporary data folder. A test adds days, confirms the paths the
// archive is to hold, fixes free space with setFree(), builds a reserve with make() and sweeps.
// Free space is recomputed from the files still there, so each deletion shows up in the next
// reading, and what the reserve reports is collected in events.
class Reserve : public ::testing::Test {
protected:
    void SetUp() override
    {
        data = tmp.path() + "/data";
        QDir().mkpath(data);
    }

    // `pictures` raw copies in yyyymmdd and their edit copies in Edit/yyyymmdd,
    // with the day's ledger, a product and the archive's journal beside them.
    QStringList addDay(const QDate &day, int pictures = 10, qint64 bytesEach = 100 * KB)
    {
        QStringList paths;
        const QString name = dayName(day);
        for (const QString &folder : {data + "/" + name, data + "/Edit/" + name}) {
            QDir().mkpath(folder);
            for (int i = 0; i < pictures; ++i) {
                // Pictures are one minute apart from 12:00: i = 0 gives 20261201_120000_00.jpg, i
                // = 1 gives 20261201_120100_00.jpg, and i = 60 would roll over to 13:00.
                const QString path = folder + "/" + name +
                                     QString("_%1%2")
                                         .arg(12 + i / 60, 2, 10, QChar('0'))
                                         .arg(i % 60, 2, 10, QChar('0')) +
                                     "00_00.jpg";
                writeBytes(path, bytesEach);
                paths << path;
            }
        }
        for (const char *folder : {"ledger", "products", "archive"})
            QDir().mkpath(data + "/" + folder);
        // These three files must outlive the pictures, which keptHistory() checks. They hold
        // filler, so the journal among them has no real entries; the tests that use confirmed do
        // not read it.
        writeBytes(data + "/ledger/" + name + ".csv", 100);
        writeBytes(data + "/products/" + name + "_keogram.png", 100);
        writeBytes(data + "/archive/" + name + ".csv", 100);
        return paths;
    }
    void confirm(const QStringList &paths)
    {
        for (const QString &p : paths)
            confirmed.insert(p);
    }

    // True while either folder is left, so EXPECT_FALSE(hasDay(...)) demands that the raw folder
    // and the edit folder are both gone, not merely empty.
    bool hasDay(const QDate &day) const
    {
        return QFileInfo::exists(data + "/" + dayName(day)) ||
               QFileInfo::exists(data + "/Edit/" + dayName(day));
    }
    // A missing folder lists as empty and adds 0. Hidden files count, so a leftover dot file would
    // show.
    qsizetype filesOf(const QDate &day) const
    {
        qsizetype n = 0;
        for (const QString &folder : {data + "/" + dayName(day), data + "/Edit/" + dayName(day)})
            n += QDir(folder).entryList(QDir::Files | QDir::Hidden).size();
        return n;
    }
    bool keptHistory(const QDate &day) const
    {
        const QString name = dayName(day);
        return QFileInfo::exists(data + "/ledger/" + name + ".csv") &&
               QFileInfo::exists(data + "/products/" + name + "_keogram.png") &&
               QFileInfo::exists(data + "/archive/" + name + ".csv");
    }

    // A volume of `capacity` bytes that holds nothing but the data folder.
    qint64 usedBytes() const
    {
        qint64 used = 0;
        // Links are left out and linked folders are not entered, so files outside the data folder
        // do not count as used space.
        QDirIterator it(data, QDir::Files | QDir::Hidden | QDir::NoSymLinks,
                        QDirIterator::Subdirectories);
        while (it.hasNext()) {
            it.next();
            used += it.fileInfo().size();
        }
        return used;
    }
    // Free space now `free`; the volume grows free as files go.
    void setFree(qint64 free) { capacity = usedBytes() + free; }
    std::optional<qint64> freeNow() const { return capacity - usedBytes(); }

    StoragePolicy policy(qint64 reserveMB, int keepDays = 0, bool expireUnarchived = false) const
    {
        StoragePolicy p;
        p.reserveBytes = reserveMB * MB;
        p.keepDays = keepDays;
        p.expireUnarchived = expireUnarchived;
        return p;
    }
    // freeBytesSeam is copied here, so a test has to set it before calling make(). The other seams
    // reach back into the fixture, so a later change to now or confirmed takes effect at once, and
    // the reserve must not outlive the fixture. With archiveOn false no archive question is
    // installed, which is how the reserve knows the archive is off.
    std::unique_ptr<DiskReserve> make(const StoragePolicy &p, bool archiveOn = true)
    {
        DiskReserve::Seams seams{
            freeBytesSeam ? freeBytesSeam
                          : DiskReserve::FreeBytes([this](const QString &) { return freeNow(); }),
            [this] { return now; },
            [this](const ReserveEvent &e) {
                // check() makes the reserve work on its own thread, so events arrive from there
                // while the test thread may be reading them.
                const std::lock_guard lock(mutex);
                events.push_back(e);
            }};
        auto r = std::make_unique<DiskReserve>(p, std::move(seams));
        if (archiveOn)
            r->setArchive(DiskReserve::perFile(
                [this](const QString &path) { return confirmed.count(path) > 0; }));
        return r;
    }
    // Runs a sweep on the calling thread, without the thread and the once-a-minute limit that
    // check() brings. The starting free space comes from freeNow() even when a test has set
    // freeBytesSeam; the seam answers the readings the reserve takes itself.
    void sweep(DiskReserve &r) { r.sweep(data, now.date(), now, freeNow()); }

    QStringList lines()
    {
        const std::lock_guard lock(mutex);
        QStringList out;
        for (const ReserveEvent &e : events)
            out << e.line;
        return out;
    }
    int count(ReserveEvent::Kind kind)
    {
        const std::lock_guard lock(mutex);
        return int(std::count_if(events.begin(), events.end(),
                                 [kind](const ReserveEvent &e) { return e.kind == kind; }));
    }

    QTemporaryDir tmp;
    QString data;
    qint64 capacity = 0;
    std::set<QString> confirmed;
    DiskReserve::FreeBytes freeBytesSeam;
    QDateTime now = kNoon;
    std::mutex mutex;
    std::vector<ReserveEvent> events;
};

const QDate d1201(2026, 12, 1), d1202(2026, 12, 2), d1203(2026, 12, 3);

// Free space starts at 1 MB and the first day brings 1.95 MB back, so 2.95 MB is still short of 4
// MB and the sweep goes on to the second day, which is kept for want of confirmation. Today is
// confirmed on purpose: its date alone has to protect it.
TEST_F(Reserve, UnderTheReserveTheOldestArchivedDayGoesAndAnUnarchivedDayAndTodayStay)
{
    confirm(addDay(d1201));
    addDay(d1202); // not yet in the archive
    confirm(addDay(kToday));
    setFree(1 * MB);
    auto r = make(policy(4));
    sweep(*r);

    EXPECT_FALSE(hasDay(d1201));
    EXPECT_EQ(filesOf(d1202), 20);
    EXPECT_EQ(filesOf(kToday), 20);
    for (const QDate &d : {d1201, d1202, kToday})
        EXPECT_TRUE(keptHistory(d)) << dayName(d).toStdString();
    EXPECT_TRUE(QFileInfo(data + "/Edit").isDir());
    EXPECT_EQ(lines(), QStringList({
                           "Expired 20261201: 20 files, 2 MB, free space under the reserve",
                           "Storage Warning: free space 3 MB under the reserve 4 MB; 1 day "
                           "waits for the archive",
                       }));
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].day, d1201);
    EXPECT_EQ(events[0].files, 20);
    EXPECT_EQ(events[0].bytes, 20 * 100 * KB);
    EXPECT_TRUE(events[0].whole);

    // The warning is said once while free space stays under the reserve.
    now = now.addSecs(120);
    // The second sweep finds the same shortage and the same waiting day, so a repeated warning
    // would raise the count to 3.
    sweep(*r);
    EXPECT_EQ(lines().size(), 2);
}

TEST_F(Reserve, DaysGoOldestFirstOnlyUntilFreeSpaceIsBackOverTheReserve)
{
    // The days are created out of order, so the oldest-first order has to come from the dates and
    // not from the order in which the folders were made or are listed.
    for (const QDate &d : {d1203, d1201, d1202, kToday})
        confirm(addDay(d));
    setFree(1 * MB);
    auto r = make(policy(5)); // two days' worth (4 MB) bring it to 4.9 MB, three to 6.9
    sweep(*r);
    EXPECT_FALSE(hasDay(d1201));
    EXPECT_FALSE(hasDay(d1202));
    EXPECT_FALSE(hasDay(d1203));
    EXPECT_TRUE(hasDay(kToday));
    EXPECT_EQ(lines(), QStringList({
                           "Expired 20261201: 20 files, 2 MB, free space under the reserve",
                           "Expired 20261202: 20 files, 2 MB, free space under the reserve",
                           "Expired 20261203: 20 files, 2 MB, free space under the reserve",
                       }));
    // Cleared without the lock because sweep() has run on this thread and no other thread is
    // reporting.
    events.clear();
    sweep(*r); // over the reserve now: nothing more goes
    EXPECT_TRUE(lines().isEmpty());
    EXPECT_TRUE(hasDay(kToday));
}

// The reading stays at 1 MB however much is deleted. The sweep therefore has to add up the bytes
// it freed itself: 1 + 1.95 is 2.95 MB, still short, and 1 + 3.9 is 4.9 MB, enough. Going by the
// reading alone, it would delete the third day as well.
TEST_F(Reserve, AVolumeThatCountsFreedSpaceLateDoesNotMakeItDeleteMore)
{
    for (const QDate &d : {d1201, d1202, d1203, kToday})
        confirm(addDay(d));
    setFree(1 * MB);
    const std::optional<qint64> before = freeNow();
    freeBytesSeam = [before](const QString &) { return before; }; // as before every deletion
    auto r = make(policy(4));
    sweep(*r);
    EXPECT_FALSE(hasDay(d1201));
    EXPECT_FALSE(hasDay(d1202)); // 1 + 2 x 1.95 MB is over the reserve of 4 MB
    EXPECT_EQ(filesOf(d1203), 20);
    EXPECT_EQ(lines().size(), 2);
}

TEST_F(Reserve, TodayAndLaterDaysNeverGoEvenWhenNothingElseIsLeft)
{
    const QDate tomorrow = kToday.addDays(1); // a clock that was set back
    confirm(addDay(kToday));
    confirm(addDay(tomorrow));
    setFree(0);
    // The archive is off and unarchived days may go, so nothing but the date stands between these
    // two days and deletion.
    auto r = make(policy(100, 0, true), false);
    sweep(*r);
    EXPECT_EQ(filesOf(kToday), 20);
    EXPECT_EQ(filesOf(tomorrow), 20);
    EXPECT_EQ(lines(), QStringList({"Storage Warning: free space 0 MB under the reserve 100 MB; "
                                    "no older day can be expired"}));
}

// The limit is today minus KeepDays, and that day itself is kept: 19 December minus 7 is the 12th,
// so the 11th is the youngest day to go. Six files of 100 KB are 0.59 MB, which is logged as 1 MB.
TEST_F(Reserve, KeepDaysDeletesTheDaysOlderThanThatAndNoOther)
{
    const QDate d1210(2026, 12, 10), d1211(2026, 12, 11), d1212(2026, 12, 12), d1218(2026, 12, 18);
    for (const QDate &d : {d1210, d1211, d1212, d1218, kToday})
        confirm(addDay(d, 3));
    setFree(1000 * MB); // far over the reserve
    auto r = make(policy(100, 7));
    sweep(*r);
    EXPECT_FALSE(hasDay(d1210));
    EXPECT_FALSE(hasDay(d1211)); // eight days before today
    EXPECT_TRUE(hasDay(d1212));  // seven: kept
    EXPECT_TRUE(hasDay(d1218));
    EXPECT_TRUE(hasDay(kToday));
    EXPECT_TRUE(keptHistory(d1210));
    EXPECT_EQ(lines(), QStringList({"Expired 20261210: 6 files, 1 MB, older than KeepDays",
                                    "Expired 20261211: 6 files, 1 MB, older than KeepDays"}));
    for (const ReserveEvent &e : events)
        EXPECT_EQ(e.reason, ExpiryReason::KeepDays);
}

TEST_F(Reserve, KeepDaysKeepsADayTheArchiveHasNotConfirmed)
{
    addDay(d1201, 3);
    setFree(1000 * MB);
    auto r = make(policy(100, 7));
    sweep(*r);
    EXPECT_EQ(filesOf(d1201), 6);
    EXPECT_TRUE(lines().isEmpty()); // over the reserve: nothing to warn of
}

TEST_F(Reserve, APartlyArchivedDayIsKeptWhole)
{
    QStringList paths = addDay(d1201);
    paths.removeLast(); // one edit copy not yet confirmed
    confirm(paths);
    setFree(1 * MB);
    int asked = 0;
    auto r = make(policy(4));
    // Replaces the question make() installed with one that also counts the calls. The archive is
    // asked about a whole day at a time, and a single unconfirmed path in the answer is enough to
    // keep all 20 files.
    r->setArchive([&](const QDate &day, const QStringList &files) {
        ++asked;
        EXPECT_EQ(day, d1201);
        EXPECT_EQ(files.size(), 20); // raw and edit copies in one question
        return DiskReserve::perFile([this](const QString &p) { return confirmed.count(p) > 0; })(
            day, files);
    });
    sweep(*r);
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(filesOf(d1201), 20);
    EXPECT_EQ(lines(), QStringList({"Storage Warning: free space 1 MB under the reserve 4 MB; 1 "
                                    "day waits for the archive"}));
}

// Who may delete a picture no archive holds.
struct LeaveCase {
    const char *name;
    bool archiveOn;
    bool expireUnarchived;
    bool archived;
    bool deleted;
};

class Leave : public Reserve, public ::testing::WithParamInterface<LeaveCase> {};

// One default day takes free space from 1 MB to 2.95 MB, over the reserve of 2 MB, so a row that
// deletes expects the expiry line and no warning after it.
TEST_P(Leave, AnUnarchivedDayGoesOnlyWithTheArchiveOffAndExpireUnarchivedSet)
{
    const LeaveCase &c = GetParam();
    const QStringList paths = addDay(d1201);
    if (c.archived)
        confirm(paths);
    addDay(kToday);
    setFree(1 * MB);
    auto r = make(policy(2, 0, c.expireUnarchived), c.archiveOn);
    // The way the station asks: after a shot, on the reserve's own thread.
    r->check(data, freeNow());
    // check() only starts the work, so the folders and events may be read only after waitIdle()
    // returns.
    r->waitIdle();
    EXPECT_EQ(hasDay(d1201), !c.deleted);
    EXPECT_EQ(filesOf(kToday), 20);
    if (c.deleted)
        EXPECT_EQ(lines(), QStringList({"Expired 20261201: 20 files, 2 MB, free space under the "
                                        "reserve"}));
    else if (!c.archiveOn)
        EXPECT_TRUE(lines().isEmpty()); // only the low-space warning, as before the reserve
    else
        EXPECT_EQ(lines(), QStringList({"Storage Warning: free space 1 MB under the reserve 2 "
                                        "MB; 1 day waits for the archive"}));
}

INSTANTIATE_TEST_SUITE_P(
    Rows, Leave,
    ::testing::Values(LeaveCase{"ArchiveOffKeyUnset", false, false, false, false},
                      LeaveCase{"ArchiveOffExpireUnarchived", false, true, false, true},
                      LeaveCase{"ArchiveOnUnconfirmedEvenWithTheKey", true, true, false, false},
                      LeaveCase{"ArchiveOnConfirmed", true, false, true, true}),
    [](const auto &info) { return std::string(info.param.name); });

// The day is 18 days old, well past the limit of 7, and 1000 MB free is also under the reserve of
// 2048 MB. Even so, one line about KeepDays is all that is said, although check() is called twice.
TEST_F(Reserve, KeepDaysWithTheArchiveOffAndNoLeaveSaysOnceThatItDeletesNothing)
{
    addDay(d1201, 1);
    setFree(1000 * MB);
    auto r = make(policy(2048, 7), false);
    r->check(data, freeNow());
    r->check(data, freeNow());
    r->waitIdle();
    EXPECT_TRUE(hasDay(d1201));
    EXPECT_EQ(lines(), QStringList({"Storage Warning: KeepDays 7 deletes nothing while the "
                                    "archive is off and Storage/ExpireUnarchived is not set"}));
}

// One stuck day must not block the days after it: the first sweep fails on 1 December, still
// deletes 2 December, and then warns because 2.95 MB is far under 100 MB.
TEST_F(Reserve, AFolderThatCannotBeDeletedIsLoggedOnceAndSkippedUntilAnHourLater)
{
    confirm(addDay(d1201));
    confirm(addDay(d1202));
    setFree(1 * MB);
    auto r = make(policy(100));
    ReadOnlyFolder readOnly(data + "/Edit/20261201");
    if (!readOnly.ok())
        GTEST_SKIP() << "cannot make a folder read-only here (a bind mount needs CAP_SYS_ADMIN)";
    sweep(*r);
    ASSERT_EQ(count(ReserveEvent::Kind::Failed), 1);
    const QStringList first = lines();
    ASSERT_EQ(first.size(), 3);
    EXPECT_TRUE(first[0].startsWith("Expire Error [" + data + "/Edit/20261201/"))
        << first[0].toStdString();
    EXPECT_EQ(first[1], "Expired 20261202: 20 files, 2 MB, free space under the reserve");
    EXPECT_TRUE(first[2].startsWith("Storage Warning:")) << first[2].toStdString();
    // All 20 files are still there although only the edit folder is read-only. The edit copies are
    // tried first, and the failure stops the day before any raw copy is touched.
    EXPECT_EQ(filesOf(d1201), 20);

    // A minute later it is not tried again, so nothing more is said.
    now = now.addSecs(60);
    sweep(*r);
    EXPECT_EQ(lines(), first);
    // Still stuck an hour later: tried, not said again.
    now = now.addSecs(3600);
    // This try fails as well and restarts the hour. The next steps are therefore measured from
    // here: 1800 s later is too early, 1800 + 1801 = 3601 s later is not.
    sweep(*r);
    EXPECT_EQ(lines(), first);
    EXPECT_EQ(filesOf(d1201), 20);

    // Mended: the next try an hour on deletes it.
    readOnly.release();
    now = now.addSecs(1800);
    sweep(*r);
    EXPECT_EQ(filesOf(d1201), 20); // not yet: the hour is not over
    now = now.addSecs(1801);
    sweep(*r);
    EXPECT_FALSE(hasDay(d1201));
    EXPECT_EQ(lines().last(), "Expired 20261201: 20 files, 2 MB, free space under the reserve");
}

TEST_F(Reserve, ADayFolderWhoseParentIsReadOnlyIsLoggedOnceAndItsRawCopiesStay)
{
    confirm(addDay(d1201));
    addDay(kToday);
    setFree(1 * MB);
    auto r = make(policy(100));
    ReadOnlyFolder readOnly(data + "/Edit");
    if (!readOnly.ok())
        GTEST_SKIP() << "cannot make a folder read-only here (a bind mount needs CAP_SYS_ADMIN)";
    // The sweeps run at 0, 60 and 3660 s. The first and the third try the folder, the second falls
    // within the hour, and one Failed event must cover them all.
    for (int i = 0; i < 3; ++i) {
        sweep(*r);
        now = now.addSecs(i == 0 ? 60 : 3600);
    }
    // Root cannot unlink on a read-only mount; a user can unlink the edit
    // copies but not remove their folder. Either way: said once, kept.
    EXPECT_EQ(count(ReserveEvent::Kind::Failed), 1);
    QStringList said = lines();
    const QStringList errors = said.filter("Expire Error [");
    ASSERT_EQ(errors.size(), 1);
    EXPECT_TRUE(errors[0].startsWith("Expire Error [" + data + "/Edit/20261201"))
        << errors[0].toStdString();
    EXPECT_EQ(QDir(data + "/20261201").entryList(QDir::Files).size(), 10);
    // removeDuplicates() returns how many lines it took out, so 0 means that no message was
    // repeated.
    EXPECT_EQ(said.removeDuplicates(), 0);

    readOnly.release();
    now = now.addSecs(3600);
    sweep(*r);
    EXPECT_FALSE(hasDay(d1201));
    // Only the start of the line is compared, because the number of files left to delete depends
    // on whether the edit copies could be unlinked earlier.
    EXPECT_TRUE(lines().last().startsWith("Expired 20261201: "));
}

// Both links lead to a folder that holds files under names a sweep would look for. Following Edit
// would reach Edit/20261201/keep.jpg, and following 20261130 would reach keep.jpg, so both files
// must still exist afterwards.
TEST_F(Reserve, OnlyWhatTheStationMadeGoesAndNoLinkIsFollowed)
{
    const QString outside = tmp.path() + "/outside";
    QDir().mkpath(outside + "/20261201");
    writeBytes(outside + "/keep.jpg", 10);
    writeBytes(outside + "/20261201/keep.jpg", 10);
    // A day folder that is a link, an edit folder that is a link, and a
    // link and a note of the operator's in a real day folder.
    ASSERT_TRUE(QFile::link(outside, data + "/20261130"));
    ASSERT_TRUE(QFile::link(outside, data + "/Edit"));
    QDir().mkpath(data + "/20261201");
    writeBytes(data + "/20261201/20261201_120000_00.jpg", 10);
    writeBytes(data + "/20261201/RECORDER.JPG", 10);
    writeBytes(data + "/20261201/.20261201_120100_00.jpg.a1b2c3.part", 10); // a write cut short
    writeBytes(data + "/20261201/notes.txt", 10);
    ASSERT_TRUE(QFile::link(outside + "/keep.jpg", data + "/20261201/link.jpg"));
    // Folders that are not days.
    for (const char *notDay : {"2026120", "20261301", "2026120x"}) {
        QDir().mkpath(data + "/" + notDay);
        writeBytes(data + "/" + notDay + "/a.jpg", 10);
    }
    // The cut-short .part file is left unconfirmed, yet the day is expected to go. Only the two
    // pictures have to be in the archive, and the partial file is deleted along with them, which
    // makes the 3 files in the log line.
    confirm({data + "/20261201/20261201_120000_00.jpg", data + "/20261201/RECORDER.JPG"});
    setFree(0);
    auto r = make(policy(100));
    sweep(*r);

    EXPECT_TRUE(QFileInfo::exists(outside + "/keep.jpg"));
    EXPECT_TRUE(QFileInfo::exists(outside + "/20261201/keep.jpg"));
    EXPECT_TRUE(QFileInfo(data + "/20261130").isSymLink());
    // The link and the note remain, so the folder cannot be removed. That is the reason for the
    // second line, which counts exactly these 2 entries.
    EXPECT_EQ(QDir(data + "/20261201").entryList(QDir::Files | QDir::Hidden | QDir::System),
              QStringList({"link.jpg", "notes.txt"}));
    for (const char *notDay : {"2026120", "20261301", "2026120x"})
        EXPECT_TRUE(QFileInfo::exists(data + "/" + notDay + "/a.jpg"));
    const QStringList said = lines();
    ASSERT_EQ(said.size(), 3);
    EXPECT_EQ(said[0], "Expired 20261201: 3 files, 0 MB, free space under the reserve");
    EXPECT_EQ(said[1], "Expire Error [" + data +
                           "/20261201] kept: it holds 2 entries the station did not make");
    EXPECT_TRUE(said[2].startsWith("Storage Warning:"));
}

TEST_F(Reserve, TheSweepRunsOffTheCallersThreadAtMostOnceAMinute)
{
    for (const QDate &d : {d1201, d1202, d1203})
        confirm(addDay(d));
    setFree(1 * MB);
    std::promise<std::thread::id> entered;
    std::promise<void> release;
    // The sweep thread blocks on this future inside its first free space reading, which holds the
    // sweep open for as long as the test needs.
    std::shared_future<void> released = release.get_future().share();
    bool first = true;
    freeBytesSeam = [&](const QString &) -> std::optional<qint64> {
        // Only the first reading blocks; later readings and later sweeps pass straight through. An
        // unconditional set_value() would throw on the second call, since a promise can be set
        // once.
        if (std::exchange(first, false)) {
            entered.set_value(std::this_thread::get_id());
            released.wait();
        }
        return freeNow();
    };
    auto r = make(policy(100)); // never reached: every old day is wanted
    r->check(data, freeNow());
    // check() has returned while the sweep waits on its own thread.
    EXPECT_NE(entered.get_future().get(), std::this_thread::get_id());
    const QDateTime start = now;
    now = start.addSecs(61);
    r->check(data, freeNow()); // one sweep at a time: nothing more is started
    // The sweep must be released before waitIdle(), otherwise both threads would wait for each
    // other.
    release.set_value();
    r->waitIdle();
    EXPECT_EQ(count(ReserveEvent::Kind::Expired), 3);
    EXPECT_EQ(count(ReserveEvent::Kind::Warning), 1);

    confirm(addDay(d1203));
    // The refused call at 61 s did not count as a start, so the minute still runs from 0 s and a
    // check at 62 s is allowed. The next minute then runs from 62 s: 92 s is too early and 123 s
    // is 61 s on.
    now = start.addSecs(62);
    r->check(data, freeNow());
    r->waitIdle();
    EXPECT_FALSE(hasDay(d1203));

    confirm(addDay(d1203));
    now = start.addSecs(92); // 30 s after the last start
    r->check(data, freeNow());
    r->waitIdle();
    EXPECT_TRUE(hasDay(d1203));
    now = start.addSecs(123);
    r->check(data, freeNow());
    r->waitIdle();
    EXPECT_FALSE(hasDay(d1203));
}

// The three days take about 11.7 MB of the 24 MB, and the rest is filled up to 1 MB free. Deleting
// one day gives about 4.9 MB, still under the reserve of 6 MB, so the sweep moves on to the
// unarchived day and has to warn.
TEST_F(Reserve, OnARealSmallVolumeTheOldestArchivedDayGoesAndTheLogSaysWhyTheRestStays)
{
    SmallVolume volume(24 * MB);
    if (!volume.mounted())
        GTEST_SKIP() << volume.whyNot << "; the same is covered above with a given free space";
    // Points the fixture's helpers at the mounted volume, so addDay(), hasDay() and the others
    // work there instead of in the temporary folder.
    data = volume.path();
    confirm(addDay(d1201, 10, 200 * KB));
    addDay(d1202, 10, 200 * KB);
    confirm(addDay(kToday, 10, 200 * KB));
    volume.fillLeaving(1 * MB);
    const qint64 reserveMB = 1 + 5; // more than one day (about 4 MB) brings back
    freeBytesSeam = disk_space::volumeFreeBytes;
    auto r = make(policy(reserveMB));
    // Called directly because the sweep() helper would pass freeNow(), which depends on capacity,
    // and capacity is not set in this test.
    r->sweep(data, kToday, kNoon, disk_space::volumeFreeBytes(data));

    EXPECT_FALSE(hasDay(d1201));
    EXPECT_EQ(filesOf(d1202), 20);
    EXPECT_EQ(filesOf(kToday), 20);
    EXPECT_TRUE(keptHistory(d1201));
    const QStringList said = lines();
    ASSERT_EQ(said.size(), 2);
    EXPECT_EQ(said[0], "Expired 20261201: 20 files, 4 MB, free space under the reserve");
    // The figure in the middle is not compared, because a real file system also spends space on
    // its own bookkeeping and block sizes.
    EXPECT_TRUE(said[1].startsWith("Storage Warning: free space ")) << said[1].toStdString();
    EXPECT_TRUE(said[1].endsWith(" under the reserve 6 MB; 1 day waits for the archive"))
        << said[1].toStdString();
    EXPECT_GT(volume.freeBytes(), 4 * MB);
}

// The Storage keys as an operator writes them, through the real store.
struct SettingsCase {
    const char *name;
    const char *reserveMB, *keepDays, *expireUnarchived; // null: not stored
    qint64 reserveBytes;
    int keepDaysValue;
    bool expire;
    QStringList problems;
};

class StorageSettings : public ::testing::TestWithParam<SettingsCase> {};

// Each key is judged by itself. A value that cannot be used falls back to that key's default and
// adds one line to problems, while a key that is not stored takes the default silently.
TEST_P(StorageSettings, AreReadWithSafeDefaults)
{
    const SettingsCase &c = GetParam();
    TempProfile profile;
    SettingsStore store;
    if (c.reserveMB)
        store.write(keys::ReserveMB, c.reserveMB);
    if (c.keepDays)
        store.write(keys::KeepDays, c.keepDays);
    if (c.expireUnarchived)
        store.write(keys::ExpireUnarchived, c.expireUnarchived);
    store.sync();
    // A second store reads the keys back after the sync, so the values checked have gone through
    // storage.
    SettingsStore reread;
    const StoragePolicy p =
        StoragePolicy::fromSettings([&](const keys::Key &k) { return reread.read(k); });
    EXPECT_EQ(p.reserveBytes, c.reserveBytes);
    EXPECT_EQ(p.keepDays, c.keepDaysValue);
    EXPECT_EQ(p.expireUnarchived, c.expire);
    EXPECT_EQ(p.problems, c.problems);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, StorageSettings,
    ::testing::Values(SettingsCase{"Defaults", nullptr, nullptr, nullptr, 2048 * MB, 0, false, {}},
                      SettingsCase{"Set", "512", "30", "true", 512 * MB, 30, true, {}},
                      SettingsCase{"SpacesAndCase", " 0 ", "7", "TRUE", 0, 7, true, {}},
                      SettingsCase{"FalseIsNo", "100", "0", "false", 100 * MB, 0, false, {}},
                      SettingsCase{
                          "Unusable",
                          "lots",
                          "-3",
                          "maybe",
                          2048 * MB,
                          0,
                          false,
                          {"Storage Error: ReserveMB \"lots\" is not usable, 2048 used",
                           "Storage Error: KeepDays \"-3\" is not usable, 0 used",
                           "Storage Error: ExpireUnarchived \"maybe\" is not usable, false used"}}),
    [](const auto &info) { return std::string(info.param.name); });

// The station itself: after a shot the reserve deletes an old day on its
// own thread, the log says so, and the counters the page reads follow.
class StationReserve : public RecordingDay {};

TEST_F(StationReserve, AfterAShotTheStationExpiresAnOldDayLogsItAndCountsIt)
{
    const QDate old(2005, 6, 1);
    // Set before runDay(), so the old day and the keys are in place when the station starts. The
    // archive is not set up here, which is why ExpireUnarchived is needed for the day to go.
    moreSettings = [&](TempProfile &p) {
        p.store(keys::Storage, "ReserveMB", "1000000000"); // always under it
        p.store(keys::Storage, "ExpireUnarchived", "true");
        for (const QString &folder : {p.dataDir() + "/20050601", p.dataDir() + "/Edit/20050601"}) {
            QDir().mkpath(folder);
            writeBytes(folder + "/20050601_120000_00.jpg", 1000);
            writeBytes(folder + "/20050601_120100_00.jpg", 1000);
        }
    };
    runDay(QDateTime(kDay, QTime(8, 0)), QDateTime(kDay, QTime(8, 2, 30)),
           {"8", "0", "9", "0", "1"});
    // The order matters: waitIdle() lets the sweep finish and post its events, and processEvents()
    // then delivers them on this thread. Without either step the log and the counters could be
    // checked too early.
    loop->diskReserve().waitIdle();
    QCoreApplication::processEvents(); // the log lines come to the UI thread

    EXPECT_FALSE(QFileInfo::exists(data() + "/20050601"));
    EXPECT_FALSE(QFileInfo::exists(data() + "/Edit/20050601"));
    EXPECT_EQ(filed("20050603").size(), 3);
    EXPECT_EQ(logCount("Expired 20050601: 4 files, 0 MB, free space under the reserve"), 1);
    // The day is counted under the reason it went for. Four files of 1000 bytes give 4000 bytes
    // here, while the log line rounds them to 0 MB.
    const ExpiryCounters &e = t->station->state.counters().expiry;
    EXPECT_EQ(e.daysForReserve, 1);
    EXPECT_EQ(e.daysForKeepDays, 0);
    EXPECT_EQ(e.files, 4);
    EXPECT_EQ(e.bytes, 4000);
    EXPECT_EQ(e.lastDay, old);
    EXPECT_TRUE(e.lastAt.isValid());
    EXPECT_EQ(snapshotOf(t->station->state, t->clock.now()).counters.expiry.daysForReserve, 1);
}

TEST_F(StationReserve, WithTheArchiveOffAndNoLeaveItDeletesNothingAndWarnsAsBefore)
{
    moreSettings = [&](TempProfile &p) {
        QDir().mkpath(p.dataDir() + "/20050601");
        writeBytes(p.dataDir() + "/20050601/20050601_120000_00.jpg", 1000);
    };
    runDay(QDateTime(kDay, QTime(8, 0)), QDateTime(kDay, QTime(8, 1, 30)),
           {"8", "0", "9", "0", "1"}, [this] {
               // Set once and then left alone, so repeated calls of this hook keep the same
               // reading. With no ReserveMB stored the default of 2048 MB applies, and 10 MB is
               // far under it.
               if (!t->station->freeBytes)
                   t->station->freeBytes = [](const QString &) {
                       return std::optional<qint64>(10 * MB);
                   };
           });
    loop->diskReserve().waitIdle();
    QCoreApplication::processEvents();
    EXPECT_TRUE(QFileInfo::exists(data() + "/20050601/20050601_120000_00.jpg"));
    EXPECT_EQ(logCount("DiskSpace Warning 10[MBytes]"), 1);
    // The reserve must stay silent here: neither an expiry nor one of its own warnings may join
    // the low-space line.
    for (const QString &line : t->profile.logMessages())
        EXPECT_FALSE(line.startsWith("Expired") || line.startsWith("Storage"))
            << line.toStdString();
    EXPECT_EQ(t->station->state.counters().expiry.daysForReserve, 0);
}

// The station's own question to the archive's journal, as the archive
// writes it: a day goes only when the journal confirms every copy of it.
TEST_F(Reserve, TheArchivesJournalDecidesWhichDaysGo)
{
    const QStringList archived = addDay(d1201);
    const QStringList waiting = addDay(d1202);
    const QStringList today = addDay(kToday);
    archive_journal::Journal journal(data);
    // Rewrites a day's journal from nothing, so a second call for the same day replaces the
    // earlier entries. Each entry carries the file's present size and an upload time one second
    // after its last change, so it describes the picture as it now stands.
    const auto record = [&](const QStringList &paths, const QDate &day) {
        QFile::remove(archive_journal::journalPath(data, day)); // addDay's stand-in
        for (const QString &path : paths) {
            const QFileInfo info(path);
            archive_journal::Entry e;
            e.key = "station/" + archive_journal::relativeKey(data, path);
            e.bytes = info.size();
            // The two sums agree with each other but are not computed from the picture.
            e.md5 = e.etag = QByteArray(32, 'a');
            e.uploaded = info.lastModified().toUTC().addSecs(1);
            ASSERT_EQ(journal.record(e, day), QString()) << path.toStdString();
        }
    };
    record(archived, d1201);
    record(waiting.mid(0, waiting.size() - 1), d1202); // its last edit copy is still queued
    record(today, kToday);
    setFree(1 * MB);
    // Built without the set of confirmed paths, so the journal is the sole source of the answer.
    auto r = make(policy(4), false);
    r->setArchive([this](const QDate &day, const QStringList &paths) {
        return unconfirmedPictures(data, day, paths);
    });
    sweep(*r);

    EXPECT_FALSE(hasDay(d1201));
    EXPECT_EQ(filesOf(d1202), 20);
    EXPECT_EQ(filesOf(kToday), 20);
    EXPECT_TRUE(QFileInfo::exists(archive_journal::journalPath(data, d1201)));
    EXPECT_EQ(lines(), QStringList({
                           "Expired 20261201: 20 files, 2 MB, free space under the reserve",
                           "Storage Warning: free space 3 MB under the reserve 4 MB; 1 day "
                           "waits for the archive",
                       }));

    // Once the journal confirms the last copy, that day goes too.
    record(waiting, d1202);
    now = now.addSecs(120);
    sweep(*r);
    EXPECT_FALSE(hasDay(d1202));
    EXPECT_EQ(filesOf(kToday), 20);
}

} // namespace
