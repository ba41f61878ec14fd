// Whole recording days on the virtual clock, with the real panel, the real
// image store and the camera simulator on loopback.

#include "recording_fixture.h"
#include "shell/main_window.h"
#include "store/imaging.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include <map>

namespace {

// Plays stretches of a recording day in virtual time and checks what the station leaves behind:
// picture files, log messages, ledger rows, panel texts and the frame counter. runDay() stores the
// schedule, arms recording and returns once the end moment is reached, so expectations after it
// see the final state. What happens in between is visible only to the tick callback, which runs
// inside the loop and notes its findings in locals captured by reference. The loop polls the
// fixture's stop flag, and the callback is taken off the clock before those locals go away.
TEST_F(RecordingDay, TenMinutesFromFivePastNineToTen)
{
    // Due minutes are counted from the hour, not from the start time: with a start of 09:05 and an
    // interval of 10 the first picture is 09:10. The end minute 10:00 gets none, which leaves
    // five. Running on to 10:12 would expose a shot at 10:00 or 10:10.
    runDay(QDateTime(kDay, QTime(9, 0)), QDateTime(kDay, QTime(10, 12)),
           {"9", "5", "10", "0", "10"});
    EXPECT_EQ(filed("20050603"), (QStringList{"20050603_091000_00.jpg", "20050603_092000_00.jpg",
                                              "20050603_093000_00.jpg", "20050603_094000_00.jpg",
                                              "20050603_095000_00.jpg"}));
    EXPECT_EQ(camera.requestCount("/Images/full.jpg"), 5);
    EXPECT_EQ(t->profile.logMessages(),
              (QStringList{"Tarvel Starting", "Start Recording", "End Time"}));
    EXPECT_EQ(t->station->rec.capturedFrames, 0);
    EXPECT_FALSE(t->station->rec.shotTaken);
    // Label and status stay as the last shot left them.
    EXPECT_EQ(panel().Label11->text(), " 5 sheet");
    EXPECT_EQ(panel().Label7->text(), "Recording Standby");
    EXPECT_TRUE(QDir(t->profile.dataDir() + "/Edit/20050603").exists());
}

TEST_F(RecordingDay, SevenMinutesLeaveAFourMinuteGapAcrossTheHour)
{
    // The count of sevens starts again at each hour: 09:56 is the last multiple below 60, so the
    // next picture is 10:00, four minutes later, and then 10:07.
    runDay(QDateTime(kDay, QTime(8, 59)), QDateTime(kDay, QTime(10, 8)),
           {"9", "0", "11", "0", "7"});
    QStringList minutes;
    for (const QString &f : filed("20050603"))
        minutes << f.mid(9, 4);
    EXPECT_EQ(minutes, (QStringList{"0900", "0907", "0914", "0921", "0928", "0935", "0942", "0949",
                                    "0956", "1000", "1007"}));
}

TEST_F(RecordingDay, OneMinuteShotsKeepToTheStartOfTheirMinutes)
{
    // The cool-down ends with the shot's minute, so shots do not drift
    // through their minutes and none is skipped: each begins as its minute
    // does. The first shot's fetch would have started after its minute: that
    // minute fails, the next one is shot at once.
    QList<QTime> shotStarts;
    QString lastStatus;
    runDay(QDateTime(kDay, QTime(9, 0, 59, 500)), QDateTime(kDay, QTime(9, 5, 30)),
           {"9", "0", "17", "0", "1"}, [&] {
               const QString status = t->station->state.status();
               // Counts a shot only when the status changes to this text, since many ticks can see
               // the same shot. The first such tick comes one second after the shot began, so that
               // second is taken off again: seen at 09:01:00.500, begun at 09:00:59.500.
               if (status == "Recording Now..." && lastStatus != status)
                   shotStarts << t->clock.now().time().addMSecs(-1000);
               lastStatus = status;
           });
    // Six starts but five files: the first attempt crosses into 09:01 during its opening second
    // and is given up, and the second begins at that very moment, 09:01:00.500. From 09:02 on the
    // starts sit exactly on the minute.
    EXPECT_EQ(shotStarts,
              (QList<QTime>{QTime(9, 0, 59, 500), QTime(9, 1, 0, 500), QTime(9, 2, 0),
                            QTime(9, 3, 0), QTime(9, 4, 0), QTime(9, 5, 0)}));
    EXPECT_EQ(filed("20050603"), (QStringList{"20050603_090100_00.jpg", "20050603_090200_00.jpg",
                                              "20050603_090300_00.jpg", "20050603_090400_00.jpg",
                                              "20050603_090500_00.jpg"}));
    const std::vector<ledger::Row> rows = ledgerRows("20050603");
    ASSERT_FALSE(rows.empty());
    // The failed attempt is booked under 09:00, the minute it was due in, not under 09:01 when it
    // was given up.
    EXPECT_EQ(ledger::formatRow(rows[0]), "09:00,failed,,,0,minute over,,,,,,,,");
}

TEST_F(RecordingDay, TheEditCopyIsWrittenOnlyAfterThePauseThatFollowsTheRawCopy)
{
    // The edit copy is made beside the pause but lands on disk after it, as
    // the shot's order has it; the raw copy is filed before the pause. The
    // clock ticks once a pause is over, before the code after it runs.
    const QString raw = "20050603/20050603_090000_00.jpg";
    const QString edit = "Edit/20050603/20050603_090000_00.jpg";
    bool rawSeen = false, editBeforeThePauseEnded = false, editSeen = false;
    runDay(QDateTime(kDay, QTime(8, 59, 59)), QDateTime(kDay, QTime(9, 0, 30)),
           {"9", "0", "17", "0", "10"}, [&] {
               // Set at every tick instead of being stored before the run, because the start of an
               // attended station turns both flags off.
               t->station->values.LrFlg = true;
               t->station->values.DateFlg = true;
               const bool editThere = QFile::exists(data() + "/" + edit);
               // Only the first tick that finds the raw copy counts. It marks the end of the pause
               // after filing, so an edit copy already there at that tick would have been written
               // too early.
               if (!rawSeen && QFile::exists(data() + "/" + raw)) {
                   rawSeen = true;
                   editBeforeThePauseEnded = editThere;
               }
               editSeen = editSeen || editThere;
           });
    ASSERT_TRUE(rawSeen);
    EXPECT_FALSE(editBeforeThePauseEnded);
    EXPECT_TRUE(editSeen);
    EXPECT_EQ(t->station->store.currentPicturePath, data() + "/" + edit);
    // Mirrored and stamped: not the camera's bytes.
    QFile rawFile(data() + "/" + raw), editFile(data() + "/" + edit);
    ASSERT_TRUE(rawFile.open(QIODevice::ReadOnly));
    ASSERT_TRUE(editFile.open(QIODevice::ReadOnly));
    EXPECT_NE(rawFile.readAll(), editFile.readAll());
    EXPECT_FALSE(t->station->state.latestPicture().isNull());
}

TEST_F(RecordingDay, EditCopiesAreTheSameWhateverSizeThePictureBeforeHad)
{
    // A shot prepares its buffers for a picture like the last one: the same
    // size, a bigger one, a smaller one, one too small for a mapping of its
    // own, and back. Each edit copy is the one made from its raw copy alone.
    const std::map<int, QSize> sizes = {{0, {1280, 960}},  {1, {1280, 960}}, {2, {1600, 1200}},
                                        {3, {1024, 768}},  {4, {640, 480}},  {5, {1280, 960}}};
    int served = -1;
    runDay(QDateTime(kDay, QTime(8, 59, 59)), QDateTime(kDay, QTime(9, 5, 30)),
           {"9", "0", "17", "0", "1"}, [&] {
               t->station->values.LrFlg = true;
               t->station->values.DateFlg = true;
               const int minute = t->clock.now().time().minute() % 60;
               // Changes the camera's picture once per minute, at the first tick of that minute
               // and so ahead of its fetch. Minute 59, where the run starts, has no entry; without
               // the count() check, at() would throw there.
               if (minute != served && sizes.count(minute)) {
                   const QSize size = sizes.at(minute);
                   camera.setPictureOptions({size.width(), size.height(), 90, 6, 0});
                   served = minute;
               }
           });
    const QString editFolder = data() + "/Edit/20050603";
    for (const auto &[minute, size] : sizes) {
        // Minute times 100, padded to four digits, gives the minute and second part of the name: 3
        // becomes "300", then "0300", hence 20050603_090300_00.jpg.
        const QString name = QStringLiteral("20050603_09%1_00.jpg")
                                 .arg(QString::number(minute * 100).rightJustified(4, '0'));
        SCOPED_TRACE(name.toStdString());
        const QString raw = data() + "/20050603/" + name;
        QFile rawFile(raw), editFile(editFolder + "/" + name);
        ASSERT_TRUE(rawFile.open(QIODevice::ReadOnly));
        ASSERT_TRUE(editFile.open(QIODevice::ReadOnly));
        imaging::Decoded picture = imaging::decodePicture(rawFile.readAll());
        ASSERT_TRUE(picture.ok());
        // Proves that the camera really served this size in this minute; otherwise the sequence of
        // sizes would not have been exercised at all.
        EXPECT_EQ(picture.image.size(), size);
        // Made anew from the filed raw copy, with no earlier picture to prepare for. The flags in
        // values are still those the last tick set, so both copies are made with the same
        // settings.
        const image_store::EditCopy alone =
            image_store::makeEditCopy(picture.image, t->station->values, raw, editFolder);
        ASSERT_EQ(alone.step, image_store::EditCopy::Step::Ready);
        // Compared with == inside EXPECT_TRUE so that a mismatch does not print two whole JPEGs
        // into the test output.
        EXPECT_TRUE(editFile.readAll() == alone.jpeg);
    }
}

TEST_F(RecordingDay, EndTime2359NeverEndsTheDayAndShotsLandInTheirOwnDays)
{
    // With an interval of 2 the shots due are 23:58, 00:00, 00:02 and 00:04. The run passes
    // through the end minute 23:59 itself, and the expectations below show that it neither stops
    // recording nor logs an end.
    runDay(QDateTime(kDay, QTime(23, 57, 30)), QDateTime(kDay.addDays(1), QTime(0, 5, 30)),
           {"0", "0", "23", "59", "2"});
    EXPECT_EQ(filed("20050603"), QStringList{"20050603_235800_00.jpg"});
    EXPECT_EQ(filed("20050604"), (QStringList{"20050604_000000_00.jpg", "20050604_000200_00.jpg",
                                              "20050604_000400_00.jpg"}));
    EXPECT_EQ(logCount("End Time"), 0);
    // The count carries on over midnight: one picture on the first day and three on the second.
    EXPECT_EQ(t->station->rec.capturedFrames, 4);
}

struct FaultCase {
    camsim::Fault fault;
    const char *name;
};
// GoogleTest finds this overload by argument-dependent lookup, so it has to stay in the same
// namespace as FaultCase. Without it a failing case would be printed as raw bytes.
void PrintTo(const FaultCase &c, std::ostream *os)
{
    *os << c.name;
}

class FailingCamera : public RecordingDay, public ::testing::WithParamInterface<FaultCase> {};

TEST_P(FailingCamera, RetriesAboutOnceASecondUntilTheMinuteIsOver)
{
    camera.setFault(GetParam().fault);
    // Has to be set before runDay(), which copies it into the station before the loop starts.
    download = {200, 300};
    runDay(QDateTime(kDay, QTime(9, 10, 50)), QDateTime(kDay, QTime(9, 21, 30)),
           {"9", "0", "9", "20", "10"});
    // 09:10:50 to 09:11:00 at 1.1 s an attempt; 09:20 is the end minute.
    const int errors = logCount("DownLoad Error");
    // Attempts 1.1 s apart begin at 0, 1.1, 2.2 and so on up to 9.9 s, which makes ten within the
    // ten seconds left. The lower bound allows for one fewer.
    EXPECT_GE(errors, 9);
    EXPECT_LE(errors, 10);
    // The failure stays on the status line; the end of the window leaves it.
    EXPECT_EQ(panel().Label7->text(), "DownLoad Error ?");
    EXPECT_TRUE(filed("20050603").isEmpty());
    EXPECT_EQ(logCount("End Time"), 1);
    EXPECT_EQ(t->station->rec.capturedFrames, 0);
    EXPECT_EQ(panel().Label11->text(), " 0 sheet");
    // A failed fetch, the truncated one included, must not leave a partial picture behind.
    EXPECT_FALSE(QFile::exists(t->profile.programDir() + "/full.jpg"));
}

INSTANTIATE_TEST_SUITE_P(Faults, FailingCamera,
                         ::testing::Values(FaultCase{camsim::Fault::Refuse, "Refuse"},
                                           FaultCase{camsim::Fault::Hang, "Hang"},
                                           FaultCase{camsim::Fault::ServerError, "ServerError"},
                                           FaultCase{camsim::Fault::NotFound, "NotFound"},
                                           FaultCase{camsim::Fault::TruncatedBody, "Truncated"}));

TEST_F(RecordingDay, StopWhileWaitingTakesEffectWithinAPass)
{
    QTime stoppedAt, idleAt;
    // Starting at 09:00:30 still shoots 09:00, as that minute is not over. The next picture is due
    // at 09:10, so a stop at 09:05 falls in the wait, and running to 09:11 would reveal a shot
    // taken in spite of it.
    runDay(QDateTime(kDay, QTime(9, 0, 30)), QDateTime(kDay, QTime(9, 11)),
           {"9", "0", "17", "0", "10"}, [&] {
               const QTime now = t->clock.now().time();
               if (stoppedAt.isNull() && now >= QTime(9, 5)) {
                   // Inside the callback a failed ASSERT leaves only the callback, not the test.
                   // stoppedAt then stays null, the next tick tries again, and the check on idleAt
                   // after the run reports the failure.
                   ASSERT_TRUE(panel().Command2->isEnabled());
                   panel().Command2_Click();
                   stoppedAt = now;
               }
               if (!stoppedAt.isNull() && idleAt.isNull() && panel().Label11->text().isEmpty())
                   idleAt = now;
           });
    ASSERT_FALSE(idleAt.isNull());
    EXPECT_LE(stoppedAt.msecsTo(idleAt), 100);
    EXPECT_EQ(filed("20050603"), QStringList{"20050603_090000_00.jpg"});
    EXPECT_EQ(logCount("Stop Recording"), 1);
}

TEST_F(RecordingDay, StopIsDisabledThroughAShotAndUsableInItsCoolDown)
{
    bool sawShot = false, enabledDuringFetch = false, enabledInCoolDown = false;
    runDay(QDateTime(kDay, QTime(9, 9, 59)), QDateTime(kDay, QTime(9, 12)),
           {"9", "0", "17", "0", "10"}, [&] {
               const QTime now = t->clock.now().time();
               // The bounds keep clear of the moments when the button changes. sawShot proves that
               // at least one tick fell inside this window; without it the check on
               // enabledDuringFetch could pass without having looked.
               if (now > QTime(9, 10, 0) && now < QTime(9, 10, 1, 300)) {
                   sawShot = true;
                   enabledDuringFetch |= panel().Command2->isEnabled();
               }
               if (now > QTime(9, 10, 2) && now < QTime(9, 11, 0))
                   enabledInCoolDown |= panel().Command2->isEnabled();
               // Exit stays disabled for longer than Stop does: through the shot and the whole
               // cool-down, up to 09:11.
               if (now > QTime(9, 10, 0) && now < QTime(9, 11, 0, 100)) {
                   EXPECT_FALSE(t->station->main->mnuFileExit->isEnabled());
               }
           });
    EXPECT_TRUE(sawShot);
    EXPECT_FALSE(enabledDuringFetch);
    EXPECT_TRUE(enabledInCoolDown);
    EXPECT_TRUE(panel().Command2->isEnabled());
}

TEST_F(RecordingDay, StopInTheCoolDownEndsItAndRecording)
{
    // With a picture every minute the cool-down is nearly all of the time:
    // Stop must work there.
    QTime stoppedAt, readyAt;
    runDay(QDateTime(kDay, QTime(9, 0, 30)), QDateTime(kDay, QTime(9, 4)),
           {"9", "0", "17", "0", "1"}, [&] {
               const QTime now = t->clock.now().time();
               // By 09:01:20 the 09:01 picture is filed and about 40 seconds of cool-down remain.
               // A stop that merely waited for them would miss the one-second limit below.
               if (stoppedAt.isNull() && now >= QTime(9, 1, 20) && panel().Command2->isEnabled()) {
                   panel().Command2_Click();
                   stoppedAt = now;
               }
               if (!stoppedAt.isNull() && readyAt.isNull() && !t->station->rec.shooting)
                   readyAt = now;
           });
    ASSERT_FALSE(stoppedAt.isNull());
    ASSERT_FALSE(readyAt.isNull());
    EXPECT_LE(stoppedAt.msecsTo(readyAt), 1000);
    // The run lasts until 09:04, so pictures for 09:02 and 09:03 would be listed here had
    // recording gone on.
    EXPECT_EQ(filed("20050603"), (QStringList{"20050603_090000_00.jpg", "20050603_090100_00.jpg"}));
    EXPECT_EQ(panel().Label7->text(), "Ready");
    EXPECT_TRUE(panel().Command1->isEnabled());
    EXPECT_FALSE(panel().Command2->isEnabled());
    EXPECT_TRUE(t->station->main->mnuFileExit->isEnabled());
}

TEST_F(RecordingDay, AfterCancelNothingIsShotUntilStart)
{
    // Built by hand because runDay() would arm recording. Here the loop runs unarmed from 09:27,
    // and with an interval of 1 several due minutes pass before Start is pressed at 09:30.
    t = std::make_unique<TestStation>(QDateTime(kDay, QTime(9, 27)));
    t->profile.store(keys::Settings, "IP", "127.0.0.1");
    t->profile.store(keys::Settings, "IP-Port", QString::number(camera.port()));
    t->profile.store(keys::Operation, "IntervalMinute", "1");
    t->profile.store(keys::DataPath, "PathDataFile", t->profile.dataDir());
    loop = std::make_unique<RecordingLoop>(*t->station);
    bool started = false;
    t->clock.onTick = [&] {
        const QTime now = t->clock.now().time();
        if (!started && now >= QTime(9, 30)) {
            EXPECT_EQ(camera.requestCount("/Images/full.jpg"), 0);
            EXPECT_TRUE(panel().Label11->text().isEmpty());
            panel().Command1_Click();
            started = true;
        }
        if (now >= QTime(9, 30, 50))
            stop = true;
    };
    loop->stopWhen = [this] { return stop; };
    loop->run();
    // The callback refers to locals of this test, while the clock belongs to the fixture and
    // outlives them.
    t->clock.onTick = nullptr;
    EXPECT_EQ(filed("20050603"), QStringList{"20050603_093000_00.jpg"});
}

TEST_F(RecordingDay, AMissingDataFolderIsRetriedAtEachDueMinuteAndLoggedOnce)
{
    // Filled in by the callback, since the station and its profile do not exist until runDay()
    // creates them.
    QString data;
    runDay(QDateTime(kDay, QTime(9, 9, 30)), QDateTime(kDay, QTime(9, 45)),
           {"9", "0", "17", "0", "10"}, [&] {
               const QTime now = t->clock.now().time();
               data = t->profile.dataDir();
               // The data folder goes away before 09:10 and comes back before 09:30.
               if (now >= QTime(9, 9, 45) && now < QTime(9, 25) && QDir(data).exists())
                   QDir(data).removeRecursively();
               // With the folder gone from 09:09:45 to 09:25, the pictures due at 09:10 and 09:20
               // are lost and not made up later; 09:30 and 09:40 are filed as usual.
               if (now >= QTime(9, 25) && !QDir(data).exists())
                   QDir().mkpath(data);
           });
    // Read only to show the whole log if the count below is wrong.
    QFile raw(t->profile.logPath());
    raw.open(QIODevice::ReadOnly);
    EXPECT_EQ(logCount("DataSavePath ERROR"), 1) << raw.readAll().toStdString();
    EXPECT_EQ(filed("20050603"), (QStringList{"20050603_093000_00.jpg", "20050603_094000_00.jpg"}));
    EXPECT_EQ(t->station->rec.capturedFrames, 2);
    EXPECT_EQ(logCount("DownLoad Error"), 0);
    // Pictures never fall back to another folder.
    EXPECT_FALSE(QDir("20050603").exists());
}

} // namespace
