// The station page as Debian's headless chromium shows it, at a desktop's
// 1280 x 900 and a phone's 390 x 844: the day index, a day of 1,440
// pictures whose grid loads lazily, the time-lapse playing, and the red
// card, the archive's own card and its red line. With TARVEL_PAGE_SHOTS set, the screenshots are
// kept there.

#include "archive/archive_report.h"
#include "archive/archiver.h"
#include "headless_chromium.h"
#include "raw_http.h"
#include "station/station.h"
#include "store/frame_ledger.h"
#include "store/imaging.h"
#include "test_station.h"
#include "web/station_page.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <gtest/gtest.h>
#include <turbojpeg.h>

namespace {

// Serves a station page from a made-up profile and has a real chromium load it, judging the result
// by screenshots, by the dumped DOM and by the thumbnail files left on disk. Browser writes the
// day's pictures, ledger and products first, then starts the page on a port of its own and keeps
// the address in base. The tests add what they need, such as a video, a changed station state or a
// published archive, before they run the browser. The page's clock is fixed at kNow, so 2 June
// 2005 is a past day whenever the tests run.
const QDateTime kNow(QDate(2005, 6, 3), QTime(14, 5, 30));
// Width and height, joined by a comma: runChromium gets the text as it stands, and screenshot()
// splits it to check the size of the picture.
const QStringList kSizes = {QStringLiteral("1280,900"), QStringLiteral("390,844")};

// Makes the parent folders first, since QFile::open does not. It returns void because gtest's
// ASSERT macros need that, and a failed ASSERT leaves only this function, not its caller. The
// bytes are flushed and the file closed when f goes out of scope.
void writeFile(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

// Each test gets a fresh profile, station and running page, so thumbnails and state changes do not
// carry over from one test to the next.
class Browser : public ::testing::Test {
protected:
    // Runs once before the suite's first test, so a missing browser is reported by its cause and
    // not only as a string of failed runs.
    static void SetUpTestSuite()
    {
        ASSERT_FALSE(chromiumProgram().isEmpty()) << "chromium is not on PATH";
    }
    void SetUp() override
    {
        data = t.profile.dataDir();
        // A whole day: a picture and a ledger row every minute.
        QByteArray rows = QByteArray(ledger::kHeader) + '\n';
        QImage image(96, 96, QImage::Format_RGB32);
        for (int m = 0; m < 1440; ++m) {
            // The colour follows the minute, so neighbouring pictures differ: minute 725 (12:05)
            // gets hue 725 / 4 = 181 and value 60 + 5 * 3 = 75. Over the day the hue runs from 0
            // to 359, within what fromHsv accepts.
            image.fill(QColor::fromHsv(m / 4, 160, 60 + (m % 60) * 3));
            // Minute 725 gives 20050602_120500_00.jpg. The zero padding keeps each number at two
            // digits, and the third one, the seconds, is 00 for every picture.
            const QString name = QStringLiteral("20050602_%1%2%3_00.jpg")
                                     .arg(m / 60, 2, 10, QLatin1Char('0'))
                                     .arg(m % 60, 2, 10, QLatin1Char('0'))
                                     .arg(0, 2, 10, QLatin1Char('0'));
            // Minutes 13, 110, 207 and so on up to 1371 fail, 15 in all, which leaves 1,425
            // pictures. AGridOfADayLoadsLazily counts on that number, so change both together.
            const bool filed = m % 97 != 13;
            if (filed)
                writeFile(data + "/20050602/" + name,
                          imaging::encodeJpeg(image, {TJSAMP_420, 70, false, 1}));
            // Both branches write six commas after the minute's text, so a failed row has as many
            // fields as a filed one. A failed minute names no file, and none was written for it
            // above.
            rows += ledger::minuteText(m) +
                    (filed ? ",filed,20050602/" + name.toLatin1() + ",1000,1,,"
                           : QByteArray(",failed,,,3,HTTP 503,")) +
                    '\n';
        }
        writeFile(data + "/ledger/20050602.csv", rows);
        // The day before has one picture and no ledger, which gives the index a second, older day
        // to put in order.
        writeFile(data + "/20050601/20050601_120000_00.jpg",
                  imaging::encodeJpeg(image, {TJSAMP_420, 70, false, 1}));
        // One column for each minute of the day, with x / 4 giving the same hue as that minute's
        // picture.
        QImage keogram(1440, 378, QImage::Format_RGB32);
        for (int x = 0; x < 1440; ++x)
            for (int y = 0; y < 360; ++y)
                keogram.setPixel(x, y, QColor::fromHsv(x / 4, 120, 40 + y / 3).rgb());
        writeFile(data + "/products/20050602_keogram.jpg",
                  imaging::encodeJpeg(keogram, {TJSAMP_420, 80, false, 1}));
        QImage cloud(720, 200, QImage::Format_RGB32);
        cloud.fill(Qt::white);
        // QImage::save makes no folders; products is there because writeFile made it for the
        // keogram just before.
        cloud.save(data + "/products/20050602_cloud.png");
        t.station->state.setDataFolder(data);
        // The clock is set before start(), so no request is answered by another time.
        page.now = [] { return kNow; };
        WebOptions o;
        // Port 0 lets the system pick a free port, so runs side by side do not collide. The
        // address is therefore known only after start() and is read back from the page.
        o.port = 0;
        ASSERT_TRUE(page.start(o));
        base = page.url();
    }

    // A real H.264 time-lapse of two seconds, as the station makes them.
    void makeVideo()
    {
        const QString ffmpeg = QStandardPaths::findExecutable(QStringLiteral("ffmpeg"));
        ASSERT_FALSE(ffmpeg.isEmpty()) << "ffmpeg is not on PATH";
        QDir().mkpath(data + "/products");
        QProcess p;
        // The lavfi test pattern needs no input file: 4 seconds at 25 frames a second make 100
        // frames. With +faststart the index goes to the front of the MP4, so a browser can start
        // playing before it has the end of the file.
        p.start(ffmpeg, {"-hide_banner", "-loglevel", "error", "-f", "lavfi", "-i",
                         "testsrc=size=320x240:rate=25:duration=4", "-c:v", "libx264", "-pix_fmt",
                         "yuv420p", "-movflags", "+faststart", "-y",
                         data + "/products/20050602_timelapse.mp4"});
        // False if ffmpeg cannot be started as well as after 60 seconds, so the exit code is read
        // only from a run that ended.
        ASSERT_TRUE(p.waitForFinished(60000));
        ASSERT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
    }

    // Loads one address, writes the picture under the profile's root and checks that it is exactly
    // as large as the window asked for. The target is appended to base with no slash between, so
    // it is "days" and not "/days"; an empty target is the front page.
    void screenshot(const QString &target, const QString &size, const QString &name)
    {
        const QString file = t.profile.root() + "/" + name + ".png";
        const ChromiumRun run = runChromium(base + target, "--screenshot=" + file, 3000, size);
        ASSERT_TRUE(run.ok) << run.error.toStdString();
        const QImage shot(file);
        ASSERT_FALSE(shot.isNull());
        const QStringList wh = size.split(',');
        EXPECT_EQ(shot.size(), QSize(wh[0].toInt(), wh[1].toInt()));
        const QString keep = qEnvironmentVariable("TARVEL_PAGE_SHOTS");
        if (!keep.isEmpty()) {
            QDir().mkpath(keep);
            // QFile::copy does not overwrite, so a picture kept from an earlier run has to go
            // first or it would stay in place of the new one.
            QFile::remove(keep + "/" + name + ".png");
            QFile::copy(file, keep + "/" + name + ".png");
        }
    }

    // Counts the kept thumbnails of 2 June on disk, which tells how many pictures of the grid the
    // browser really asked for. A folder that is not there counts as 0.
    int thumbnailsMade() const
    {
        return int(QDir(t.station->programFolder() + "/thumbnails/20050602")
                       .entryList(QDir::Files)
                       .size());
    }

    // The order matters: page is built from *t.station, so t must come first, and as members are
    // destroyed in reverse, page goes before the station it refers to.
    TestStation t{kNow};
    StationPage page{*t.station};
    QString data, base;
};

TEST_F(Browser, TheDayIndexAndADayAtBothSizes)
{
    // Made before the first load, so that the day's page is shown with its time-lapse.
    makeVideo();
    for (const QString &size : kSizes) {
        const QString w = size.section(',', 0, 0);
        screenshot("days", size, "days-" + w);
        screenshot("days/20050602", size, "day-" + w);
    }
    const ChromiumRun dom = runChromium(base + "days", "--dump-dom", 3000);
    ASSERT_TRUE(dom.ok) << dom.error.toStdString();
    EXPECT_LT(dom.out.indexOf("/days/20050602\""), dom.out.indexOf("/days/20050601\""));
}

TEST_F(Browser, AGridOfADayLoadsLazily)
{
    const RawReply html = rawGet(page.port(), "/days/20050602");
    // One lazy image for each filed minute: 1,440 less the 15 failed ones. This is the HTML as
    // sent, fetched without a browser, so it makes no picture load.
    EXPECT_EQ(QString::fromUtf8(html.body).count("loading=\"lazy\""), 1425);
    const QString shot = t.profile.root() + "/grid.png";
    for (const QString &size : kSizes) {
        SCOPED_TRACE(size.toStdString());
        // Each size starts from no thumbnails; otherwise the second would count those the first
        // had made.
        QDir(t.station->programFolder() + "/thumbnails").removeRecursively();
        // As it opens: far fewer than the day's pictures.
        ChromiumRun run = runChromium(base + "days/20050602", "--screenshot=" + shot, 3000, size);
        ASSERT_TRUE(run.ok) << run.error.toStdString();
        const int atTop = thumbnailsMade();
        EXPECT_LT(atTop, 100);
        // Down at the pictures: those on the screen come.
        run = runChromium(base + "days/20050602#pictures", "--screenshot=" + shot, 3000, size);
        ASSERT_TRUE(run.ok) << run.error.toStdString();
        // The folder is not emptied between the two runs, so this count includes the pictures made
        // at the top. It must grow, yet both runs together stay far below 1,425.
        EXPECT_GT(thumbnailsMade(), atTop);
        EXPECT_LT(thumbnailsMade(), 300);
    }
}

TEST_F(Browser, TheTimeLapsePlays)
{
    makeVideo();
    const ChromiumRun dom =
        runChromium(base + "days/20050602#play", "--dump-dom", 3000, "1280,900");
    ASSERT_TRUE(dom.ok) << dom.error.toStdString();
    // The time is read from an attribute in the dumped DOM; [^>]* keeps the match inside the
    // video's own tag. A value above zero means that playback moved on.
    const QRegularExpressionMatch m =
        QRegularExpression("<video id=\"timelapse\"[^>]*data-time=\"([0-9.]+)\"")
            .match(QString::fromUtf8(dom.out));
    ASSERT_TRUE(m.hasMatch()) << dom.out.left(3000).toStdString();
    EXPECT_GT(m.captured(1).toDouble(), 0.0);
    // Seeking asks for ranges.
    const RawReply part =
        rawGet(page.port(), "/products/20050602_timelapse.mp4", "Range: bytes=100-199\r\n");
    // Both ends of a byte range are included, so 100-199 is 100 bytes, and a partial answer has
    // status 206.
    EXPECT_EQ(part.status, 206);
    EXPECT_EQ(part.body.size(), 100);
}

TEST_F(Browser, TheCardTurnsRedWithItsReasons)
{
    StationState &state = t.station->state;
    // The window spans the day up to 23:59, so kNow at 14:05 lies inside it and the hour gives no
    // reason for not recording.
    state.setSchedule(QTime(0, 0), QTime(23, 59), QTime(0, 1));
    state.setRecording(true);
    state.setStatus("Recording Now...");
    // 12 << 20 is 12 MiB, which the page is to show as "12 MB".
    state.setFreeBytes(12LL << 20);
    // Nothing makes this folder, so the state now points at a path that does not exist, in place
    // of the one SetUp gave it.
    state.setDataFolder(t.profile.root() + "/unplugged-disk");
    for (const QString &size : kSizes)
        screenshot("", size, "red-card-" + size.section(',', 0, 0));
    const ChromiumRun dom = runChromium(base, "--dump-dom", 3000, "390,844");
    ASSERT_TRUE(dom.ok) << dom.error.toStdString();
    EXPECT_TRUE(dom.out.contains("<section id=\"state\" class=\"trouble\">"));
    EXPECT_TRUE(dom.out.contains("The data folder is missing: " +
                                 (t.profile.root() + "/unplugged-disk").toUtf8()));
    EXPECT_TRUE(dom.out.contains("The disk is almost full: 12 MB free"));
}

// An archive whose endpoint refuses every connection (a port nothing
// listens on): its card shows the queue and the failures, and the status
// card turns red with the last error, never the secret.
TEST_F(Browser, TheArchiveCardAndItsRedLine)
{
    Archiver::Context c;
    c.config.endpoint = "http://127.0.0.1:1";
    c.config.region = "us-east-1";
    c.config.bucket = "sky";
    c.config.station = "roof";
    c.config.accessKey = "AKIDEXAMPLE";
    c.config.secretKey = "wJalrXUtnFEMI-not-on-the-page";
    c.config.connections = 1;
    c.dataFolder = data;
    c.log = [](const QString &) {};
    QElapsedTimer clock;
    clock.start();
    // The lambda holds clock by reference, so clock is declared before archive and outlives it.
    c.nowMs = [&clock] { return clock.elapsed(); };
    c.signingTime = [] { return QDateTime::currentDateTimeUtc(); };
    Archiver archive(std::move(c));
    archive.start();
    archive_report::publish(&archive);
    const QDeadlineTimer deadline(20000);
    // Nothing else runs the event loop in this test, so it is turned here until the first error is
    // noted, for 20 seconds at most. The wait comes before the browser runs, so the page already
    // has a failure to show.
    while (archive.figures().lastError.isEmpty() && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    ASSERT_FALSE(archive.figures().lastError.isEmpty());

    for (const QString &size : kSizes)
        screenshot("", size, "archive-" + size.section(',', 0, 0));
    const ChromiumRun dom = runChromium(base, "--dump-dom", 3000, "390,844");
    // Withdrawn while archive, a local, is still alive, and before the ASSERT below can end the
    // test early.
    archive_report::publish(nullptr);
    ASSERT_TRUE(dom.ok) << dom.error.toStdString();
    EXPECT_TRUE(dom.out.contains("<section id=\"archive\">"));
    EXPECT_TRUE(dom.out.contains("<dd id=\"archiveWhere\">sky/roof/</dd>"));
    EXPECT_TRUE(dom.out.contains("<section id=\"state\" class=\"trouble\">"));
    EXPECT_TRUE(dom.out.contains("The archive is behind: "));
    EXPECT_TRUE(dom.out.contains("unreachable"));
    // Looks for the distinctive tail of the secret key set above, so it would be found even if
    // only the end of the key were shown.
    EXPECT_FALSE(dom.out.contains("not-on-the-page"));
}

} // namespace
