// The picture windows on the offscreen platform: the latest picture, the six
// thumbnails through a run of captures, display failures and the Open entry.

#include "panel/folder_list.h"
#include "panel/operation_panel.h"
#include "recording/station_controller.h"
#include "shell/document_window.h"
#include "shell/main_window.h"
#include "shell/thumbnail_window.h"
#include "shell/twips.h"
#include "store/image_store.h"
#include "store/imaging.h"
#include "store/picture_display.h"
#include "store/thumbnail_list.h"
#include "test_pictures.h"
#include "test_station.h"

#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QMdiSubWindow>
#include <QSignalSpy>
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>

namespace {

// Records the start folder of the Open dialog too.
class OpenPrompter final : public Prompter {
public:
    void message(QWidget *, const QString &, const QString &) override {}
    // Answers yes at once, so a test never waits for a click.
    bool question(QWidget *, const QString &, const QString &) override { return true; }
    QString pickFolder(QWidget *, const QString &, const QString &) override { return {}; }
    // Keeps the texts it is given and counts the call, so a test can tell a cancelled dialog from
    // one that was not opened at all.
    QString openFile(QWidget *, const QString &t, const QString &f, const QString &s) override
    {
        title = t;
        filter = f;
        startDir = s;
        ++asked;
        return answer;
    }
    void beep() override {}
    // Left empty, the answer stands for a cancelled dialog.
    QString answer, title, filter, startDir;
    int asked = 0;
};

// A station with its main window on a temporary profile. A test drives it through capture(), which
// files a shot and presents it, or takes the steps fileLive() and present() singly when something
// has to go wrong between them. The results are read back from the windows, the thumbnail list and
// the log.
struct PictureWindows : ::testing::Test {
    PictureWindows()
        : settings(std::make_unique<SettingsStore>()),
          station(clock, prompter, *settings, profile.programDir()), controller(station),
          window(station)
    {
        // The display functions are handed the station alone, so the window is attached before the
        // first picture is presented.
        station.main = &window;
        window.show();
        // capture() files under the folder the panel names, while the tests build their expected
        // paths from the profile's data folder. The two must be the same folder.
        station.panel->Dir1[0]->setPath(profile.dataDir());
        clearThumbnailList(station.thumbs);
        live = profile.programDir() + "/full.jpg";
    }

    // One shot at hh:mm as the recording loop files it.
    QString capture(int hour, int minute, const QImage &picture)
    {
        // The seconds are left at zero, so 14:10 is filed as 20050603_141000_00.jpg.
        const QDateTime when(QDate(2005, 6, 3), QTime(hour, minute));
        EXPECT_TRUE(writeJpeg(live, picture));
        // The day folders are prepared before the shot is filed. The returned path is that of the
        // raw file, which the edit step inside present() may already have replaced with an edit
        // copy and deleted.
        image_store::prepareDayFolders(station.panel->dataFolder(), when.date(), station.store);
        const QString filed = fileLive(when);
        EXPECT_FALSE(filed.isEmpty());
        present(filed);
        return filed;
    }
    // The live picture filed under the capture name for `when`.
    QString fileLive(const QDateTime &when)
    {
        // The file's bytes are handed over as they are, so the filed picture is not encoded a
        // second time.
        QFile f(live);
        EXPECT_TRUE(f.open(QIODevice::ReadOnly));
        return image_store::fileCapture(f.readAll(), when, station.store).path;
    }
    // A filed picture edited and put on show, as a shot or a download is.
    bool present(const QString &path)
    {
        // Set before the edit step, which may change it: after an edit it names the edit copy
        // instead of the raw file.
        station.store.currentPicturePath = path;
        std::optional<QImage> picture = imaging::decodeJpegFile(path);
        // Starts out naming the raw file, so a file that does not decode is still presented under
        // its own path, with a null picture and without an edit step.
        image_store::Kept kept;
        kept.raw = path;
        if (picture)
            kept = image_store::runEditStep(*picture, station.values, station.store);
        return presentNewPicture(station, kept, picture ? &*picture : nullptr);
    }
    // Slots count from 0 here, while the number in the caption counts from 1.
    QString caption(int slot) const { return window.thumbnailWindow(slot)->windowTitle(); }
    QImage thumb(int slot) const { return window.thumbnail(slot)->picture(); }

    // The order of these members matters. The station is built from the profile, clock, prompter
    // and settings, and the controller and window are built from the station. Destruction runs the
    // other way, so the window and controller are gone before the station.
    TempProfile profile;
    VirtualClock clock;
    OpenPrompter prompter;
    std::unique_ptr<SettingsStore> settings;
    Station station;
    StationController controller;
    frmMain window;
    QString live;
};

} // namespace

TEST_F(PictureWindows, CapturesMoveThroughTheThumbnails)
{
    // The first shot goes to the document window and leaves the six thumbnails empty, because they
    // show earlier shots and there are none yet.
    const QString first = capture(14, 0, halfAndHalf(640, 480));
    EXPECT_EQ(window.documentWindow()->windowTitle(), "2005/06/03 14:00");
    EXPECT_FALSE(window.document()->picture().isNull());
    for (int slot = 0; slot < 6; ++slot) {
        EXPECT_EQ(caption(slot), QStringLiteral("%1/").arg(slot + 1));
        EXPECT_TRUE(thumb(slot).isNull());
    }

    // The second shot pushes the first one into thumbnail 1.
    capture(14, 10, halfAndHalf(640, 480));
    EXPECT_EQ(window.documentWindow()->windowTitle(), "2005/06/03 14:10");
    EXPECT_EQ(caption(0), "1/20050603_140000_00.jpg");
    EXPECT_FALSE(thumb(0).isNull());
    EXPECT_EQ(caption(1), "2/");
    // List slot 0 holds the picture on show, so window slot 0 shows list slot 1, window slot 1
    // shows list slot 2, and so on.
    EXPECT_TRUE(station.thumbs.paths[1] == first);

    for (int m = 20; m <= 50; m += 10)
        capture(14, m, halfAndHalf(640, 480));
    // Six shots are now filed. 14:50 is on show, 14:40 is in thumbnail 1 and 14:00 has moved down
    // to thumbnail 5, which leaves the sixth empty.
    EXPECT_EQ(caption(0), "1/20050603_144000_00.jpg");
    EXPECT_EQ(caption(4), "5/20050603_140000_00.jpg");
    EXPECT_EQ(caption(5), "6/");
    EXPECT_TRUE(profile.logMessages().isEmpty());
    // Every thumbnail came from the picture just shown or the last draw.
    EXPECT_EQ(station.thumbs.images.decodes(), 0);
}

TEST_F(PictureWindows, EditCopiesAreShownAndMirrored)
{
    // With an edit switched on and the raw copy not wanted, the edit copy takes the raw file's
    // place: it becomes the current picture and the raw file is deleted.
    station.values.LrFlg = true;
    station.values.DateFlg = true;
    station.values.RawFlg = false;
    const QString raw = capture(14, 0, halfAndHalf(640, 480));
    const QString edit = profile.dataDir() + "/Edit/20050603/20050603_140000_00.jpg";
    EXPECT_EQ(station.store.currentPicturePath, edit);
    EXPECT_TRUE(QFileInfo::exists(edit));
    EXPECT_FALSE(QFileInfo::exists(raw));
    // Mirrored: the dark half is now on the right.
    const QImage shown = window.document()->picture();
    // In the source the dark half has a gray of about 13 to 45 over its rows and the bright half
    // about 194 to 234. The limits 60 and 150 therefore tell the halves apart at any height, with
    // room for JPEG loss.
    EXPECT_GT(meanGray(shown, QRect(0, 200, 200, 200)), 150);
    EXPECT_LT(meanGray(shown, QRect(440, 200, 200, 200)), 60);

    capture(14, 10, halfAndHalf(640, 480));
    // The list has to carry the edit copy's path, since the raw file no longer exists when the
    // thumbnail is drawn.
    EXPECT_EQ(station.thumbs.paths[1], edit);
    EXPECT_EQ(caption(0), "1/20050603_140000_00.jpg");
    EXPECT_FALSE(thumb(0).isNull());
}

TEST_F(PictureWindows, RawCopyStaysWithoutAnEditCopy)
{
    // No edit copy is made here, so the raw file is the one copy of the shot. It must stay
    // although RawFlg is off, and the next shot's thumbnail is drawn for it.
    station.values.LrFlg = false;
    station.values.RawFlg = false;
    const QString raw = capture(14, 0, halfAndHalf(640, 480));
    capture(14, 10, halfAndHalf(640, 480));
    EXPECT_TRUE(QFileInfo::exists(raw));
    EXPECT_EQ(caption(0), "1/20050603_140000_00.jpg");
    EXPECT_TRUE(QDir(profile.dataDir() + "/Edit/20050603").isEmpty());
}

TEST_F(PictureWindows, VanishedThumbnailIsReportedOnEveryDraw)
{
    const QString first = capture(14, 0, halfAndHalf(640, 480));
    capture(14, 10, halfAndHalf(640, 480));
    // The thumbnail has been drawn once, so its image was available before the file went. The
    // redraw must still notice the missing file and not go on showing that image.
    ASSERT_FALSE(thumb(0).isNull());
    ASSERT_TRUE(QFile::remove(first));

    drawThumbnails(station, 1);
    EXPECT_EQ(caption(0), "Not Found→20050603_140000_00.jpg");
    EXPECT_TRUE(thumb(0).isNull());
    const QStringList once = {"A picture file is not found.", "Thumbnail file:" + first};
    EXPECT_EQ(profile.logMessages(), once);
    // The failure is not remembered: a second draw logs the same two lines again.
    drawThumbnails(station, 1);
    EXPECT_EQ(profile.logMessages(), once + once);
}

TEST_F(PictureWindows, ChangedThumbnailFileIsDecodedAgain)
{
    const QString first = capture(14, 0, halfAndHalf(640, 480));
    capture(14, 10, halfAndHalf(640, 480));
    // A white picture is easy to tell from the original, whose halves average a gray of roughly
    // 120.
    QImage white(640, 480, QImage::Format_RGB32);
    white.fill(Qt::white);
    ASSERT_TRUE(writeJpeg(first, white, 50));
    drawThumbnails(station, 1);
    // The image kept from the first shot no longer matches its file, so this draw costs the one
    // decode.
    EXPECT_EQ(station.thumbs.images.decodes(), 1);
    EXPECT_GT(meanGray(thumb(0), thumb(0).rect()), 240);
}

// The next shot's draw looks at no unchanged file, yet shows whatever
// happened to the others since: the kernel's reports on their folder.
TEST_F(PictureWindows, ChangesBetweenShotsShowAtTheNextShot)
{
    QImage white(640, 480, QImage::Format_RGB32);
    white.fill(Qt::white);
    const struct Row {
        const char *what;
        // Returns void because the ASSERT macros need it. A failed ASSERT leaves just this
        // function, and the row goes on to its checks.
        std::function<void(const QString &)> change;
        bool decodedAgain;
    } rows[] = {
        {"rewritten in place", [&](const QString &p) { ASSERT_TRUE(writeJpeg(p, white, 50)); },
         true},
        {"replaced by a rename over it",
         [&](const QString &p) {
             // Written beside the target, so the rename stays within one folder and file system.
             const QString other = p + ".new";
             ASSERT_TRUE(writeJpeg(other, white, 50));
             // The system's rename() replaces an existing target, whereas QFile::rename() refuses
             // to.
             ASSERT_EQ(
                 ::rename(QFile::encodeName(other).constData(), QFile::encodeName(p).constData()),
                 0);
         },
         true},
        {"only touched",
         [&](const QString &p) {
             // Opened for reading and writing because write-only would empty the file. Its time
             // changes and its pixels do not.
             QFile touched(p);
             ASSERT_TRUE(touched.open(QIODevice::ReadWrite));
             ASSERT_TRUE(touched.setFileTime(QDateTime::currentDateTime().addSecs(-3600),
                                             QFileDevice::FileModificationTime));
         },
         true},
        {"left alone", [](const QString &) {}, false},
    };
    int minute = 0;
    // Each row takes three shots: the one to change, a second that moves it into thumbnail 1, and
    // a third whose draw must show the change in thumbnail 2. The first row uses 14:00, 14:01 and
    // 14:02, the next starts at 14:03.
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        const QString changed = capture(14, minute, halfAndHalf(640, 480));
        capture(14, minute + 1, halfAndHalf(640, 480));
        // Read just before the change, so the difference counts this row's decodes alone. A file
        // changed by the row before is still in a thumbnail, but it was decoded again at that
        // row's last shot and must not be counted twice.
        const int decodes = station.thumbs.images.decodes();
        row.change(changed);
        capture(14, minute + 2, halfAndHalf(640, 480));
        EXPECT_EQ(caption(1), "2/" + image_store::fileName(changed));
        EXPECT_EQ(station.thumbs.images.decodes(), decodes + (row.decodedAgain ? 1 : 0));
        const double gray = meanGray(thumb(1), thumb(1).rect());
        // The std::string makes this a comparison of text and not of pointers. The touched file is
        // decoded again yet still holds the old pixels, so it belongs with the dark results.
        if (row.decodedAgain && row.what != std::string("only touched"))
            EXPECT_GT(gray, 240);
        else
            EXPECT_LT(gray, 200);
        minute += 3;
    }
    EXPECT_TRUE(profile.logMessages().isEmpty());
}

TEST_F(PictureWindows, GoneBetweenShotsIsNotFoundAtTheNextShot)
{
    const struct Row {
        const char *what;
        bool folderMoved; // the day folder renamed away and made anew, or the file deleted
    } rows[] = {{"deleted", false}, {"its day folder renamed", true}};
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        // A separate hour gives the second row file names of its own, so its log lines cannot be
        // mistaken for those of the first.
        const int hour = row.folderMoved ? 15 : 14;
        const QString gone = capture(hour, 0, halfAndHalf(640, 480));
        capture(hour, 1, halfAndHalf(640, 480));
        ASSERT_FALSE(thumb(0).isNull());
        // The log runs on from row to row, so the checks look past what was already there.
        const qsizetype logged = profile.logMessages().size();
        if (row.folderMoved) {
            const QString day = QFileInfo(gone).path();
            // The folder's path exists again afterwards but the earlier shots are no longer under
            // it. A check that the folder is still there would miss this.
            ASSERT_TRUE(QDir().rename(day, day + "_moved"));
            ASSERT_TRUE(QDir().mkpath(day));
        } else {
            ASSERT_TRUE(QFile::remove(gone));
        }
        capture(hour, 2, halfAndHalf(640, 480));
        EXPECT_EQ(caption(1), "Not Found→" + image_store::fileName(gone));
        EXPECT_TRUE(thumb(1).isNull());
        // Its two lines, whatever the row before left in the list logs too.
        const QStringList lines = profile.logMessages().mid(logged);
        const qsizetype at = lines.indexOf("Thumbnail file:" + gone);
        // indexOf() gives -1 when the line is missing, and at 0 there would be no line before it
        // to read.
        ASSERT_GE(at, 1);
        EXPECT_EQ(lines[at - 1], "A picture file is not found.");
        EXPECT_EQ(lines.count("Thumbnail file:" + gone), 1);
        // The shot between went into the same folder: it moved with it.
        const QString between = image_store::fileName(gone).replace("0000_00", "0100_00");
        // The middle shot's name comes from swapping the minutes: 20050603_140000_00.jpg becomes
        // 20050603_140100_00.jpg.
        EXPECT_EQ(caption(0), (row.folderMoved ? "Not Found→" : "1/") + between);
        EXPECT_EQ(thumb(0).isNull(), row.folderMoved);
    }
}

// A small image the list forgets lends its memory to the next shot's: each
// window shows its own shot's pixels, and a copy still held elsewhere (a
// window, a page being served) keeps its own.
TEST_F(PictureWindows, AForgottenThumbnailStillHeldIsNotWrittenOver)
{
    const auto gray = [](int level) {
        QImage picture(1600, 1200, QImage::Format_RGB32);
        picture.fill(qRgb(level, level, level));
        return picture;
    };
    // Seven shots with gray levels from 20 to 140 fill the document window and all six thumbnails,
    // so the level 20 shot sits in the last one.
    for (int m = 0; m < 7; ++m)
        capture(14, m, gray(20 + 20 * m));
    const QImage held = thumb(5); // the 14:00 shot, forgotten at the next draw
    ASSERT_FALSE(held.isNull());
    // A QImage shares its pixels when copied by assignment, so held alone would change along with
    // memory that was written over. copy() makes separate pixels to compare with.
    const QImage before = held.copy();
    for (int m = 7; m < 10; ++m) {
        capture(14, m, gray(20 + 20 * m));
        EXPECT_EQ(held, before);
        // At m = 7 the last slot shows shot 1, with level 40. Neighbouring shots are 20 levels
        // apart, so the tolerance of 3 cannot let one pass for another.
        for (int slot = 0; slot < 6; ++slot) // window slot+1 shows the shot m-1-slot
            EXPECT_NEAR(meanGray(thumb(slot), thumb(slot).rect()), 20 + 20 * (m - 1 - slot), 3)
                << m << " " << slot;
    }
    EXPECT_EQ(station.thumbs.images.decodes(), 0);
}

TEST_F(PictureWindows, DisplayFailures)
{
    // Compared letter for letter with both the panel's status and the log line.
    const QString status = "Data Format Error, It cann't display?";
    capture(14, 0, halfAndHalf(640, 480));
    // A failed display must leave the last good picture in the window.
    const QImage before = window.document()->picture();

    // The order of the rows counts. The caption is taken from the file name even when the file
    // cannot be shown, and a name too short to hold a time leaves the previous row's caption
    // standing.
    struct Row {
        const char *what;
        QString path;
        QString caption; // the window's caption afterwards
    } rows[] = {
        {"missing file", profile.dataDir() + "/20050603/20050603_150000_00.jpg",
         "2005/06/03 15:00"},
        {"not a picture", profile.programDir() + "/20050603_151500_00.jpg", "2005/06/03 15:15"},
        {"name too short", profile.dataDir() + "/a.jpg", "2005/06/03 15:15"},
    };
    QFile junk(rows[1].path);
    ASSERT_TRUE(junk.open(QIODevice::WriteOnly));
    junk.write("no picture here");
    junk.close();
    // A good JPEG, so this row fails for its name and not for its content.
    QFile::copy(live, rows[2].path);

    QStringList expectedLog;
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        station.store.currentPicturePath = row.path;
        station.store.fromCapture = false;
        // Overwrites the error left by the row before, which would otherwise satisfy the status
        // check.
        station.state.setStatus("Ready");
        EXPECT_FALSE(showPicture(station));
        EXPECT_EQ(station.panel->Label7->text(), status);
        EXPECT_EQ(station.store.currentPicturePath, "");
        EXPECT_EQ(window.documentWindow()->windowTitle(), row.caption);
        EXPECT_EQ(window.document()->picture(), before);
        expectedLog << "[FileName:" + row.path + "] " + status;
        EXPECT_EQ(profile.logMessages(), expectedLog);
        // The first row's file never existed. The other two must survive the failure.
        EXPECT_TRUE(QFileInfo::exists(row.path) || row.path == rows[0].path);
    }
}

TEST_F(PictureWindows, EditCopyThatCannotBeWrittenKeepsTheRaw)
{
    station.values.LrFlg = true;
    station.values.RawFlg = false;
    // The steps of capture() are taken by hand, because the edit folder has to vanish after it is
    // prepared and before the edit copy is written.
    const QDateTime when(QDate(2005, 6, 3), QTime(14, 0));
    ASSERT_TRUE(writeJpeg(live, halfAndHalf(640, 480)));
    image_store::prepareDayFolders(profile.dataDir(), when.date(), station.store);
    const QString raw = fileLive(when);
    ASSERT_TRUE(QDir(station.store.editDayFolder).removeRecursively());

    EXPECT_FALSE(present(raw));
    // The raw file is kept although RawFlg is off, since the edit copy that would replace it was
    // not written.
    EXPECT_TRUE(QFileInfo::exists(raw));
    const QString edit = profile.dataDir() + "/Edit/20050603/20050603_140000_00.jpg";
    // Why the edit copy is missing, then the display's own failure.
    EXPECT_EQ(profile.logMessages(),
              QStringList({"File Save Error [" + edit + "] No such file or directory",
                           "[FileName:" + edit + "] Data Format Error, It cann't display?"}));
    EXPECT_EQ(station.store.currentPicturePath, "");
}

TEST_F(PictureWindows, OpenShowsWithoutEditing)
{
    // These settings would mirror a captured shot and delete its raw file, so a picture that stays
    // unmirrored and in place shows that Open skips the edit step.
    station.values.LrFlg = true;
    station.values.RawFlg = false;
    const QString stored = profile.dataDir() + "/20050603_140000_00.jpg";
    ASSERT_TRUE(writeJpeg(stored, halfAndHalf(640, 480)));
    // A marker that would move or disappear if Open shifted or refilled the list.
    station.thumbs.paths[3] = "kept";

    prompter.answer = stored;
    openPictureFile(station, &window);
    EXPECT_EQ(prompter.title, "Open picture file");
    EXPECT_EQ(prompter.filter, "Jpeg picture file (*.jpg)");
    EXPECT_EQ(prompter.startDir, profile.dataDir());
    EXPECT_FALSE(station.store.fromCapture);
    EXPECT_EQ(station.store.currentPicturePath, stored);
    EXPECT_EQ(window.documentWindow()->windowTitle(), "2005/06/03 14:00");
    EXPECT_LT(meanGray(window.document()->picture(), QRect(0, 200, 200, 200)), 60); // not mirrored
    EXPECT_TRUE(QFileInfo::exists(stored));
    EXPECT_FALSE(QFileInfo::exists(profile.dataDir() + "/Edit"));
    EXPECT_EQ(station.thumbs.paths[3], "kept");

    // Cancelled: only the from-capture flag changes.
    station.store.fromCapture = true;
    prompter.answer.clear();
    const QString title = window.documentWindow()->windowTitle();
    openPictureFile(station, &window);
    // Tells that the dialog did open again and was cancelled, so the unchanged picture is not due
    // to a call that did nothing.
    EXPECT_EQ(prompter.asked, 2);
    EXPECT_FALSE(station.store.fromCapture);
    EXPECT_EQ(station.store.currentPicturePath, stored);
    EXPECT_EQ(window.documentWindow()->windowTitle(), title);
}

TEST_F(PictureWindows, PicturesAreFittedAndThumbnailsKeepFourToThree)
{
    QImage wide(1200, 300, QImage::Format_RGB32);
    wide.fill(Qt::black);
    window.document()->setPicture(wide);
    const QImage fitted = window.document()->fittedPicture();
    const QSize view = window.document()->LEAD1->size();
    // The picture must touch the view's edges in one direction and stay within them in the other.
    // Whole pixels make the 4 to 1 ratio slightly inexact, hence the tolerance below.
    EXPECT_TRUE(fitted.width() == view.width() || fitted.height() == view.height());
    EXPECT_LE(fitted.width(), view.width());
    EXPECT_LE(fitted.height(), view.height());
    EXPECT_NEAR(double(fitted.width()) / fitted.height(), 4.0, 0.05);
    // Around the fitted picture the view is white.
    const QImage grab = window.document()->LEAD1->grab().toImage();
    // One pixel below the top edge, at mid-width: so wide a picture leaves a band there.
    EXPECT_EQ(grab.pixelColor(grab.width() / 2, 1), QColor(Qt::white));
    EXPECT_EQ(grab.pixelColor(grab.width() / 2, grab.height() / 2), QColor(Qt::black));

    frmSamneil *t = window.thumbnail(0);
    for (int widthPx : {200, 321, 500}) {
        SCOPED_TRACE(widthPx);
        t->resize(widthPx, 90);
        // A margin of 50 twips on either side comes off the width, and the height follows from
        // what is left, not from the window's 90 pixels. At 15 twips a pixel, 200 pixels are 3000
        // twips and the image is 2900 by 2175.
        const double w = pxToTwips(widthPx, t) - 100;
        EXPECT_EQ(t->Image1->x(), twipsToPx(50, t));
        EXPECT_EQ(t->Image1->y(), twipsToPx(50, t));
        EXPECT_EQ(t->Image1->width(), twipsToPx(w, t));
        EXPECT_EQ(t->Image1->height(), twipsToPx(w * 480 / 640, t));
        EXPECT_FALSE(t->Label1->isVisible());
    }
}

TEST_F(PictureWindows, ALargePictureIsKeptAsTheViewShowsItAndReadAgainForALargerView)
{
    const QSize full(2000, 1500);
    capture(14, 0, halfAndHalf(full.width(), full.height()));
    const QSize view = window.document()->LEAD1->size();
    const QImage kept = station.state.latestPicture();
    // The station holds the picture at the view's size and not at 2000 by 1500, so the window has
    // nothing left to scale.
    EXPECT_EQ(kept.size(), full.scaled(view, Qt::KeepAspectRatio));
    EXPECT_EQ(window.document()->fittedPicture(), kept);
    // The outer quarters are measured, away from the middle where scaling blends the two halves.
    EXPECT_LT(meanGray(kept, QRect(0, 0, kept.width() / 4, kept.height())), 60);
    EXPECT_GT(meanGray(kept, QRect(kept.width() * 3 / 4, 0, kept.width() / 4, kept.height())), 150);

    // Grown, the view gets the picture from its file at its new size.
    QSignalSpy again(&station.state, &StationState::latestPictureChanged);
    window.documentWindow()->resize(window.documentWindow()->size() * 5 / 4);
    const QSize larger = window.document()->LEAD1->size();
    ASSERT_GT(larger.width(), view.width());
    // wait() runs the event loop until the signal comes, for two seconds at most. The sizes are
    // compared after that, because the resize alone does not bring the new picture.
    ASSERT_TRUE(again.wait(2000));
    EXPECT_EQ(station.state.latestPicture().size(), full.scaled(larger, Qt::KeepAspectRatio));
    EXPECT_EQ(window.document()->fittedPicture().size(), station.state.latestPicture().size());
    EXPECT_TRUE(profile.logMessages().isEmpty());
}
