// The ledger's promise, one row per due minute, through full disks, a
// missing data folder, restarts at awkward moments and days the program
// did not run, checked row by row on the virtual clock.

#include "recording/ledger_recovery.h"
#include "recording/minute_ledger.h"
#include "recording_fixture.h"
#include "small_volume.h"
#include "station/error_log.h"

#include <QFileInfo>
#include <QImage>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QTemporaryFile>

#include <unistd.h>

namespace {

// The detail expected on each minute whose capture found no room. The tail is the system's own
// text for ENOSPC, and rows are compared as whole strings, so the wording has to match exactly.
const QString kFull = QStringLiteral("File Save Error: No space left on device");

// Minutes are counted from midnight: 550 gives "09:10".
QString hhmm(int minute)
{
    return QString::fromLatin1(ledger::minuteText(minute));
}

// The parse result is dereferenced unchecked, so the text must be a well-formed HH:MM; the tests
// pass literals only.
int minuteOf(const char *text)
{
    return *ledger::parseMinute(QByteArrayView(text));
}

// A row as the test names it: minute, outcome, then the file or the detail
// (a recovered capture has both). Bytes and attempts are checked apart.
QString rowText(const ledger::Row &row)
{
    // An empty field adds no blank, so a missed minute reads "23:40 missed stopped", which is the
    // form Expected builds.
    QString text = hhmm(row.minute) + ' ' + row.outcome;
    if (!row.file.isEmpty())
        text += ' ' + row.file;
    if (!row.detail.isEmpty())
        text += ' ' + row.detail;
    return text;
}

// The expected ledger of one day, built up a span at a time.
struct Expected {
    // Rows are appended in the order of the span calls and later compared as a list, so spans must
    // be given in time order.
    explicit Expected(QDate d) : day(d) {}
    // Every step-th minute of [from, to] (hours and minutes), as `what`:
    // "filed" for the minute's capture, otherwise "outcome detail".
    Expected &span(const char *from, const char *to, int step, const QString &what)
    {
        // Both ends are included: "10:00" to "10:50" by 10 gives six rows, and equal ends give
        // one. If `to` is off the step, the last row is the one before it.
        for (int m = minuteOf(from); m <= minuteOf(to); m += step) {
            // Both forms of "filed" expand to the capture's path, which differs from minute to
            // minute; any other text is repeated unchanged on each row of the span.
            if (what == "filed" || what == "filed recovered")
                rows << hhmm(m) + " filed " + capture(m) +
                            (what == "filed" ? QString() : " recovered after a restart");
            else
                rows << hhmm(m) + ' ' + what;
        }
        return *this;
    }
    // Path relative to the data folder, as the ledger stores it. Minute 550 of 3 June 2005 gives
    // 20050603/20050603_091000_00.jpg; the seconds are 00 whatever second the shot was really
    // taken.
    QString capture(int m) const
    {
        const QString d = day.toString("yyyyMMdd");
        return d + '/' + d + '_' + hhmm(m).remove(':') + "00_00.jpg";
    }
    QDate day;
    QStringList rows;
};

// Adds to the recording fixture what is needed to read the ledgers back from disk and hold them
// against an Expected, or against the captures in the day folders.
class LedgerDays : public RecordingDay {
protected:
    // Keeps the order and any duplicates of the rows as read, so comparing with Expected also
    // catches a minute written twice or out of turn.
    QStringList rowsOf(const QDate &day) const
    {
        QStringList out;
        for (const ledger::Row &row : ledgerRows(day.toString("yyyyMMdd")))
            out << rowText(row);
        return out;
    }
    // Every filed row names a file of its size; every capture has its row.
    void expectAgreesWithFolders(const QDate &day) const
    {
        const std::vector<ledger::Row> rows = ledgerRows(day.toString("yyyyMMdd"));
        for (const ledger::Row &row : rows) {
            // Missed and failed rows have no picture to measure.
            if (row.outcome != "filed")
                continue;
            const QFileInfo info(data() + '/' + row.file);
            EXPECT_TRUE(info.isFile()) << row.file.toStdString();
            EXPECT_EQ(info.size(), row.bytes) << row.file.toStdString();
        }
        // The other direction: a capture in the day's folder that none of these rows accounts for
        // would come back here.
        EXPECT_TRUE(ledger_recovery::unlistedCaptures(data(), day, rows).empty());
    }
    // Takes the first row of the minute. Without one it returns -1, which no real count can equal,
    // so a missing row shows up in the comparison.
    int attemptsAt(const QDate &day, const char *minute) const
    {
        for (const ledger::Row &row : ledgerRows(day.toString("yyyyMMdd")))
            if (row.minute == minuteOf(minute))
                return row.attempts;
        return -1;
    }
    int fetches() const { return camera.requestCount("/Images/full.jpg"); }

    // Ends the run at `when` as a service stop would, wherever the loop is.
    std::function<void()> endAt(const QTime &when)
    {
        // `when` is captured by value because the function runs on later ticks, after endAt has
        // returned. Only the time of day is compared, so it suits runs that stay within one day.
        return [this, when] {
            if (t->clock.now().time() >= when)
                t->station->ending = true;
        };
    }
};

// The day after kDay, 4 June 2005, whose ledger is 20050604.csv.
const QDate kNext = kDay.addDays(1);

// --- full disks ----------------------------------------------------------------

TEST_F(LedgerDays, ADiskFullForThreeHoursKeepsEveryRowAndWritesThemOnceThereIsRoom)
{
    // Full from before the start: not even the day's ledger can be made.
    SmallVolume volume(2 * 1024 * 1024);
    // The volume may not be mountable on the machine running the tests; the test is then skipped
    // with the reason and does not fail.
    if (!volume.mounted())
        GTEST_SKIP() << volume.whyNot;
    camera.setPictureOptions({320, 240, 90, 20, 8});
    dataFolder = volume.path();
    volume.fillLeaving(0);
    bool freed = false;
    std::size_t waiting = 0;
    runDay(QDateTime(kDay, QTime(10, 55)), QDateTime(kDay, QTime(14, 25)),
           {"10", "0", "15", "0", "10"}, [&] {
               // 13:55 lies between two due minutes, so 13:50 is the last to fail and 14:00 the
               // first to be filed. The flag makes this happen once, although the function runs on
               // many ticks.
               if (!freed && t->clock.now().time() >= QTime(13, 55)) {
                   // Read before the room is given back. QFileInfo reports 0 for a missing file as
                   // well as for an empty one, so either state passes.
                   waiting = QFileInfo(data() + "/ledger/20050603.csv").size();
                   volume.unfill();
                   freed = true;
               }
           });
    // Without this, a run that never reached 13:55 would leave `waiting` at its initial 0 and the
    // next check would prove nothing.
    ASSERT_TRUE(freed);
    EXPECT_EQ(waiting, 0u); // nothing reached the disk while it was full
    // The 6 missed and 18 failed rows had to wait in memory until 13:55. They must come out before
    // the three filed ones, each with the reason it had at its own minute.
    EXPECT_EQ(rowsOf(kDay), Expected(kDay)
                                .span("10:00", "10:50", 10, "missed not running")
                                .span("11:00", "13:50", 10, "failed " + kFull)
                                .span("14:00", "14:20", 10, "filed")
                                .rows);
    const QString file = data() + "/ledger/20050603.csv";
    // One line for the whole spell, though 18 due minutes passed with the disk full.
    EXPECT_EQ(logCount("Ledger Error [" + file + "] No space left on device"), 1);
    // Rows written late are an ordinary write: the log must not call the file repaired.
    EXPECT_EQ(logCount("Ledger repaired [" + file + "]"), 0);
    expectAgreesWithFolders(kDay);
}

// Rows held back over midnight must each go to the ledger of their own day, not to that of the day
// on which they are finally written.
TEST_F(LedgerDays, ADiskFullAcrossMidnightGivesBothDaysTheirRows)
{
    SmallVolume volume(2 * 1024 * 1024);
    if (!volume.mounted())
        GTEST_SKIP() << volume.whyNot;
    camera.setPictureOptions({320, 240, 90, 20, 8});
    dataFolder = volume.path();
    bool full = false, freed = false;
    runDay(QDateTime(kDay, QTime(23, 15)), QDateTime(kNext, QTime(0, 35)),
           {"0", "0", "23", "59", "10"}, [&] {
               const QDateTime now = t->clock.now();
               // Full dates are compared because the run crosses midnight: by time of day alone,
               // 23:15 would already be past the 00:25 used below, and the volume would be freed
               // on the first tick.
               if (!full && now >= QDateTime(kDay, QTime(23, 25))) {
                   volume.fillLeaving(0);
                   full = true;
               }
               if (!freed && now >= QDateTime(kNext, QTime(0, 25))) {
                   volume.unfill();
                   freed = true;
               }
           });
    // The disk fills at 23:25, after the 23:20 shot, so 23:30 is the first to fail. This day's
    // failed rows can reach the disk only after 00:25 on the next.
    EXPECT_EQ(rowsOf(kDay), Expected(kDay)
                                .span("00:00", "23:10", 10, "missed not running")
                                .span("23:20", "23:20", 10, "filed")
                                .span("23:30", "23:50", 10, "failed " + kFull)
                                .rows);
    // No "missed" rows here: the program was running from midnight on, so each minute without room
    // is a failure with its reason.
    EXPECT_EQ(rowsOf(kNext), Expected(kNext)
                                 .span("00:00", "00:20", 10, "failed " + kFull)
                                 .span("00:30", "00:30", 10, "filed")
                                 .rows);
    EXPECT_EQ(logCount("Ledger repaired [" + data() + "/ledger/20050604.csv]"), 0);
    expectAgreesWithFolders(kDay);
    expectAgreesWithFolders(kNext);
}

TEST_F(LedgerDays, ADataFolderMissingAtTheStartGetsItsRowsWhenItIsBack)
{
    QTemporaryDir root;
    // The temporary root exists but the folder inside it does not, so a later mkpath is enough to
    // bring it back.
    dataFolder = root.path() + "/data";
    bool back = false;
    // Nobody at the station to choose another folder: it waits for this one.
    makeStation(QDateTime(kDay, QTime(9, 5)), {"9", "0", "10", "0", "10"});
    // Has to be set between making the station and running the loop, which is why the two steps
    // are separate here and runDay is not used.
    t->station->unattended = true;
    runLoop(QDateTime(kDay, QTime(9, 45)), [&] {
        // Between the 09:20 and 09:30 minutes, so neither outcome depends on how a shot and the
        // folder's return fall within one minute.
        if (!back && t->clock.now().time() >= QTime(9, 25)) {
            QDir().mkpath(dataFolder);
            back = true;
        }
    });
    // 09:00 was over before the start at 09:05, so it is missed; 09:10 and 09:20 were tried by a
    // running program and are failed. Both kinds wait for the folder.
    EXPECT_EQ(rowsOf(kDay), Expected(kDay)
                                .span("09:00", "09:00", 10, "missed not running")
                                .span("09:10", "09:20", 10, "failed DataSavePath ERROR")
                                .span("09:30", "09:40", 10, "filed")
                                .rows);
    const QString file = dataFolder + "/ledger/20050603.csv";
    // Two due minutes fail while the folder is away, yet the ledger's complaint is logged once.
    EXPECT_EQ(logCount("Ledger Error [" + file + "] data folder missing"), 1)
        << t->profile.logMessages().join("\n").toStdString();
    EXPECT_EQ(logCount("Ledger repaired [" + file + "]"), 0);
    expectAgreesWithFolders(kDay);
}

// The ledger file is taken away in the middle of a run, and the next row has to start a new one.
TEST_F(LedgerDays, ADeletedLedgerIsMadeAgainWithItsHeader)
{
    bool deleted = false;
    runDay(QDateTime(kDay, QTime(9, 5)), QDateTime(kDay, QTime(9, 35)), {"9", "0", "10", "0", "10"},
           [&] {
               if (!deleted && t->clock.now().time() >= QTime(9, 15)) {
                   // Also proves that the ledger was on disk by 09:15. An ASSERT in a lambda
                   // leaves only the lambda, so a failed removal would be tried again on the next
                   // tick.
                   ASSERT_TRUE(QFile::remove(data() + "/ledger/20050603.csv"));
                   deleted = true;
               }
           });
    // The rows of 09:00 and 09:10 went with the file and are not written again. The 09:10 capture
    // is thus left without a row, so this test does not compare the ledger with the folders.
    EXPECT_EQ(rowsOf(kDay), Expected(kDay).span("09:20", "09:30", 10, "filed").rows);
    EXPECT_EQ(logCount("Ledger repaired [" + data() + "/ledger/20050603.csv]"), 0);
}

// Drives MinuteLedger directly, with no station or loop, so that days pass in a few calls.
TEST(LedgerBound, RowsThatCannotBeWrittenAreKeptUpToTheBoundNewestFirst)
{
    // Four days and more without a data folder, then it is back.
    TempProfile profile;
    VirtualClock clock(QDateTime(kDay, QTime(0, 0, 30)));
    ErrorLog log(clock, profile.programDir());
    const QString folder = profile.root() + "/later";
    // The folder is asked for through a function and does not exist until the mkpath below, so
    // rows pile up in memory until then.
    MinuteLedger ledger(log, clock, [&] { return folder; });
    RecordingState rec;
    rec.recording = true;
    rec.startTime = QTime(0, 0);
    rec.endTime = QTime(23, 59);
    // A due minute every minute with the end itself left out, 00:00 to 23:58, makes 1,439 rows a
    // day.
    rec.interval = QTime(0, 1);
    ledger.startUp(rec);
    const QDate last = kDay.addDays(5);
    for (QDate d = kDay.addDays(1); d <= last; d = d.addDays(1)) {
        // The clock stays at 30 seconds past midnight, so each catchUp finds the whole of the day
        // before to account for.
        clock.advance(qint64(24) * 3600 * 1000);
        ledger.catchUp(rec);
    }
    // Five days at 1,439 make about 7,195 rows owed. Exactly the bound is left, so the surplus has
    // been dropped.
    EXPECT_EQ(ledger.unwritten(), MinuteLedger::kMaxUnwritten);
    QDir().mkpath(folder);
    clock.advance(60 * 1000);
    ledger.catchUp(rec);
    EXPECT_EQ(ledger.unwritten(), 0u);
    // The newest rows are there, in order, up to the minute before now.
    std::size_t onDisk = 0;
    int lastMinute = -1;
    QDate lastDay;
    for (QDate d = kDay; d <= last; d = d.addDays(1)) {
        QFile f(ledger::ledgerPath(folder, d));
        // A day whose rows were all dropped need not have a ledger at all.
        if (!f.open(QIODevice::ReadOnly))
            continue;
        const QList<QByteArray> lines = f.readAll().split('\n');
        EXPECT_EQ(lines.value(0), ledger::kHeader);
        // Starts after the header. The empty piece that split leaves behind the last newline does
        // not parse as a row and is not counted.
        for (qsizetype i = 1; i < lines.size(); ++i)
            if (const std::optional<ledger::Row> row = ledger::parseRow(lines[i])) {
                ++onDisk;
                lastMinute = row->minute;
                lastDay = d;
            }
    }
    EXPECT_EQ(onDisk, MinuteLedger::kMaxUnwritten);
    EXPECT_EQ(lastDay, last);
    // Minute 0 is 00:00 of the last day: the clock reads 00:01:30, so 00:01 is not over yet and
    // has no row.
    EXPECT_EQ(lastMinute, 0);
    const QStringList said = profile.logMessages();
    // Said once for the whole spell, not again on each catchUp that drops more.
    EXPECT_EQ(said.filter("the oldest are dropped").size(), 1) << said.join("\n").toStdString();
    EXPECT_EQ(said.filter("data folder missing").size(), 1) << said.join("\n").toStdString();
}

// The day before can be closed only when its ledger can be read again, so that work has to wait
// for the folder and not be given up at the start.
TEST_F(LedgerDays, ADataFolderBackLaterClosesTheDaysBeforeTheStartToo)
{
    // The disk was not mounted when the program started the next morning.
    runDay(QDateTime(kDay, QTime(9, 55)), QDateTime(kDay, QTime(10, 5)),
           {"9", "0", "11", "0", "10"});
    const QString away = data() + ".away";
    ASSERT_TRUE(QDir().rename(data(), away));
    bool back = false;
    // The restart is spelled out step by step because the folder must be away and `unattended` set
    // before the second loop runs.
    loop.reset();
    stop = false;
    t->clock.setNow(QDateTime(kNext, QTime(9, 5)));
    t->reopenSettings();
    t->station->unattended = true;
    runLoop(QDateTime(kNext, QTime(9, 35)), [&] {
        if (!back && t->clock.now().time() >= QTime(9, 25)) {
            ASSERT_TRUE(QDir().rename(away, data()));
            back = true;
        }
    });
    // The folder comes back with the first run's ledger, which ended at 10:00. The rows from 10:10
    // to 10:50 are added on the following day, once the folder is there.
    EXPECT_EQ(rowsOf(kDay), Expected(kDay)
                                .span("09:00", "09:50", 10, "missed not running")
                                .span("10:00", "10:00", 10, "filed")
                                .span("10:10", "10:50", 10, "missed not running")
                                .rows);
    EXPECT_EQ(rowsOf(kNext), Expected(kNext)
                                 .span("09:00", "09:00", 10, "missed not running")
                                 .span("09:10", "09:20", 10, "failed DataSavePath ERROR")
                                 .span("09:30", "09:30", 10, "filed")
                                 .rows);
}

// --- days the program did not run --------------------------------------------------

TEST_F(LedgerDays, DownFrom2340To0020BothDaysAreClosed)
{
    // The clock goes from 23:40:30 to 00:20:30 with nothing running, so the gap has a part on each
    // side of midnight.
    runDay(QDateTime(kDay, QTime(23, 35, 30)), QDateTime(kDay, QTime(23, 40, 30)),
           {"0", "0", "23", "59", "1"});
    runAgain(QDateTime(kNext, QTime(0, 20, 30)), QDateTime(kNext, QTime(0, 22, 30)));
    // The run began at 23:35:30 and still shot 23:35, so 23:34 is the last minute missed before
    // it. 23:58 closes the day because the end, 23:59, is not itself due.
    EXPECT_EQ(rowsOf(kDay), Expected(kDay)
                                .span("00:00", "23:34", 1, "missed not running")
                                .span("23:35", "23:40", 1, "filed")
                                .span("23:41", "23:58", 1, "missed not running")
                                .rows);
    EXPECT_EQ(rowsOf(kNext), Expected(kNext)
                                 .span("00:00", "00:19", 1, "missed not running")
                                 .span("00:20", "00:22", 1, "filed")
                                 .rows);
    expectAgreesWithFolders(kDay);
    expectAgreesWithFolders(kNext);
}

TEST_F(LedgerDays, DownForAWholeDayThatDayGetsItsLedgerToo)
{
    const QDate third = kDay.addDays(2);
    runDay(QDateTime(kDay, QTime(21, 55)), QDateTime(kDay, QTime(22, 5)),
           {"21", "0", "23", "0", "10"});
    runAgain(QDateTime(third, QTime(21, 35)), QDateTime(third, QTime(21, 45)));
    EXPECT_EQ(rowsOf(kDay), Expected(kDay)
                                .span("21:00", "21:50", 10, "missed not running")
                                .span("22:00", "22:00", 10, "filed")
                                .span("22:10", "22:50", 10, "missed not running")
                                .rows);
    // The program never ran on this day, so its 12 rows come from the schedule alone: 21:00 to
    // 22:50, with the end at 23:00 left out.
    EXPECT_EQ(rowsOf(kNext), Expected(kNext).span("21:00", "22:50", 10, "missed not running").rows);
    EXPECT_EQ(rowsOf(third), Expected(third)
                                 .span("21:00", "21:30", 10, "missed not running")
                                 .span("21:40", "21:40", 10, "filed")
                                 .rows);
}

// --- restarts inside a due minute ----------------------------------------------------

TEST_F(LedgerDays, ARestartInTheCoolDownDoesNotShootTheMinuteAgain)
{
    runDay(QDateTime(kDay, QTime(9, 9, 50)), QDateTime(kDay, QTime(9, 12)),
           {"9", "0", "10", "0", "10"}, endAt(QTime(9, 10, 30)));
    EXPECT_EQ(fetches(), 1);
    runAgain(QDateTime(kDay, QTime(9, 10, 40)), QDateTime(kDay, QTime(9, 21)));
    // One more fetch, for 09:20. The second run starts at 09:10:40, still inside a due minute, and
    // must know from what the first left behind that 09:10 is done.
    EXPECT_EQ(fetches(), 2);
    EXPECT_EQ(rowsOf(kDay), Expected(kDay)
                                .span("09:00", "09:00", 10, "missed not running")
                                .span("09:10", "09:20", 10, "filed")
                                .rows);
    EXPECT_EQ(filed("20050603"), (QStringList{"20050603_091000_00.jpg", "20050603_092000_00.jpg"}));
}

// A minute that ended as failed is settled too: the restart must neither try it again nor change
// its row.
TEST_F(LedgerDays, ARestartWhileTheCameraRefusesDoesNotTryTheMinuteAgain)
{
    camera.setFault(camsim::Fault::Refuse);
    runDay(QDateTime(kDay, QTime(9, 9, 58)), QDateTime(kDay, QTime(9, 12)),
           {"9", "0", "10", "0", "10"}, endAt(QTime(9, 10, 20)));
    // Written as the run ended.
    const int refused = attemptsAt(kDay, "09:10");
    // At about 1.1 s a try, 20 s leave room for some 18 attempts; 5 is a loose lower bound that
    // does not tie the test to the exact pace.
    EXPECT_GE(refused, 5);
    // The camera works from here on, so another try at 09:10:30 would succeed and show up as a
    // filed row.
    camera.clearFaults();
    runAgain(QDateTime(kDay, QTime(9, 10, 30)), QDateTime(kDay, QTime(9, 21)));
    // This is the fetch of 09:20. The refused connections of the first run never became requests,
    // so they are not in the count.
    EXPECT_EQ(fetches(), 1);
    EXPECT_EQ(rowsOf(kDay), Expected(kDay)
                                .span("09:00", "09:00", 10, "missed not running")
                                .span("09:10", "09:10", 10, "failed connect refused")
                                .span("09:20", "09:20", 10, "filed")
                                .rows);
    EXPECT_EQ(attemptsAt(kDay, "09:10"), refused);
}

TEST_F(LedgerDays, ACrashLeavesNothingTheNextStartDoesNotPutRight)
{
    // What a kill leaves: captures filed without their rows (one on the day
    // before, after its last row), and temporary files of cut-off writes.
    makeStation(QDateTime(kNext, QTime(0, 10, 40)), {"0", "0", "23", "59", "10"});
    const QString d = t->profile.dataDir();
    QDir().mkpath(d + "/20050603");
    QDir().mkpath(d + "/20050604");
    QDir().mkpath(d + "/Edit/20050604");
    QDir().mkpath(d + "/products");
    QDir().mkpath(d + "/ledger");
    // Real JPEGs, since recovery looks at the content: the empty file made further down is turned
    // away as "not a JPEG".
    QImage sky(64, 48, QImage::Format_RGB32);
    sky.fill(Qt::darkBlue);
    for (const char *name : {"20050603/20050603_233000_00.jpg", "20050603/20050603_235000_00.jpg",
                             "20050604/20050604_001000_00.jpg"})
        ASSERT_TRUE(sky.save(d + '/' + name, "JPG"));
    {
        QFile ledger(d + "/ledger/20050603.csv");
        ASSERT_TRUE(ledger.open(QIODevice::WriteOnly));
        // The row must carry the file's true size, or the comparison with the folders at the end
        // would fail on it.
        const qint64 size = QFileInfo(d + "/20050603/20050603_233000_00.jpg").size();
        ledger.write(QByteArray(ledger::kHeader) +
                     "\n23:30,filed,20050603/20050603_233000_00.jpg," + QByteArray::number(size) +
                     ",1,,\n23:40,missed,,,0,stopped,\n");
    }
    const QStringList parts{"20050604/.20050604_002000_00.jpg.a1b2c3.part",
                            "Edit/20050604/.20050604_001000_00.jpg.0f0f0f.part",
                            "products/.20050603_timelapse.mp4.part"};
    for (const QString &p : parts) {
        QFile f(d + '/' + p);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }
    // Cut off by a power cut after its rename: a name and nothing behind it.
    QFile empty(d + "/20050604/20050604_000000_00.jpg");
    ASSERT_TRUE(empty.open(QIODevice::WriteOnly));
    empty.close();
    QFile live(t->profile.programDir() + "/.full.jpg.123abc.part");
    ASSERT_TRUE(live.open(QIODevice::WriteOnly));
    live.close();
    // The products' own state: the sky disc and the clear-sky reference.
    QDir().mkpath(t->profile.programDir() + "/products");
    QFile disc(t->profile.programDir() + "/products/.sky_disc.txt.0194f5.part");
    ASSERT_TRUE(disc.open(QIODevice::WriteOnly));
    disc.close();
    // Has the .part ending but no leading dot, unlike the planted temporary files, so the clean-up
    // must leave it alone.
    QFile notOurs(d + "/20050604/notes.part");
    ASSERT_TRUE(notOurs.open(QIODevice::WriteOnly));
    notOurs.close();

    runLoop(QDateTime(kNext, QTime(0, 21)), {});
    // Recovered, and 00:10 is not shot again.
    EXPECT_EQ(fetches(), 1);
    // The hand-written rows stay as they were and 23:50 is added after them. Minutes before the
    // ledger's first row, 23:30, are not filled in.
    EXPECT_EQ(rowsOf(kDay),
              (QStringList{"23:30 filed 20050603/20050603_233000_00.jpg", "23:40 missed stopped",
                           "23:50 filed 20050603/20050603_235000_00.jpg "
                           "recovered after a restart"}));
    // The start at 00:10:40 falls inside the due minute 00:10, whose capture is already there, so
    // only 00:20 is fetched.
    EXPECT_EQ(rowsOf(kNext),
              Expected(kNext)
                  .span("00:00", "00:00", 10, "failed recovered after a restart: not a JPEG")
                  .span("00:10", "00:10", 10, "filed recovered")
                  .span("00:20", "00:20", 10, "filed")
                  .rows);
    for (const QString &p : parts)
        EXPECT_FALSE(QFile::exists(d + '/' + p)) << p.toStdString();
    EXPECT_FALSE(QFile::exists(live.fileName()));
    EXPECT_FALSE(QFile::exists(disc.fileName()));
    EXPECT_TRUE(QFile::exists(notOurs.fileName()));
    // Three in the data folder and two in the program folder make five; notes.part is not among
    // them.
    EXPECT_EQ(logCount("Removed 5 temporary files of writes cut off by the last run"), 1);
    expectAgreesWithFolders(kDay);
    expectAgreesWithFolders(kNext);
}

// --- the minute's bounds -------------------------------------------------------------

TEST_F(LedgerDays, ACameraBackExactlyAtAMinuteBoundaryGivesThatMinuteItsOwnPicture)
{
    // Fetches are counted at the tick after them; the tick before is the end
    // of the pause that precedes a fetch, its start.
    camera.setFault(camsim::Fault::ServerError);
    QList<QDateTime> fetchStarts;
    QDateTime lastTick;
    int seen = 0;
    runDay(QDateTime(kDay, QTime(9, 8, 30)), QDateTime(kDay, QTime(9, 11, 30)),
           {"9", "0", "10", "0", "1"}, [&] {
               const QDateTime now = t->clock.now();
               if (now >= QDateTime(kDay, QTime(9, 10)))
                   camera.clearFaults();
               // Must come before lastTick is moved on: a fetch first counted on this tick began
               // at the tick before. For a single new fetch the loop runs once.
               for (; seen < fetches(); ++seen)
                   fetchStarts << lastTick;
               lastTick = now;
           });
    EXPECT_EQ(rowsOf(kDay), Expected(kDay)
                                .span("09:00", "09:07", 1, "missed not running")
                                .span("09:08", "09:09", 1, "failed HTTP 500")
                                .span("09:10", "09:11", 1, "filed")
                                .rows);
    const QDateTime boundary(kDay, QTime(9, 10));
    const auto before = std::count_if(fetchStarts.begin(), fetchStarts.end(),
                                      [&](const QDateTime &s) { return s < boundary; });
    // Each fetch begun before 09:10 belongs to 09:08 or 09:09, even if its answer came at the
    // boundary; none is lost or counted for the minute after.
    EXPECT_EQ(before, attemptsAt(kDay, "09:08") + attemptsAt(kDay, "09:09"));
    EXPECT_EQ(attemptsAt(kDay, "09:10"), 1);
    // Guards the index below. The starts are in time order, so the element at `before` is the
    // first fetch begun at 09:10 or later.
    ASSERT_GT(fetchStarts.size(), before);
    EXPECT_LT(fetchStarts[before], boundary.addSecs(2));
    expectAgreesWithFolders(kDay);
}

// The window set by the operator reaches back to 02:00, but the minutes before Start was pressed
// are not owed a row, not even as missed.
TEST_F(LedgerDays, AScheduleStartedInTheFirstMillisecondOfAMinuteOwnsOnlyThatMinuteOn)
{
    // Stopped, with a stored window that does not hold 02:14; the operator
    // sets 02:00-03:00 and presses Start at 02:15:00.000.
    t = std::make_unique<TestStation>(QDateTime(kDay, QTime(2, 10, 30)));
    TempProfile &p = t->profile;
    p.store(keys::Operation, "StartHour", "3");
    p.store(keys::Operation, "StartMinute", "0");
    p.store(keys::Operation, "EndHour", "4");
    p.store(keys::Operation, "EndMinute", "0");
    p.store(keys::Operation, "IntervalMinute", "1");
    p.store(keys::Settings, "IP", "127.0.0.1");
    p.store(keys::Settings, "IP-Port", QString::number(camera.port()));
    p.store(keys::DataPath, "PathDataFile", p.dataDir());
    loop = std::make_unique<RecordingLoop>(*t->station);
    const QDateTime start(kDay, QTime(2, 15));
    bool pressed = false;
    t->clock.onTick = [&] {
        const QDateTime now = t->clock.now();
        if (!pressed && now >= start) {
            // The case is worth testing only if Start falls exactly on 02:15:00.000; a tick that
            // came late would miss it.
            EXPECT_EQ(now, start);
            // Only the two hours change, from 3 and 4 to 2 and 3; the stored minutes are 0
            // already.
            panel().Text1[0]->setText("2");
            panel().Text1[2]->setText("3");
            panel().Command1_Click();
            pressed = true;
        }
        if (now >= QDateTime(kDay, QTime(2, 17, 30)))
            stop = true;
    };
    loop->stopWhen = [this] { return stop; };
    loop->run();
    // The function holds references to locals of this test, while the station belongs to the
    // fixture and outlives them.
    t->clock.onTick = nullptr;
    ASSERT_TRUE(t->station->rec.recording);
    EXPECT_EQ(rowsOf(kDay), Expected(kDay).span("02:15", "02:17", 1, "filed").rows);
}

// --- the journal -----------------------------------------------------------------------

TEST_F(LedgerDays, TheJournalHasOneLinePerFailedMinuteAndTheLogOnePerAttempt)
{
    camera.setFault(camsim::Fault::Refuse);
    QTemporaryFile capture;
    ASSERT_TRUE(capture.open());
    // Text still buffered from before must go to the real stderr, not into the captured file.
    std::fflush(stderr);
    // Redirecting the descriptor itself catches what is written to it by any route, not just
    // through one stream. The copy is what stderr is restored from.
    const int saved = ::dup(2);
    ::dup2(capture.handle(), 2);
    runDay(QDateTime(kDay, QTime(9, 9, 30)), QDateTime(kDay, QTime(9, 21)),
           {"9", "0", "10", "0", "10"});
    // Flushed before the descriptor is put back, so that the last lines of the run still land in
    // the file.
    std::fflush(stderr);
    ::dup2(saved, 2);
    ::close(saved);
    // The duplicated descriptor shares its offset with the file, which now stands at the end of
    // what the run wrote.
    capture.seek(0);
    const QString journal = QString::fromUtf8(capture.readAll());

    const int attempts10 = attemptsAt(kDay, "09:10"), attempts20 = attemptsAt(kDay, "09:20");
    // With the camera refusing for the whole minute, tries about 1.1 s apart come to some 54, so
    // 30 is a loose lower bound.
    EXPECT_GT(attempts10, 30);
    EXPECT_EQ(logCount("DownLoad Error"), attempts10 + attempts20);
    EXPECT_FALSE(journal.contains("DownLoad Error")) << journal.toStdString();
    EXPECT_EQ(journal.count("Minute 09:10 failed after " + QString::number(attempts10) +
                            " attempts: connect refused"),
              1)
        << journal.toStdString();
    // One for 09:10 and one for 09:20. The 09:00 minute, over before the start, was missed and not
    // failed, and gets no such line.
    EXPECT_EQ(journal.count(" failed after "), 2) << journal.toStdString();
}

} // namespace
