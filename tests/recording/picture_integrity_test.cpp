// No picture lost, damaged or misnamed, and every due minute accounted for:
// the station on the virtual clock against the camera simulator, with
// broken replies, full disks, a clock stepped back, and the day's ledger
// checked against the day's folder row by row.

#include "recording_fixture.h"
#include "shell/main_window.h"
#include "small_volume.h"
#include "store/imaging.h"

#include <QFileInfo>
#include <QLabel>
#include <QPushButton>
#include <turbojpeg.h>

#include <map>
#include <set>

namespace {

// A whole, valid JPEG of one colour, made by the program's own encoder. The broken and oversized
// replies are built from it.
QByteArray smallJpeg(int w = 64, int h = 48)
{
    QImage image(w, h, QImage::Format_RGB32);
    image.fill(QColor(40, 90, 200));
    return imaging::encodeJpeg(image, imaging::jpegSaveFormat(JpegType::Jpeg444, 24));
}

// The same small JPEG with its frame header claiming 30000 x 30000.
QByteArray headerBomb()
{
    QByteArray jpeg = smallJpeg();
    // FF C0 marks the frame header of a baseline JPEG. Two bytes of marker, two of length and one
    // of precision come before the height at +5 and the width at +7.
    const qsizetype sof = jpeg.indexOf(QByteArray("\xFF\xC0", 2));
    // Without that marker the result is empty, and a test serving it would not get the reason it
    // expects.
    if (sof < 0)
        return {};
    for (qsizetype at : {sof + 5, sof + 7}) {
        // Both sizes are stored with the high byte first: 30000 is 0x7530, so 0x75 is followed by
        // 0x30. The picture data behind the header stays that of the small image.
        jpeg[at] = char(30000 >> 8);
        jpeg[at + 1] = char(30000 & 0xFF);
    }
    return jpeg;
}

// A CMYK JPEG as some tools write it: inverted CMYK, here with K full so
// the colour comes out as C, M, Y read as R, G, B.
QByteArray cmykJpeg(int w, int h, QRgb colour)
{
    // Four bytes per pixel. Widening w first keeps the product out of int arithmetic.
    std::vector<unsigned char> px(size_t(w) * h * 4);
    for (size_t i = 0; i < px.size(); i += 4) {
        // In inverted CMYK 255 means no ink. With K at 255 there is no black to darken the result,
        // so C, M and Y come out unchanged as red, green and blue.
        px[i] = static_cast<unsigned char>(qRed(colour));
        px[i + 1] = static_cast<unsigned char>(qGreen(colour));
        px[i + 2] = static_cast<unsigned char>(qBlue(colour));
        px[i + 3] = 255;
    }
    tjhandle tj = tjInitCompress();
    unsigned char *out = nullptr;
    unsigned long size = 0;
    const int rc =
        tjCompress2(tj, px.data(), w, w * 4, h, TJPF_CMYK, &out, &size, TJSAMP_444, 95, 0);
    // The bytes are copied out before the library's buffer is freed below; a failed compression
    // gives an empty array.
    QByteArray jpeg =
        rc == 0 ? QByteArray(reinterpret_cast<char *>(out), qsizetype(size)) : QByteArray();
    tjFree(out);
    tjDestroy(tj);
    return jpeg;
}

// Every filed row names a file that exists with its size; every picture
// file of the day has a row; no due minute has two rows unless the clock
// lived it twice.
void expectLedgerAgreesWithFolder(const QString &data, const QString &day,
                                  const std::vector<ledger::Row> &rows)
{
    // Collects the files the rows name, so the folders can be checked against them afterwards.
    std::set<QString> named;
    for (const ledger::Row &row : rows) {
        if (row.outcome != "filed")
            continue;
        const QFileInfo file(data + "/" + row.file);
        EXPECT_TRUE(file.exists()) << row.file.toStdString();
        EXPECT_EQ(file.size(), row.bytes) << row.file.toStdString();
        named.insert(row.file);
    }
    // A capture may exist as a raw file, an edited one or both under the same name, while its row
    // names one of them. A file is accounted for if either path was named.
    for (const QString &folder : {day, "Edit/" + day}) {
        for (const QString &name : QDir(data + "/" + folder).entryList(QDir::Files)) {
            const QString raw = day + "/" + name, edit = "Edit/" + day + "/" + name;
            EXPECT_TRUE(named.count(raw) || named.count(edit))
                << (folder + "/" + name).toStdString();
            QFile f(data + "/" + folder + "/" + name);
            ASSERT_TRUE(f.open(QIODevice::ReadOnly));
            // Decodes every picture found, so an empty or cut-off file fails here even if its row
            // gives the matching size.
            const imaging::Decoded d = imaging::decodePicture(f.readAll());
            EXPECT_TRUE(d.ok()) << name.toStdString() << ": " << d.error.toStdString();
        }
    }
}

std::map<QString, ledger::Row> byMinute(const std::vector<ledger::Row> &rows)
{
    // Keys look like "09:05". A second row for a minute is reported as a failure and replaces the
    // first, so days on which the clock went back cannot use this.
    std::map<QString, ledger::Row> out;
    for (const ledger::Row &row : rows) {
        const QString key = QTime(row.minute / 60, row.minute % 60).toString("HH:mm");
        EXPECT_FALSE(out.count(key)) << "two rows for " << key.toStdString();
        out[key] = row;
    }
    return out;
}

// The recording-day fixture with small, quick pictures. Tests that need larger files, to fill a
// disk, set their own options again.
class Integrity : public RecordingDay {
protected:
    void SetUp() override
    {
        // The base sets up first; the picture options are then changed on its camera.
        RecordingDay::SetUp();
        camera.setPictureOptions({160, 120, 80, 2, 8});
    }
};

// --- what counts as a picture ------------------------------------------------

struct ReplyCase {
    const char *name;
    // Runs before the station is made, so the camera already misbehaves at the first fetch.
    std::function<void(camsim::CameraSim &)> setUp;
    bool filed;
    QString detail; // the ledger's reason, as its start
};
// Makes a failing case print its name instead of the raw bytes of the struct.
void PrintTo(const ReplyCase &c, std::ostream *os)
{
    *os << c.name;
}

// One test body for the whole table of replies; each case gets a fresh camera and station.
class Replies : public Integrity, public ::testing::WithParamInterface<ReplyCase> {};

TEST_P(Replies, AreFiledOnlyWhenTheyAreWholeJpegs)
{
    GetParam().setUp(camera);
    // Room for a loaded machine: only the hung camera waits this out.
    download = {200, 1000};
    // A 09:00 to 09:01 window at one minute has one due minute. Starting at 09:00:50 leaves ten
    // seconds for retries, enough for five or more tries without running a full minute.
    runDay(QDateTime(kDay, QTime(9, 0, 50)), QDateTime(kDay, QTime(9, 1, 30)),
           {"9", "0", "9", "1", "1"});
    const std::vector<ledger::Row> rows = ledgerRows("20050603");
    ASSERT_EQ(rows.size(), 1u);
    const ledger::Row &row = rows[0];
    EXPECT_EQ(row.minute, 9 * 60);
    // Compared as a prefix, because a reason may go on with further text. The empty detail of the
    // filed cases matches anything.
    EXPECT_TRUE(row.detail.startsWith(GetParam().detail)) << row.detail.toStdString();
    if (GetParam().filed) {
        EXPECT_EQ(row.outcome, "filed");
        EXPECT_EQ(filed("20050603"), QStringList{"20050603_090000_00.jpg"});
        EXPECT_EQ(row.attempts, 1);
        EXPECT_EQ(logCount("DownLoad Error"), 0);
    } else {
        EXPECT_EQ(row.outcome, "failed");
        EXPECT_TRUE(filed("20050603").isEmpty());
        // Retried within the minute, about once a second, each one logged.
        EXPECT_GE(row.attempts, 5);
        EXPECT_EQ(logCount("DownLoad Error"), row.attempts);
        // A refused reply must not become the live picture either.
        EXPECT_FALSE(QFile::exists(t->profile.programDir() + "/full.jpg"));
    }
    expectLedgerAgreesWithFolder(data(), "20050603", rows);
}

// Replaces the simulator's own picture with fixed bytes on the path the station fetches.
void serve(camsim::CameraSim &camera, const QByteArray &body)
{
    camera.setStaticReply("/Images/full.jpg", body);
}

INSTANTIATE_TEST_SUITE_P(
    Table, Replies,
    ::testing::Values(
        ReplyCase{"a whole JPEG", [](camsim::CameraSim &) {}, true, ""},
        ReplyCase{"bytes after EOI",
                  [](camsim::CameraSim &c) { serve(c, smallJpeg() + "trailing junk"); }, true, ""},
        ReplyCase{"CMYK",
                  [](camsim::CameraSim &c) { serve(c, cmykJpeg(64, 48, qRgb(200, 100, 50))); },
                  true, ""},
        ReplyCase{"HTML with status 200",
                  [](camsim::CameraSim &c) { c.setFault(camsim::Fault::NotJpeg); }, false,
                  "not a JPEG"},
        ReplyCase{"cut short with Content-Length",
                  [](camsim::CameraSim &c) { c.setFault(camsim::Fault::TruncatedBody); }, false,
                  "truncated"},
        ReplyCase{"cut short without Content-Length",
                  [](camsim::CameraSim &c) { c.setFault(camsim::Fault::TruncatedNoLength); }, false,
                  "broken JPEG"},
        ReplyCase{"a header claiming 30000 x 30000",
                  [](camsim::CameraSim &c) { serve(c, headerBomb()); }, false,
                  "too large (30000x30000)"},
        ReplyCase{"a 100 MB body",
                  [](camsim::CameraSim &c) {
                      // Starts with a good picture followed by 100 MB of zeros. A few bytes after
                      // the end are accepted in the case above, so it is the size that gets this
                      // one refused.
                      serve(c, smallJpeg() + QByteArray(100 * 1024 * 1024, '\0'));
                  },
                  false, "too large"},
        ReplyCase{"HTTP 500", [](camsim::CameraSim &c) { c.setFault(camsim::Fault::ServerError); },
                  false, "HTTP 500"},
        ReplyCase{"no answer", [](camsim::CameraSim &c) { c.setFault(camsim::Fault::Hang); }, false,
                  "timeout"},
        ReplyCase{"a refused connection",
                  [](camsim::CameraSim &c) { c.setFault(camsim::Fault::Refuse); }, false,
                  "connect refused"}));

TEST(Pictures, CmykIsConvertedNotRefused)
{
    const imaging::Decoded d = imaging::decodePicture(cmykJpeg(32, 16, qRgb(200, 100, 50)));
    ASSERT_TRUE(d.ok()) << d.error.toStdString();
    const QColor c = d.image.pixelColor(10, 10);
    // JPEG is lossy and the conversion rounds, so the colours may be a few steps off. Reading the
    // inks the wrong way round would miss by far more.
    EXPECT_NEAR(c.red(), 200, 4);
    EXPECT_NEAR(c.green(), 100, 4);
    EXPECT_NEAR(c.blue(), 50, 4);
}

TEST_F(Integrity, ARefusedPictureIsLoggedWithItsReason)
{
    serve(camera, headerBomb());
    // Three seconds of the due minute are left, enough for the first try and its log line.
    runDay(QDateTime(kDay, QTime(9, 0, 57)), QDateTime(kDay, QTime(9, 1, 10)),
           {"9", "0", "9", "1", "1"});
    EXPECT_GE(logCount("DownLoad Error: too large (30000x30000)"), 1);
}

// --- names and minutes -------------------------------------------------------

TEST_F(Integrity, AWholeDayAtOneMinuteShootsEveryDueMinuteOnce)
{
    // Unpainted windows keep a day of panel clock ticks cheap; the station
    // does all its work just the same.
    runDay(QDateTime(kDay, QTime(0, 0)), QDateTime(kDay.addDays(1), QTime(0, 0, 30)),
           {"0", "0", "23", "59", "1"}, [&] {
               // The main window does not exist at the first ticks and may be shown later, so this
               // is tested on each one.
               if (t->station->main && t->station->main->isVisible())
                   t->station->main->hide();
           });
    QStringList expected;
    // 23 x 60 + 59 = 1439 names, from 00:00 to 23:58; the end minute 23:59 is not due.
    for (int m = 0; m < 23 * 60 + 59; ++m)
        expected << image_store::captureName(QDateTime(kDay, QTime(m / 60, m % 60)));
    // Comparing the whole list catches a gap, a double shot ending in _01 and a wrong name alike.
    EXPECT_EQ(filed("20050603"), expected);
    const std::vector<ledger::Row> rows = ledgerRows("20050603");
    EXPECT_EQ(rows.size(), size_t(expected.size()));
    for (const ledger::Row &row : rows)
        EXPECT_EQ(row.outcome, "filed") << row.minute;
    expectLedgerAgreesWithFolder(data(), "20050603", rows);
    EXPECT_EQ(logCount("DownLoad Error"), 0);
}

TEST_F(Integrity, ARetryThatWouldFetchAfterItsMinuteLeavesItFailed)
{
    // The camera answers again at 09:00:59.8, but the retry's fetch would
    // start after 09:00 is over: a picture of 09:01 is never named 09:00.
    camera.setFault(camsim::Fault::Refuse);
    download = {200, 1000};
    bool cleared = false;
    // With an interval of two minutes and an end at 09:02, 09:00 is the one due minute. A picture
    // filed at 09:01 could therefore only be a late one.
    runDay(QDateTime(kDay, QTime(9, 0, 57)), QDateTime(kDay, QTime(9, 1, 30)),
           {"9", "0", "9", "2", "2"}, [&] {
               if (!cleared && t->clock.now().time() >= QTime(9, 0, 59, 800)) {
                   camera.clearFaults();
                   cleared = true;
               }
           });
    EXPECT_TRUE(filed("20050603").isEmpty());
    const std::vector<ledger::Row> rows = ledgerRows("20050603");
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].outcome, "failed");
    // At least two tries show that the minute was being retried up to its end and had not been
    // given up after the first.
    EXPECT_GE(rows[0].attempts, 2);
    // The reason is still that of the refused tries, although the camera was answering again when
    // the minute ended.
    EXPECT_EQ(rows[0].detail, "connect refused");
}

TEST_F(Integrity, AClockSteppedBackKeepsEveryEarlierPicture)
{
    std::map<QString, QByteArray> before;
    bool stepped = false;
    runDay(QDateTime(kDay, QTime(0, 0)), QDateTime(kDay, QTime(0, 4, 30)),
           {"0", "0", "23", "59", "1"}, [&] {
               // By 00:02:30 the pictures of 00:00, 00:01 and 00:02 are filed; their bytes are
               // kept for comparison.
               if (!stepped && t->clock.now().time() >= QTime(0, 2, 30)) {
                   for (const QString &f : filed("20050603")) {
                       QFile file(data() + "/20050603/" + f);
                       file.open(QIODevice::ReadOnly);
                       before[f] = file.readAll();
                   }
                   // 150 seconds back from 00:02:30 is 00:00:00, so the three minutes are lived a
                   // second time.
                   t->clock.setNow(t->clock.now().addSecs(-150));
                   stepped = true;
               }
           });
    // Without this an empty map would let the loop below pass with nothing compared.
    ASSERT_EQ(before.size(), 3u);
    for (const auto &[name, bytes] : before) {
        QFile file(data() + "/20050603/" + name);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << name.toStdString();
        EXPECT_EQ(file.readAll(), bytes) << name.toStdString();
    }
    // The three repeated minutes get a second file ending in _01. 00:03 and 00:04 come once, which
    // makes eight.
    EXPECT_EQ(filed("20050603"), (QStringList{"20050603_000000_00.jpg", "20050603_000000_01.jpg",
                                              "20050603_000100_00.jpg", "20050603_000100_01.jpg",
                                              "20050603_000200_00.jpg", "20050603_000200_01.jpg",
                                              "20050603_000300_00.jpg", "20050603_000400_00.jpg"}));
    EXPECT_EQ(logCount("File Exists [" + data() + "/20050603/20050603_000000_00.jpg] saved as [" +
                       data() + "/20050603/20050603_000000_01.jpg]"),
              1);
    // Each picture has its row; the minutes lived twice have two.
    const std::vector<ledger::Row> rows = ledgerRows("20050603");
    // Eight rows for five different minutes, which is why byMinute is not used here.
    EXPECT_EQ(rows.size(), 8u);
    expectLedgerAgreesWithFolder(data(), "20050603", rows);
}

// --- the ledger --------------------------------------------------------------

TEST_F(Integrity, TheLedgerOfADayWithFaultsAgreesWithItsFolder)
{
    download = {200, 1000};
    bool stopped = false, started = false, jumped = false, held = false, once = false;
    runDay(QDateTime(kDay, QTime(9, 3)), QDateTime(kDay, QTime(9, 35)), {"9", "0", "10", "0", "1"},
           [&] {
               const QTime now = t->clock.now().time();
               // The fault lasts until 09:06:05: every try at 09:05 fails, while 09:06 has most of
               // its minute left to succeed. 09:10 and 09:11 are treated the same way with another
               // error.
               if (now >= QTime(9, 5) && now < QTime(9, 6, 5))
                   camera.setFault(camsim::Fault::ServerError);
               else if (now >= QTime(9, 10) && now < QTime(9, 11, 5))
                   camera.setFault(camsim::Fault::NotFound);
               else
                   camera.setFault(camsim::Fault::None);
               if (!once && now >= QTime(9, 7, 59)) {
                   // Set just before 09:08 and good for one reply. The first fetch of that minute
                   // gets HTML, the retry is filed, and the row shows two attempts.
                   camera.setFault(camsim::Fault::NotJpeg, "/Images/full.jpg", 1);
                   once = true;
               }
               // The button is pressed once it is enabled, which may be some ticks after 09:15:30.
               if (!stopped && now >= QTime(9, 15, 30) && panel().Command2->isEnabled()) {
                   panel().Command2_Click();
                   stopped = true;
               }
               // A restart at 09:18:10 leaves 09:16 and 09:17 as stopped, while 09:18 is still
               // shot.
               if (stopped && !started && now >= QTime(9, 18, 10)) {
                   panel().Command1_Click();
                   started = true;
               }
               // The clock is stepped three minutes ahead.
               if (!jumped && now >= QTime(9, 25, 10)) {
                   // From 09:25:10 to 09:28:10 without time passing: 09:26 and 09:27 are skipped,
                   // and 09:28 is under way and gets its picture.
                   t->clock.setNow(t->clock.now().addSecs(180));
                   jumped = true;
               }
               // Something holds the station for three minutes.
               if (!held && now >= QTime(9, 30, 10)) {
                   // The flag is set before the clock moves, so a tick raised during the advance
                   // finds it set. Here the time does pass, and 09:31 and 09:32 are missed as
                   // "busy", not as "clock stepped".
                   held = true;
                   t->clock.advance(180 * 1000);
               }
           });
    const std::vector<ledger::Row> rows = ledgerRows("20050603");
    // From 09:00 to 09:34 there are 35 minutes. The size is checked before the lookups below,
    // because indexing a map with a missing key adds an empty row.
    std::map<QString, ledger::Row> row = byMinute(rows);
    // One row per due minute from the window's start to the last one over.
    EXPECT_EQ(row.size(), 35u);
    for (const char *m : {"09:00", "09:01", "09:02"}) {
        EXPECT_EQ(row[m].outcome, "missed") << m;
        EXPECT_EQ(row[m].detail, "not running") << m;
    }
    EXPECT_EQ(row["09:05"].outcome, "failed");
    EXPECT_EQ(row["09:05"].detail, "HTTP 500");
    EXPECT_EQ(row["09:08"].outcome, "filed");
    EXPECT_EQ(row["09:08"].attempts, 2);
    EXPECT_EQ(row["09:10"].outcome, "failed");
    EXPECT_EQ(row["09:10"].detail, "HTTP 404");
    EXPECT_EQ(row["09:11"].outcome, "filed");
    EXPECT_EQ(row["09:15"].outcome, "filed");
    for (const char *m : {"09:16", "09:17"}) {
        EXPECT_EQ(row[m].outcome, "missed") << m;
        EXPECT_EQ(row[m].detail, "stopped") << m;
    }
    EXPECT_EQ(row["09:18"].outcome, "filed");
    for (const char *m : {"09:26", "09:27"}) {
        EXPECT_EQ(row[m].outcome, "missed") << m;
        EXPECT_EQ(row[m].detail, "clock stepped") << m;
    }
    EXPECT_EQ(row["09:28"].outcome, "filed");
    for (const char *m : {"09:31", "09:32"}) {
        EXPECT_EQ(row[m].outcome, "missed") << m;
        EXPECT_EQ(row[m].detail, "busy") << m;
    }
    EXPECT_EQ(row["09:33"].outcome, "filed");
    EXPECT_EQ(row["09:34"].outcome, "filed");
    int filedRows = 0;
    // Each comparison adds 0 or 1. The total has to equal the number of pictures, so no filed row
    // is without its own file.
    for (const auto &[m, r] : row)
        filedRows += r.outcome == "filed";
    EXPECT_EQ(filed("20050603").size(), filedRows);
    expectLedgerAgreesWithFolder(data(), "20050603", rows);
}

TEST_F(Integrity, ATornLastLineIsRepairedOnStart)
{
    // Shows that the tick callback was called, so the first run did take place.
    bool wrote = false;
    runDay(QDateTime(kDay, QTime(9, 2, 30)), QDateTime(kDay, QTime(9, 3, 30)),
           {"9", "0", "10", "0", "1"}, [&] { wrote = true; });
    ASSERT_TRUE(wrote);
    // A second run of the same day, after a power cut mid-append.
    const QString ledgerFile = data() + "/ledger/20050603.csv";
    {
        QFile f(ledgerFile);
        ASSERT_TRUE(f.open(QIODevice::Append));
        // A row broken off in its second field, without a line break. The closing brace closes the
        // file before the second run opens it.
        f.write("09:04,fai");
    }
    // The first run's profile holds the data folder: keep it.
    dataFolder = data();
    // The loop works on the station, so it goes before the station is moved away.
    loop.reset();
    // Kept alive to the end of the test: the temporary folder, and the data in it, would vanish
    // with the first station.
    const std::unique_ptr<TestStation> firstRun = std::move(t);
    stop = false;
    runDay(QDateTime(kDay, QTime(9, 6, 30)), QDateTime(kDay, QTime(9, 7, 30)),
           {"9", "0", "10", "0", "1"});
    std::map<QString, ledger::Row> row = byMinute(ledgerRows("20050603"));
    EXPECT_EQ(row["09:03"].outcome, "filed");
    // The fragment is not taken for a row. 09:04 passed while the program was off, so it is
    // written up as missed like 09:05.
    EXPECT_EQ(row["09:04"].detail, "not running");
    EXPECT_EQ(row["09:05"].detail, "not running");
    EXPECT_EQ(row["09:06"].outcome, "filed");
    // One repair, logged by the second run, whose profile is the one searched here.
    EXPECT_EQ(logCount("Ledger repaired [" + ledgerFile + "]"), 1);
}

// --- full disks and failing folders -------------------------------------------

TEST_F(Integrity, AFillingDiskNeverDeletesTheOnlyGoodCopy)
{
    SmallVolume volume(2 * 1024 * 1024);
    if (!volume.mounted())
        GTEST_SKIP() << volume.whyNot;
    camera.setPictureOptions({320, 240, 90, 20, 8});
    dataFolder = volume.path();
    bool filling = false, flagsSet = false;
    runDay(QDateTime(kDay, QTime(9, 0)), QDateTime(kDay, QTime(9, 20, 30)),
           {"9", "0", "10", "0", "1"}, [&] {
               // The panel appears during start-up, so the first tick that finds it is late enough
               // for the flags to last.
               if (!flagsSet && t->station->panel) {
                   // Start-up forces these off; the operator sets them afterwards.
                   t->station->values.LrFlg = true;
                   t->station->values.RawFlg = false;
                   flagsSet = true;
               }
               const QTime now = t->clock.now().time();
               if (!filling && now >= QTime(9, 5, 30)) {
                   volume.fillLeaving(6 * 1024); // room for a night frame, not for a day frame
                   filling = true;
               }
               // Well before 09:15, whose row is checked below. The minutes from 09:06 to 09:12
               // are those that may fail.
               if (filling && now >= QTime(9, 12, 30))
                   volume.unfill();
           });
    const std::vector<ledger::Row> rows = ledgerRows("20050603");
    std::map<QString, ledger::Row> row = byMinute(rows);
    // 09:00 to 09:20 makes 21 rows, filed or failed; a full disk costs pictures but no rows.
    EXPECT_EQ(row.size(), 21u);
    int failedForSpace = 0;
    for (const auto &[m, r] : row) {
        if (r.outcome == "failed") {
            // Whichever step runs out of room, the row gives the same reason.
            EXPECT_EQ(r.detail, "File Save Error: No space left on device") << m.toStdString();
            ++failedForSpace;
        }
    }
    // A lower limit, since a small enough picture may still fit into the room left.
    EXPECT_GE(failedForSpace, 3);
    // With these flags the row names the edited copy, both before the disk filled and after it had
    // room again.
    EXPECT_EQ(row["09:03"].file, "Edit/20050603/20050603_090300_00.jpg");
    EXPECT_EQ(row["09:15"].file, "Edit/20050603/20050603_091500_00.jpg");
    // No 0-byte or short file anywhere, and each filed minute has a good copy.
    expectLedgerAgreesWithFolder(data(), "20050603", rows);
}

TEST_F(Integrity, AStrayEditFileKeepsNoRawCopyFromBeingFiled)
{
    bool blocked = false;
    runDay(QDateTime(kDay, QTime(9, 0, 30)), QDateTime(kDay, QTime(9, 2, 30)),
           {"9", "0", "10", "0", "1"}, [&] {
               if (!blocked) {
                   // A plain file named Edit stands where the folder for edited pictures belongs,
                   // so that folder cannot be made.
                   QFile stray(data() + "/Edit");
                   stray.open(QIODevice::WriteOnly);
                   blocked = true;
               }
           });
    EXPECT_EQ(filed("20050603"), (QStringList{"20050603_090000_00.jpg", "20050603_090100_00.jpg",
                                              "20050603_090200_00.jpg"}));
    // Logged for each of the three shots, while the raw pictures above are filed regardless.
    EXPECT_EQ(logCount("File Save Error [" + data() + "/Edit] a file of that name is in the way"),
              3);
}

TEST_F(Integrity, AProgramFolderThatFailsMovesTheLogAndTheLivePicture)
{
    bool removed = false;
    runDay(QDateTime(kDay, QTime(9, 0, 30)), QDateTime(kDay, QTime(9, 3, 30)),
           {"9", "0", "10", "0", "1"}, [&] {
               // Half a minute after the 09:01 shot; 09:02 is the first that finds the program
               // folder gone.
               if (!removed && t->clock.now().time() >= QTime(9, 1, 30)) {
                   QDir(t->profile.programDir()).removeRecursively();
                   removed = true;
               }
           });
    // The data folder is not touched, so no picture is lost over the move.
    EXPECT_EQ(filed("20050603"), (QStringList{"20050603_090000_00.jpg", "20050603_090100_00.jpg",
                                              "20050603_090200_00.jpg", "20050603_090300_00.jpg"}));
    const QString fallback = t->profile.fallbackDir();
    EXPECT_TRUE(QFile::exists(fallback + "/full.jpg"));
    QFile log(fallback + "/ERROR.LOG");
    ASSERT_TRUE(log.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(log.readAll());
    // The move is announced once, in the log's new place.
    EXPECT_EQ(text.count("log and live picture now in [" + fallback + "]"), 1)
        << text.toStdString();
    // Trouble with writing the live picture must not be put down to the camera.
    EXPECT_FALSE(text.contains("DownLoad Error"));
}

TEST_F(Integrity, FreeSpaceIsMeasuredAtEveryShotAndWarnedOncePerCrossing)
{
    // Stands in for the measuring of the disk. It reads the virtual clock at every call and pays
    // no attention to the path it is given.
    auto megabytes = [this](const QString &) -> std::optional<qint64> {
        const QTime now = t->clock.now().time();
        // Two low spells, 09:02 to 09:04 and from 09:06 on, with plenty of room between them.
        const bool low = (now >= QTime(9, 2) && now < QTime(9, 4)) || now >= QTime(9, 6);
        return (low ? 12LL : 900LL) * 1024 * 1024;
    };
    bool hooked = false;
    runDay(QDateTime(kDay, QTime(9, 0, 30)), QDateTime(kDay, QTime(9, 7, 30)),
           {"9", "0", "10", "0", "1"}, [&] {
               if (!hooked && t->station->panel) {
                   // Installed when the panel exists, so what start-up measured before that is the
                   // real disk.
                   t->station->freeBytes = megabytes;
                   hooked = true;
               }
           });
    // Four shots fall into the low spells, 09:02, 09:03, 09:06 and 09:07, but the warning comes
    // once for each spell.
    EXPECT_EQ(logCount("DiskSpace Warning 12[MBytes]"), 2);
    // The run ends inside the second spell, so the label shows the low figure.
    EXPECT_EQ(panel().Label9[0]->text(), "DiskSpace:@12[MBytes]");
    ASSERT_NE(panel().warningWindow(), nullptr);
}

} // namespace
