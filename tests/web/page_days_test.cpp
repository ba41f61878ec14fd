// Every past day on the station page: the index, a day's page, its ZIP
// (read back by Info-ZIP's unzip), the kept thumbnails, and the red card's
// reasons in the status.

#include "raw_http.h"
#include "station/station.h"
#include "store/frame_ledger.h"
#include "store/imaging.h"
#include "test_station.h"
#include "web/station_page.h"
#include "web/status_report.h"
#include "web/thumbnail_store.h"
#include "web/zip_stream.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <gtest/gtest.h>
#include <turbojpeg.h>

namespace {

// "Today" for these tests, given to both the station's clock and the page: 1 and 2 June are past
// days, and the minutes 14:03 and 14:04 have just gone by.
const QDateTime kNow(QDate(2005, 6, 3), QTime(14, 5, 30));

// Makes the parent folders as needed. A failed ASSERT leaves only this helper, not the test that
// called it. The file is closed, and so fully written, on return.
void writeFile(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

// A file that can't be opened reads as "<missing>", so it can't pass for an empty one.
QByteArray readFile(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

// Counts the matches of a regular expression that don't overlap, so special characters in the
// pattern need escaping.
int count(const QByteArray &text, const QString &pattern)
{
    int n = 0;
    auto it = QRegularExpression(pattern).globalMatch(QString::fromUtf8(text));
    for (; it.hasNext(); it.next())
        ++n;
    return n;
}

// Paths relative to the folder, which must come without a trailing slash because one character
// more than its length is cut off. Sorted, since the iterator promises no order.
QStringList filesUnder(const QString &folder)
{
    QStringList out;
    QDirIterator it(folder, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext())
        out << it.next().mid(folder.size() + 1);
    out.sort();
    return out;
}

// Serves two past days from a temporary data folder. 1 June has a ledger, three pictures (one of
// them under Edit) and two products; 2 June has a single picture and no ledger, so its counts must
// come from the folder.
class Days : public ::testing::Test {
protected:
    void SetUp() override
    {
        data = t.profile.dataDir();
        QImage image(320, 240, QImage::Format_RGB32);
        for (const char *name :
             {"20050601/20050601_090000_00.jpg", "20050601/20050601_091000_00.jpg",
              "Edit/20050601/20050601_092000_00.jpg", "20050602/20050602_120000_00.jpg"}) {
            // The colour comes from the file's name, so that the pictures differ and a mix-up
            // shows when bytes are compared.
            image.fill(QColor(qHash(QByteArray(name)) & 0xffffff));
            writeFile(data + "/" + name, imaging::encodeJpeg(image, {TJSAMP_420, 85, false}));
        }
        // Five rows: three filed, one failed, one missed. The failed row's reason holds markup,
        // for the test that the day page escapes it.
        writeFile(data + "/ledger/20050601.csv",
                  QByteArray(ledger::kHeader) +
                      "\n09:00,filed,20050601/20050601_090000_00.jpg,1,1,,\n"
                      "09:10,filed,20050601/20050601_091000_00.jpg,1,1,,\n"
                      "09:20,filed,Edit/20050601/20050601_092000_00.jpg,1,1,,\n"
                      "09:30,failed,,,3,HTTP 503 <b>,\n"
                      "09:40,missed,,,0,not running,\n");
        writeFile(data + "/products/20050601_keogram.jpg",
                  imaging::encodeJpeg(image, {TJSAMP_420, 85, false}));
        // The tests look only for the video's address in the page and never play it.
        writeFile(data + "/products/20050601_timelapse.mp4", "not really a video");
        t.station->state.setDataFolder(data);
        page.now = [] { return kNow; };
        // If this fails, GoogleTest skips the test body, so no test sends requests to a page that
        // didn't start.
        ASSERT_TRUE(page.start(options()));
        port = page.port();
    }
    static WebOptions options()
    {
        WebOptions o;
        // Port 0 lets the system pick a free one; SetUp() reads the real number back with
        // page.port().
        o.port = 0;
        return o;
    }

    TestStation t{kNow};
    // Built from the station inside t, so it has to be declared after t; it is then also destroyed
    // first.
    StationPage page{*t.station};
    QString data;
    int port = 0;
};

TEST_F(Days, TheIndexListsEveryDayNewestFirst)
{
    const RawReply r = rawGet(port, "/days");
    ASSERT_EQ(r.status, 200);
    EXPECT_TRUE(r.header("Content-Type").startsWith("text/html"));
    const QString html = QString::fromUtf8(r.body);
    const qsizetype second = html.indexOf("href=\"/days/20050602\"");
    const qsizetype first = html.indexOf("href=\"/days/20050601\"");
    // indexOf() gives -1 for a missing link, and -1 would pass the order check below as if the
    // later day came first.
    ASSERT_GE(second, 0);
    ASSERT_GE(first, 0);
    EXPECT_LT(second, first);
    // The ledger's five rows counted by outcome; the picture under Edit is one of the three filed.
    EXPECT_TRUE(html.contains("3 filed</span> <span class=\"n failed\">1 failed</span> "
                              "<span class=\"n missed\">1 missed"));
    // Without a ledger the folder's pictures count.
    EXPECT_TRUE(html.contains("1 filed</span> <span class=\"n failed\">0 failed"));
    EXPECT_TRUE(html.contains("src=\"/products/20050601_keogram.jpg\""));
    EXPECT_TRUE(html.contains("href=\"/days/20050601.zip\""));
    // Matches only the bare tag; a script tag with attributes would not be noticed here.
    EXPECT_FALSE(html.contains("<script>"));

    // A row more in the ledger counts at once.
    QFile ledgerFile(data + "/ledger/20050601.csv");
    ASSERT_TRUE(ledgerFile.open(QIODevice::Append));
    ledgerFile.write("09:50,failed,,,2,timeout,\n");
    // Closing writes the buffered row to disk before the next request. Counts remembered from the
    // first request would still say 1 failed.
    ledgerFile.close();
    EXPECT_TRUE(rawGet(port, "/days").body.contains("<span class=\"n failed\">2 failed</span>"));
}

TEST_F(Days, ADayPageHasItsProductsLedgerAndPictures)
{
    const RawReply r = rawGet(port, "/days/20050601");
    ASSERT_EQ(r.status, 200);
    const QByteArray &html = r.body;
    EXPECT_TRUE(html.contains("<video id=\"timelapse\""));
    EXPECT_TRUE(html.contains("src=\"/products/20050601_timelapse.mp4\""));
    EXPECT_TRUE(html.contains("<img id=\"keogram\" src=\"/products/20050601_keogram.jpg\""));
    EXPECT_TRUE(html.contains("<figcaption>Keogram"));
    // Two pictures from the day's folder and the one under Edit. The pattern allows no folder
    // after the date, so the edited picture's address has to leave Edit out.
    EXPECT_EQ(count(html, "<img data-src=\"/thumbs/20050601/[0-9_]+\\.jpg\" loading=\"lazy\""), 3);
    // One cell for each ledger row, the failed and the missed one included.
    EXPECT_EQ(count(html, "<span class=\"cell [a-z]+\" tabindex=\"0\""), 5);
    // The ledger's texts are escaped.
    EXPECT_TRUE(html.contains("data-why=\"09:30 failed: HTTP 503 &lt;b&gt;\""));
    EXPECT_FALSE(html.contains("<b>,"));
    // Days with nothing stored, a month 13, a date one digit short, text that is no date, an
    // unknown ending, a path with dots and a trailing slash: each has to give 404, and the address
    // is printed if it doesn't.
    for (const char *missing :
         {"/days/20050604", "/days/20051301", "/days/2005060", "/days/x", "/days/20050604.zip",
          "/days/20050601.tar", "/days/../20050601", "/days/20050601/"})
        EXPECT_EQ(rawGet(port, missing).status, 404) << missing;
}

TEST_F(Days, TheKeogramsTimeAxisRunsOverTheWindow)
{
    // A past day's from its ledger's first and last rows.
    EXPECT_TRUE(rawGet(port, "/days/20050601")
                    .body.contains("<span>09:00</span><span>time of day</span><span>09:40</span>"));
    // Today's over the window as it is set, not only the minutes settled so far.
    QFile::copy(data + "/products/20050601_keogram.jpg", data + "/products/20050603_keogram.jpg");
    QFile::copy(data + "/20050601/20050601_090000_00.jpg",
                data + "/20050603/20050603_090000_00.jpg");
    QDir().mkpath(data + "/20050603");
    QFile::copy(data + "/20050601/20050601_090000_00.jpg",
                data + "/20050603/20050603_090000_00.jpg");
    // The page's time is 14:05, so an axis that ends at 17:00 can only come from this schedule.
    t.station->state.setSchedule(QTime(9, 0), QTime(17, 0), QTime(0, 10));
    EXPECT_TRUE(rawGet(port, "/days/20050603")
                    .body.contains("<span>09:00</span><span>time of day</span><span>17:00</span>"));
}

TEST_F(Days, TheZipHoldsTheDayByteForByte)
{
    const QString unzip = QStandardPaths::findExecutable(QStringLiteral("unzip"));
    ASSERT_FALSE(unzip.isEmpty()) << "unzip is not on PATH (Debian package unzip)";
    const RawReply r = rawGet(port, "/days/20050601.zip");
    ASSERT_EQ(r.status, 200);
    EXPECT_EQ(r.header("Content-Type"), "application/zip");
    // The length is announced in the header, so it has to match the bytes that really arrive.
    EXPECT_EQ(r.header("Content-Length").toLongLong(), r.body.size());
    EXPECT_TRUE(r.header("Content-Disposition").contains("tarvel-20050601.zip"));
    // The archive and the unpacked files go beside the data folder, not into it, so the originals
    // stay as they were for the comparison.
    const QString zip = t.profile.root() + "/day.zip";
    writeFile(zip, r.body);
    const QString out = t.profile.root() + "/unzipped";
    QProcess p;
    p.start(unzip, {QStringLiteral("-q"), zip, QStringLiteral("-d"), out});
    ASSERT_TRUE(p.waitForFinished(30000));
    ASSERT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
    // In the order filesUnder() sorts: digits, then capitals, then small letters. The whole list
    // is compared, so the keogram and the video must not be in the archive.
    const QStringList expected = {"20050601/20050601_090000_00.jpg",
                                  "20050601/20050601_091000_00.jpg",
                                  "Edit/20050601/20050601_092000_00.jpg", "ledger/20050601.csv"};
    EXPECT_EQ(filesUnder(out), expected);
    for (const QString &f : expected)
        EXPECT_EQ(readFile(out + "/" + f), readFile(data + "/" + f)) << f.toStdString();
}

TEST_F(Days, ThumbnailsAreKeptInTheStateFolder)
{
    // Listed before the request, so that a thumbnail written among the recordings would show up as
    // an extra file.
    const QStringList before = filesUnder(data);
    const RawReply r = rawGet(port, "/thumbs/20050601/20050601_090000_00.jpg");
    ASSERT_EQ(r.status, 200);
    ASSERT_TRUE(imaging::decodeJpeg(r.body));
    EXPECT_EQ(filesUnder(data), before);
    const QString kept = t.station->programFolder() + "/thumbnails/20050601/20050601_090000_00.jpg";
    // The kept file must be the very bytes that were served, not a second encoding.
    EXPECT_EQ(readFile(kept), r.body);
    // The next one comes from there.
    EXPECT_EQ(rawGet(port, "/thumbs/20050601/20050601_090000_00.jpg").body, r.body);
}

TEST_F(Days, TheStatusSaysWhyTheStationIsNotRecordingAsItShould)
{
    // Gives each trouble as "key: text" in the order of the reply, so the comparisons below check
    // the order as well as the wording.
    const auto troubles = [&] {
        QStringList out;
        const QJsonArray all = QJsonDocument::fromJson(rawGet(port, "/api/status").body)
                                   .object()["troubles"]
                                   .toArray();
        for (const QJsonValue &v : all)
            out << v.toObject()["key"].toString() + ": " + v.toObject()["text"].toString();
        return out;
    };
    StationState &state = t.station->state;
    state.setRecording(true);
    state.setFreeBytes(5LL << 30);
    EXPECT_EQ(troubles(), QStringList());

    // The limit lies between these two values: 19 MiB free is reported, exactly 20 MiB is not.
    state.setFreeBytes(19LL << 20);
    EXPECT_EQ(troubles(), QStringList{"disk: The disk is almost full: 19 MB free"});
    state.setFreeBytes(20LL << 20);
    EXPECT_EQ(troubles(), QStringList());

    state.openLedgerDay(kNow.date(), {});
    // Cells are placed by minute of the day: 14 * 60 + 3 = 843 is 14:03. The filed picture there
    // ends any earlier trouble, so the camera counts as failing from the next cell, 14:04.
    state.addLedgerCell(kNow.date(), {14 * 60 + 3, "filed", "x", {}}, kNow.addSecs(-150));
    state.addLedgerCell(kNow.date(), {14 * 60 + 4, "failed", {}, "connect refused"}, kNow);
    EXPECT_EQ(troubles(),
              QStringList{"camera: The camera has been failing since 14:04: connect refused"});

    state.setDataFolder(t.profile.root() + "/gone");
    // The extra parentheses keep the macro from splitting the list at its commas. The camera's
    // trouble stays, but now comes after the folder's.
    EXPECT_EQ(troubles(),
              (QStringList{"data_folder: The data folder is missing: " + t.profile.root() + "/gone",
                           "camera: The camera has been failing since 14:04: "
                           "connect refused"}));

    state.setDataFolder(data);
    // With the folder back its trouble is gone, and the reason for not recording is listed ahead
    // of the camera's.
    state.setNotRecordingReason("Camera address not set");
    EXPECT_EQ(troubles(),
              (QStringList{"not_recording: Camera address not set",
                           "camera: The camera has been failing since 14:04: "
                           "connect refused"}));
}

} // namespace

namespace {

TEST(ThumbnailStore, KeepsTheNewestDaysOnly)
{
    TempProfile profile;
    QImage image(64, 48, QImage::Format_RGB32);
    image.fill(Qt::darkCyan);
    const QByteArray jpeg = imaging::encodeJpeg(image, {TJSAMP_420, 80, false, 1});
    const QString folder = profile.root() + "/thumbnails";
    ThumbnailStore store(folder);
    const QDate first(2005, 1, 1);
    // One picture a day for three days more than are kept, so 1, 2 and 3 January have to go.
    for (int d = 0; d < ThumbnailStore::kKeptDays + 3; ++d) {
        const QString name = first.addDays(d).toString("yyyyMMdd") + "_120000_00.jpg";
        const QString picture = profile.dataDir() + "/" + name.left(8) + "/" + name;
        writeFile(picture, jpeg);
        ASSERT_TRUE(store.thumbnailOf(picture, name, {}));
    }
    const QStringList kept = QDir(folder).entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name);
    // Sorted by name, which for yyyyMMdd is by date. The size is checked first because first()
    // needs a list that isn't empty.
    ASSERT_EQ(kept.size(), ThumbnailStore::kKeptDays);
    EXPECT_EQ(kept.first(), first.addDays(3).toString("yyyyMMdd"));
    // A forgotten day's is made again when asked for.
    const QString old = "20050101_120000_00.jpg";
    // Only the thumbnail was dropped; the picture itself is still in the data folder, so a new one
    // can be made from it.
    const std::optional<QString> again =
        store.thumbnailOf(profile.dataDir() + "/20050101/" + old, old, {});
    ASSERT_TRUE(again);
    // Served, though older than every day kept: another day goes instead.
    EXPECT_TRUE(QFileInfo(*again).isFile());
    // Still the same number of days: the folder made again for 1 January pushed out another.
    EXPECT_EQ(QDir(folder).entryList(QDir::Dirs | QDir::NoDotAndDotDot).size(),
              ThumbnailStore::kKeptDays);
}

} // namespace

namespace {

// Past 4 GiB the offsets go into ZIP64 records; a low limit makes a small
// archive take that path, and unzip must read it all the same.
TEST(ZipStream, Zip64RecordsReadBackByUnzip)
{
    const QString unzip = QStandardPaths::findExecutable(QStringLiteral("unzip"));
    ASSERT_FALSE(unzip.isEmpty()) << "unzip is not on PATH (Debian package unzip)";
    TempProfile profile;
    std::vector<ZipStream::Entry> entries;
    // Three files of 1000, 1777 and 2554 bytes, each filled with its own letter, so that swapped
    // or shifted contents can't compare equal.
    for (int i = 0; i < 3; ++i) {
        const QString path = profile.root() + QStringLiteral("/in/%1.bin").arg(i);
        writeFile(path, QByteArray(1000 + i * 777, char('a' + i)));
        entries.push_back({path, QStringLiteral("day/%1.bin").arg(i).toLatin1(),
                           quint64(1000 + i * 777), QFileInfo(path).lastModified()});
    }
    // The first limit is far above this archive's size and leaves the ordinary records in use; the
    // second, 10 bytes, is below the size of each file.
    for (const quint64 limit : {quint64(0xfffffffeULL), quint64(10)}) {
        SCOPED_TRACE(limit);
        ZipStream zip(entries, limit);
        QByteArray bytes;
        char buffer[1000];
        // Each read starts at the number of bytes already received. The buffer is smaller than the
        // larger files, so their contents have to join up across calls. An error also ends the
        // loop, and the length check below then shows the shortfall.
        for (qint64 n; (n = zip.read(quint64(bytes.size()), buffer, sizeof buffer)) > 0;)
            bytes.append(buffer, n);
        EXPECT_EQ(quint64(bytes.size()), zip.length());
        // Each limit gets its own archive and output folder, so files unpacked in the first round
        // can't stand in for those of the second.
        const QString file = profile.root() + QStringLiteral("/%1.zip").arg(limit);
        writeFile(file, bytes);
        const QString out = profile.root() + QStringLiteral("/out%1").arg(limit);
        QProcess p;
        p.start(unzip, {QStringLiteral("-q"), file, QStringLiteral("-d"), out});
        ASSERT_TRUE(p.waitForFinished(30000));
        ASSERT_EQ(p.exitCode(), 0)
            << p.readAllStandardOutput().toStdString() << p.readAllStandardError().toStdString();
        for (const ZipStream::Entry &e : entries)
            EXPECT_EQ(readFile(out + "/" + QString::fromLatin1(e.name)), readFile(e.path));
    }
}

} // namespace
