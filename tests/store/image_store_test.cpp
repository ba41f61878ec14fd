/*
 * Exercises picture filing on real folders in temporary profiles, from the capture name to the
 * finished edit copy. ImageStoreState links the steps: prepareDayFolders fills in the two day
 * folders, fileCapture writes the raw picture into the first, and runEditStep takes the picture at
 * currentPicturePath and writes its copy into the second. The folders therefore have to be
 * prepared before a picture is filed or edited. The failure tests take away one of these
 * conditions at a time and check that the step refuses and that no picture is lost.
 */
#include "settings/module_values.h"
#include "store/image_store.h"
#include "store/imaging.h"
#include "temp_profile.h"
#include "test_pictures.h"

#include <QDir>
#include <QFileInfo>
#include <gtest/gtest.h>
#include <libexif/exif-data.h>

using namespace image_store;

namespace {

const QDate kDay(2005, 6, 3);

QByteArray contentOf(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

// ASSERT_TRUE needs a function returning void, and its failure leaves only this helper, not the
// calling test. The file is closed on return, so the text can be read back at once.
void writeText(const QString &path, const QByteArray &text)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(text);
}

// The live picture file filed under the capture name for `when`: the new
// path, or nothing.
std::optional<QString> fileLive(const QString &livePath, const QDateTime &when,
                                const ImageStoreState &state)
{
    // fileCapture is given the bytes and not the path, so the live file stays where it is. The
    // error text is dropped here; a test that wants it calls fileCapture directly.
    const Filing filed = fileCapture(contentOf(livePath), when, state);
    return filed.ok() ? std::optional<QString>(filed.path) : std::nullopt;
}

} // namespace

TEST(ImageStore, JoiningPutsOneSeparator)
{
    // A folder that already ends in a separator gets no second one. That includes the root "/" and
    // a trailing backslash, whatever platform the test runs on.
    struct Row {
        QString folder, expected;
    } rows[] = {
        {"/data", "/data/20050603"},
        {"/data/", "/data/20050603"},
        {"/", "/20050603"},
        {"D:\\", "D:\\20050603"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.folder.toStdString());
        EXPECT_EQ(joinPath(row.folder, "20050603"), row.expected);
    }
}

TEST(ImageStore, NamesAndStampTexts)
{
    // Seconds are cut off, not rounded: 14:05:37 becomes 140500, and 23:59:59 stays in its own
    // minute and day. The last two digits are the frame number, 00 unless another is given.
    EXPECT_EQ(captureName(QDateTime(kDay, QTime(14, 5, 37))), "20050603_140500_00.jpg");
    EXPECT_EQ(captureName(QDateTime(QDate(2005, 1, 2), QTime(3, 4))), "20050102_030400_00.jpg");
    EXPECT_EQ(captureName(QDateTime(QDate(2005, 12, 31), QTime(23, 59, 59))),
              "20051231_235900_00.jpg");
    // A picture name is 22 characters long: 8 for the date, 6 for the time, 2 for the frame, two
    // underscores and ".jpg". The stamp texts are cut from this name, not taken from a clock.
    const QString name = pictureName("/data/20050603/20050603_140500_00.jpg");
    EXPECT_EQ(name, "20050603_140500_00.jpg");
    EXPECT_EQ(stampDate(name), "2005/06/03");
    EXPECT_EQ(stampTime(name), "14:05");
    EXPECT_EQ(pictureName("short.jpg"), "");
    // A short file name in a long path is no picture name either.
    EXPECT_EQ(pictureName("/data/some/long/folder/name/a.jpg"), "");
    EXPECT_EQ(editCopyPath("/data/Edit/20050603", "/data/20050603/20050603_140500_00.jpg"),
              "/data/Edit/20050603/20050603_140500_00.jpg");
}

TEST(ImageStore, PrepareDayFoldersCreatesThreeFolders)
{
    for (const char *suffix : {"", "/"}) {
        SCOPED_TRACE(suffix);
        TempProfile profile;
        const QString data = profile.dataDir();
        ImageStoreState state;
        ASSERT_TRUE(prepareDayFolders(data + suffix, kDay, state));
        // The day folder ends in a slash and the edit day folder does not, with or without a slash
        // on the data folder. Code that adds a file name has to put the slash in for the second
        // one only.
        EXPECT_EQ(state.dayFolder, data + "/20050603/");
        EXPECT_EQ(state.editDayFolder, data + "/Edit/20050603");
        EXPECT_TRUE(QFileInfo(data + "/20050603").isDir());
        EXPECT_TRUE(QFileInfo(data + "/Edit/20050603").isDir());
        EXPECT_EQ(QDir(data).entryList(QDir::Dirs | QDir::NoDotAndDotDot),
                  QStringList({"20050603", "Edit"}));
    }
}

TEST(ImageStore, ExistingFoldersAreKept)
{
    TempProfile profile;
    const QString data = profile.dataDir();
    ImageStoreState state;
    ASSERT_TRUE(prepareDayFolders(data, kDay, state));
    writeText(data + "/20050603/20050603_120000_00.jpg", "earlier");
    writeText(data + "/Edit/20050603/20050603_120000_00.jpg", "earlier edit");
    // A fresh state stands for a second start on the same day: it must arrive at the same paths
    // and leave the pictures already there untouched.
    ImageStoreState again;
    ASSERT_TRUE(prepareDayFolders(data, kDay, again));
    EXPECT_EQ(again.dayFolder, state.dayFolder);
    EXPECT_EQ(again.editDayFolder, state.editDayFolder);
    EXPECT_EQ(contentOf(data + "/20050603/20050603_120000_00.jpg"), "earlier");
    EXPECT_EQ(contentOf(data + "/Edit/20050603/20050603_120000_00.jpg"), "earlier edit");
}

TEST(ImageStore, MissingDataFolderIsNotCreated)
{
    TempProfile profile;
    const QString data = profile.root() + "/gone";
    ImageStoreState state;
    EXPECT_FALSE(prepareDayFolders(data, kDay, state));
    EXPECT_FALSE(QFileInfo::exists(data));
    // The path is filled in although preparing failed. A set dayFolder is thus no proof that the
    // folder exists, and fileCapture has to fail by itself when it cannot write there.
    EXPECT_EQ(state.dayFolder, data + "/20050603/");
    writeText(profile.programDir() + "/full.jpg", "shot");
    EXPECT_FALSE(
        fileLive(profile.programDir() + "/full.jpg", QDateTime(kDay, QTime(14, 0)), state));
}

TEST(ImageStore, ASecondCaptureOfAMinuteNeverReplacesTheFirst)
{
    TempProfile profile;
    ImageStoreState state;
    ASSERT_TRUE(prepareDayFolders(profile.dataDir(), kDay, state));
    const QString live = profile.programDir() + "/full.jpg";

    writeText(live, "first shot");
    // 14:00:02 and 14:00:40 both give the time part 140000, so the two captures compete for one
    // name.
    const auto first = fileLive(live, QDateTime(kDay, QTime(14, 0, 2)), state);
    ASSERT_TRUE(first);
    EXPECT_EQ(*first, profile.dataDir() + "/20050603/20050603_140000_00.jpg");
    EXPECT_EQ(contentOf(*first), "first shot");

    // A clock stepped back lives the minute again: the new picture takes the
    // next frame number, so the name keeps its 22 characters.
    writeText(live, "second shot, same minute");
    const auto second = fileLive(live, QDateTime(kDay, QTime(14, 0, 40)), state);
    ASSERT_TRUE(second);
    EXPECT_EQ(*second, profile.dataDir() + "/20050603/20050603_140000_01.jpg");
    EXPECT_EQ(contentOf(*first), "first shot");
    EXPECT_EQ(contentOf(*second), "second shot, same minute");
    EXPECT_EQ(pictureName(*second), "20050603_140000_01.jpg");
    // Hidden files are listed too, so a dot file left over from writing would break the
    // comparison.
    EXPECT_EQ(QDir(state.dayFolder).entryList(QDir::Files | QDir::Hidden),
              QStringList({"20050603_140000_00.jpg", "20050603_140000_01.jpg"}));
    EXPECT_EQ(contentOf(live), "second shot, same minute"); // the live file stays

    // With RawFlg off only the edit copy may be left of a picture: its name
    // is taken all the same.
    writeText(state.editDayFolder + "/20050603_141000_00.jpg", "edit copy of an earlier shot");
    const Filing third = fileCapture("third", QDateTime(kDay, QTime(14, 10)), state);
    ASSERT_TRUE(third.ok()) << third.error.toStdString();
    // The day folder holds no picture for 14:10, yet frame 00 is skipped because the edit folder
    // has one. Taking 00 would let the edit step for the new picture write over that earlier copy.
    EXPECT_EQ(third.path, state.dayFolder + "20050603_141000_01.jpg");
    EXPECT_EQ(third.frame, 1);
    EXPECT_EQ(contentOf(state.editDayFolder + "/20050603_141000_00.jpg"),
              "edit copy of an earlier shot");
}

TEST(ImageStore, EachFolderIsMadeOnItsOwn)
{
    // A stray file named Edit keeps neither the day folder nor the raw copy
    // from being made, and the failure names the folder that failed.
    TempProfile profile;
    writeText(profile.dataDir() + "/Edit", "in the way");
    ImageStoreState state;
    const PreparedFolders prepared = prepareDayFolders(profile.dataDir(), kDay, state);
    EXPECT_FALSE(prepared.ok());
    EXPECT_FALSE(prepared.dataFolderMissing);
    // ok() covers all the folders, dayFolderReady just the one that raw pictures need. That is why
    // filing still works at the end of this test although ok() is false.
    EXPECT_TRUE(prepared.dayFolderReady);
    // There is one failure, for Edit itself; the day folder below it is not reported as a second
    // one.
    ASSERT_EQ(prepared.failures.size(), 1u);
    EXPECT_EQ(prepared.failures[0].folder, profile.dataDir() + "/Edit");
    EXPECT_EQ(prepared.failures[0].error, "a file of that name is in the way");
    EXPECT_TRUE(QFileInfo(profile.dataDir() + "/20050603").isDir());
    EXPECT_TRUE(fileCapture("raw", QDateTime(kDay, QTime(9, 0)), state).ok());
}

TEST(ImageStore, FilingFailuresAreReported)
{
    TempProfile profile;
    const QString live = profile.programDir() + "/full.jpg";
    const QDateTime when(kDay, QTime(14, 0));
    ImageStoreState state;
    ASSERT_TRUE(prepareDayFolders(profile.dataDir(), kDay, state));

    // A day folder that is a file (or cannot be written): refused, reported.
    writeText(live, "shot");
    TempProfile other;
    // Here the data folder exists, unlike in the test with the missing one, but the day folder's
    // name is taken by a plain file.
    writeText(other.dataDir() + "/20050603", "not a folder");
    ImageStoreState blocked;
    EXPECT_FALSE(prepareDayFolders(other.dataDir(), kDay, blocked));
    EXPECT_FALSE(fileLive(live, when, blocked));

    // Never prepared.
    EXPECT_FALSE(fileLive(live, when, ImageStoreState{}));
}

namespace {

// One raw picture, filed and current, ready for the edit step. The image is decoded from the
// written JPEG and not taken from the generator, because compression changes pixels and the tests
// compare against what the file really holds. The profile is the first member, so it exists before
// the constructor body uses it and its folders last as long as the fixture.
struct EditFixture {
    TempProfile profile;
    ImageStoreState state;
    QString raw;
    QImage loaded;

    EditFixture()
    {
        prepareDayFolders(profile.dataDir(), kDay, state);
        raw = state.dayFolder + "20050603_140000_00.jpg";
        writeJpeg(raw, halfAndHalf(320, 240), 95);
        state.currentPicturePath = raw;
        loaded = *imaging::decodeJpegFile(raw);
    }
    QString editPath() const { return state.editDayFolder + "/20050603_140000_00.jpg"; }
};

} // namespace

TEST(EditStep, FlagsDecideWhatIsWrittenAndKept)
{
    // The first three columns are the settings, the other four what must come of them. LrFlg alone
    // decides on the edit copy and the mirroring. DateFlg stamps only together with LrFlg, and
    // RawFlg matters only when there is an edit copy: with LrFlg on and RawFlg off the raw file is
    // removed.
    struct Row {
        bool lr, date, raw;
        bool editCopy, rawKept, mirrored, stamped;
    } rows[] = {
        // Without an edit copy the raw copy is the only one: it always stays.
        {false, false, false, false, true, false, false},
        {false, true, false, false, true, false, false},
        {false, false, true, false, true, false, false},
        {true, false, true, true, true, true, false},
        {true, false, false, true, false, true, false},
        {true, true, false, true, false, true, true},
        {true, true, true, true, true, true, true},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(testing::Message()
                     << "LrFlg " << row.lr << " DateFlg " << row.date << " RawFlg " << row.raw);
        EditFixture f;
        ModuleValues values;
        values.LrFlg = row.lr;
        values.DateFlg = row.date;
        values.RawFlg = row.raw;
        // The edit step changes the picture in place, so the reference is a deep copy that shares
        // no pixels with it.
        const QImage before = f.loaded.copy();
        QImage picture = f.loaded;
        ASSERT_TRUE(runEditStep(picture, values, f.state));

        EXPECT_EQ(QFileInfo::exists(f.editPath()), row.editCopy);
        EXPECT_EQ(QFileInfo::exists(f.raw), row.rawKept);
        // The current path has to move to the edit copy, since the raw file it named before may be
        // gone by now.
        EXPECT_EQ(f.state.currentPicturePath, row.editCopy ? f.editPath() : f.raw);
        EXPECT_EQ(QDir(f.state.editDayFolder).entryList(QDir::Files).size(), row.editCopy ? 1 : 0);

        // The picture held for display: mirrored (dark half now on the right)
        // and stamped in the top-left corner only.
        QImage mirrored = before.copy();
        imaging::flipLeftRight(mirrored);
        const QImage &expectedBase = row.mirrored ? mirrored : before;
        // The picture in memory does not go through JPEG again, so it can be compared pixel by
        // pixel. Any difference inside this area counts as the stamp, any outside it as an error.
        const QRect stampArea(0, 0, 160, 50);
        bool stampChanged = false, elsewhereChanged = false;
        for (int y = 0; y < picture.height(); ++y)
            for (int x = 0; x < picture.width(); ++x)
                if (picture.pixel(x, y) != expectedBase.pixel(x, y))
                    (stampArea.contains(x, y) ? stampChanged : elsewhereChanged) = true;
        EXPECT_EQ(stampChanged, row.stamped);
        EXPECT_FALSE(elsewhereChanged);

        if (row.editCopy) {
            const std::optional<QImage> written = imaging::decodeJpegFile(f.editPath());
            ASSERT_TRUE(written);
            // The file was compressed again, so only averages are compared. Both areas start at
            // row 100, below the stamp, and stay 60 columns away from the seam at column 160. The
            // bright half is now on the left.
            EXPECT_GT(meanGray(*written, QRect(0, 100, 100, 140)), 150);
            EXPECT_LT(meanGray(*written, QRect(220, 100, 100, 140)), 60);
        }
    }
}

TEST(EditStep, ExifVariantCarriesCaptureTimeAndSite)
{
    EditFixture f;
    ModuleValues values;
    values.LrFlg = true;
    values.JpegTyp = JpegType::Exif;
    values.Quality = 56;
    values.Latitude = 35.738;
    values.Longitude = 139.315;
    QImage picture = f.loaded;
    ASSERT_TRUE(runEditStep(picture, values, f.state));
    EXPECT_EQ(subsampOf(f.editPath()), TJSAMP_420);

    ExifData *exif = exif_data_new_from_file(QFile::encodeName(f.editPath()).constData());
    ASSERT_NE(exif, nullptr);
    // Fits text tags only; the latitude is stored as rationals and is read separately below. A tag
    // that is not there gives "<missing>", so the comparison fails instead of reading through a
    // null pointer.
    auto text = [&](ExifIfd ifd, int tag) {
        ExifEntry *e = exif_content_get_entry(exif->ifd[ifd], static_cast<ExifTag>(tag));
        return e ? QString::fromLatin1(reinterpret_cast<const char *>(e->data))
                 : QString("<missing>");
    };
    // The time comes from the picture's name, 20050603_140000; the file itself was written only a
    // moment ago. Positive coordinates give N and E.
    EXPECT_EQ(text(EXIF_IFD_EXIF, EXIF_TAG_DATE_TIME_ORIGINAL), "2005:06:03 14:00:00");
    EXPECT_EQ(text(EXIF_IFD_GPS, EXIF_TAG_GPS_LATITUDE_REF), "N");
    EXPECT_EQ(text(EXIF_IFD_GPS, EXIF_TAG_GPS_LONGITUDE_REF), "E");
    ExifEntry *lat = exif_content_get_entry(exif->ifd[EXIF_IFD_GPS],
                                            static_cast<ExifTag>(EXIF_TAG_GPS_LATITUDE));
    ASSERT_NE(lat, nullptr);
    // Rationals are stored in the byte order of the Exif block, so it has to be asked for before
    // they are decoded.
    const ExifByteOrder order = exif_data_get_byte_order(exif);
    const ExifRational deg = exif_get_rational(lat->data, order);
    // A rational takes 8 bytes, two 32-bit numbers, so the minutes follow the degrees at offset 8.
    // The integer division below drops the fraction and works for any denominator other than zero.
    const ExifRational min = exif_get_rational(lat->data + 8, order);
    EXPECT_EQ(deg.numerator / deg.denominator, 35u);
    EXPECT_EQ(min.numerator / min.denominator, 44u); // 0.738 degrees = 44.28 minutes
    // The entries belong to the Exif data, so it is released only after the last read through lat.
    exif_data_unref(exif);
}

TEST(EditStep, FailureKeepsTheRawCopy)
{
    // With these flags a successful step deletes the raw file. If it is still there afterwards,
    // that is because the step failed before removing it.
    ModuleValues values;
    values.LrFlg = true;
    values.RawFlg = false;

    {
        SCOPED_TRACE("edit day folder gone");
        EditFixture f;
        ASSERT_TRUE(QDir(f.state.editDayFolder).removeRecursively());
        QImage picture = f.loaded;
        EXPECT_FALSE(runEditStep(picture, values, f.state));
        EXPECT_TRUE(QFileInfo::exists(f.raw));
    }
    {
        SCOPED_TRACE("never prepared");
        EditFixture f;
        f.state.editDayFolder.clear();
        QImage picture = f.loaded;
        EXPECT_FALSE(runEditStep(picture, values, f.state));
        EXPECT_TRUE(QFileInfo::exists(f.raw));
    }
    {
        SCOPED_TRACE("name too short");
        EditFixture f;
        // "a.jpg" is shorter than the 22 characters of a picture name, so there is no name to give
        // the edit copy. The folders are fine in this case; only the name stops the step.
        const QString shortPath = f.profile.dataDir() + "/a.jpg";
        ASSERT_TRUE(QFile::copy(f.raw, shortPath));
        f.state.currentPicturePath = shortPath;
        QImage picture = f.loaded;
        EXPECT_FALSE(runEditStep(picture, values, f.state));
        EXPECT_TRUE(QFileInfo::exists(shortPath));
    }
}

TEST(ImageStore, CaptureNamesAreReadBackAsTheyWereMade)
{
    // The time has no seconds because the name does not keep them; with 23:58:30 the value read
    // back would differ.
    const QDateTime when(kDay, QTime(23, 58));
    const std::optional<CaptureName> made = parseCaptureName(captureName(when, 7));
    ASSERT_TRUE(made);
    EXPECT_EQ(made->when, when);
    EXPECT_EQ(made->frame, 7);

    // Among these are a name one character too long, a wrong extension, a shifted underscore that
    // still leaves 22 characters, 31 June, hour 24, a letter O in place of a zero and a hyphen for
    // the underscore. Matching length and shape is not enough: the date and time must exist.
    for (const char *name :
         {"20050603_235800_00.jpg2", "20050603_235800_00.png", "2005060_3235800_00.jpg",
          "20050631_120000_00.jpg", "20050603_246000_00.jpg", "2005O603_120000_00.jpg",
          "20050603-120000_00.jpg", "a.jpg", ""}) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(parseCaptureName(QString::fromLatin1(name)));
    }
}
