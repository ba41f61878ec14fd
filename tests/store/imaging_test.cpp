/*
 * Exercises the mirror, the text stamp, JPEG saving and loading, and the buffers kept between
 * shots. Pictures are drawn by arithmetic with fixed seeds, so a failure repeats, and files go
 * into a TempProfile made inside the test. The expected result mostly comes from a plainer route:
 * the original's pixels, a one-band encode, separate steps, or a run without buffers. libexif and
 * Qt's reader judge the files from outside. Several calls change their picture in place, so the
 * tests copy first and compare before the next call. ShotBuffers alone carries state from one
 * picture to the next.
 */
#include "store/imaging.h"
#include "temp_profile.h"
#include "test_pictures.h"

#include <QDir>
#include <QFileInfo>
#include <gtest/gtest.h>
#include <libexif/exif-data.h>

namespace {

// Owns one reference to the parsed EXIF and gives it back on destruction. A copy would share the
// pointer and give it back twice, so use it only as a local or a temporary.
struct ExifReader {
    explicit ExifReader(const QString &path)
        : data(exif_data_new_from_file(QFile::encodeName(path).constData()))
    {
    }
    ~ExifReader()
    {
        if (data)
            exif_data_unref(data);
    }
    // The tag is an int because libexif defines the GPS tags as plain macros outside the ExifTag
    // enum, and their numbers mean other tags in other IFDs. The entry returned is borrowed and
    // lives no longer than this reader.
    ExifEntry *entry(ExifIfd ifd, int tag) const
    {
        return data ? exif_content_get_entry(data->ifd[ifd], static_cast<ExifTag>(tag)) : nullptr;
    }
    QString text(ExifIfd ifd, int tag) const
    {
        ExifEntry *e = entry(ifd, tag);
        // A visible marker instead of an empty string, so that a failed comparison shows whether
        // the entry was absent or blank.
        if (!e)
            return QStringLiteral("<missing>");
        // Reads up to the first NUL, so it suits only ASCII entries that store their terminator.
        return QString::fromLatin1(reinterpret_cast<const char *>(e->data));
    }
    // Degrees from a GPS entry of three rationals.
    double degrees(int tag) const
    {
        ExifEntry *e = entry(EXIF_IFD_GPS, tag);
        // -999 lies outside the range of any latitude or longitude, so a missing or misshapen
        // entry fails the caller's EXPECT_NEAR.
        if (!e || e->components != 3)
            return -999;
        const ExifByteOrder order = exif_data_get_byte_order(data);
        double parts[3];
        for (int i = 0; i < 3; ++i) {
            // An EXIF rational is two 32-bit numbers, hence the step of 8 bytes. They are stored
            // in the file's own byte order, which need not be the machine's.
            const ExifRational r = exif_get_rational(e->data + 8 * i, order);
            parts[i] = r.denominator ? double(r.numerator) / r.denominator : 0;
        }
        // Degrees, minutes and seconds: 33, 52 and 7.68 give 33 + 0.866667 + 0.002133 = 33.8688.
        // The sign is not here but in the separate REF entry.
        return parts[0] + parts[1] / 60 + parts[2] / 3600;
    }
    // Null when libexif finds no EXIF in the file. The variant test reads it directly to tell that
    // case from a single missing entry.
    ExifData *data;
};

} // namespace

TEST(Imaging, FlipIsATrueMirror)
{
    // Camera-sized pictures are flipped in bands of rows on several threads.
    for (const QSize size :
         {QSize(1, 3), QSize(2, 3), QSize(7, 3), QSize(640, 3), QSize(1297, 1001)}) {
        // The narrow widths cover a lone column that mirrors onto itself, a single pair, and an
        // odd width whose middle pixel must stay put.
        SCOPED_TRACE(testing::Message() << size.width() << "x" << size.height());
        const int w = size.width();
        QImage original(size, QImage::Format_RGB32);
        for (int y = 0; y < size.height(); ++y) {
            auto *line = reinterpret_cast<QRgb *>(original.scanLine(y));
            // Gives each pixel of a picture its own colour, so a swapped column or row cannot go
            // unnoticed. Columns 44 and 300 share red 44, but their greens differ by 40. Green
            // peaks at 5 * 40 + 39 = 239, so nothing overflows. Rows repeat only after 1280, more
            // than the tallest picture here.
            for (int x = 0; x < w; ++x)
                line[x] = qRgb(x % 256, (x / 256) * 40 + y % 40, (7 * y) % 256);
        }
        // The flip works in place, so it gets a deep copy and the original stays as the reference.
        QImage flipped = original.copy();
        ASSERT_TRUE(imaging::flipLeftRight(flipped));
        for (int y = 0; y < size.height(); ++y) {
            const auto *in = reinterpret_cast<const QRgb *>(original.constScanLine(y));
            const auto *out = reinterpret_cast<const QRgb *>(flipped.constScanLine(y));
            for (int x = 0; x < w; ++x)
                ASSERT_EQ(out[x], in[w - 1 - x]) << x << "," << y;
        }
    }
    QImage null;
    EXPECT_FALSE(imaging::flipLeftRight(null));
}

TEST(Imaging, StampStaysInItsAreaAndReadsOnBrightAndDarkSky)
{
    // The greys of the two skies are about 222 and 12. On the bright one the dark outline has to
    // carry the text, on the dark one the white letters.
    for (QRgb sky : {qRgb(205, 225, 255), qRgb(8, 10, 30)}) {
        SCOPED_TRACE(sky);
        const QImage plain(640, 480, QImage::Format_RGB32);
        QImage base = plain;
        base.fill(sky);
        QImage date = base.copy(), time = base.copy();
        ASSERT_TRUE(imaging::drawText(date, QStringLiteral("2005/06/03"), 12, 10));
        ASSERT_TRUE(imaging::drawText(time, QStringLiteral("14:00"), 12, 25));

        // Rows and columns each line touched, and its lightest and darkest pixels.
        auto extent = [&](const QImage &img, QRect &box, int &lightest, int &darkest) {
            // Reset on each call, as the caller may reuse its variables. Uniting a null QRect with
            // a pixel gives just that pixel, so the box stays null if nothing was drawn.
            box = QRect();
            // Both start at the wrong end of the scale, so the first changed pixel replaces them.
            lightest = 0;
            darkest = 255;
            for (int y = 0; y < img.height(); ++y)
                for (int x = 0; x < img.width(); ++x)
                    if (img.pixel(x, y) != sky) {
                        box |= QRect(x, y, 1, 1);
                        lightest = std::max(lightest, qGray(img.pixel(x, y)));
                        darkest = std::min(darkest, qGray(img.pixel(x, y)));
                    }
        };
        QRect dateBox, timeBox;
        int light = 0, dark = 0;
        extent(date, dateBox, light, dark);
        // A null box has edges that could satisfy some of the limits below, so stop here if no
        // pixel changed.
        ASSERT_FALSE(dateBox.isNull());
        EXPECT_GE(light, 240); // white letters
        EXPECT_LE(dark, 60);   // dark outline
        extent(time, timeBox, light, dark);
        ASSERT_FALSE(timeBox.isNull());

        // Near the given positions, in the top-left corner, the lines apart.
        EXPECT_GE(dateBox.left(), 9);
        EXPECT_LE(dateBox.left(), 15);
        EXPECT_GE(dateBox.top(), 8);
        EXPECT_LE(dateBox.right(), 140);
        // QRect's bottom() is the last row inside the box, so a strict "less than" means the two
        // lines share no row.
        EXPECT_LT(dateBox.bottom(), timeBox.top());
        EXPECT_LE(timeBox.bottom(), 45);
    }
}

TEST(Imaging, VariantsAndExifReadBack)
{
    TempProfile profile;
    const QImage picture = halfAndHalf(320, 240);
    const QString v10 = profile.dataDir() + "/v10.jpg";
    const QString v98 = profile.dataDir() + "/v98.jpg";
    imaging::ExifFields exif;
    exif.dateTime = QStringLiteral("2005:06:03 14:00:00");
    // Both coordinates are negative, so the file must hold their positive size with S and W beside
    // it. Dropping the sign would move the place to another hemisphere.
    exif.latitude = -33.8688;
    exif.longitude = -70.6483;
    exif.hasPosition = true;
    ASSERT_TRUE(
        imaging::saveJpeg(picture, v10, imaging::jpegSaveFormat(JpegType::Jpeg444, 24), exif));
    ASSERT_TRUE(imaging::saveJpeg(picture, v98, imaging::jpegSaveFormat(JpegType::Exif, 24), exif));

    EXPECT_EQ(subsampOf(v10), TJSAMP_444);
    EXPECT_EQ(subsampOf(v98), TJSAMP_420);
    // The same fields were passed to both saves, but the Jpeg444 variant must leave them out
    // altogether.
    EXPECT_EQ(ExifReader(v10).data, nullptr);

    ExifReader r(v98);
    ASSERT_NE(r.data, nullptr);
    EXPECT_EQ(r.text(EXIF_IFD_EXIF, EXIF_TAG_DATE_TIME_ORIGINAL), "2005:06:03 14:00:00");
    EXPECT_EQ(r.text(EXIF_IFD_0, EXIF_TAG_DATE_TIME), "2005:06:03 14:00:00");
    EXPECT_EQ(r.text(EXIF_IFD_GPS, EXIF_TAG_GPS_LATITUDE_REF), "S");
    EXPECT_EQ(r.text(EXIF_IFD_GPS, EXIF_TAG_GPS_LONGITUDE_REF), "W");
    // The tolerance is 0.0036 seconds of arc. 33.8688 is 33° 52' 7.68", so rounding to whole
    // seconds would be off by about 0.00009 degrees and fail.
    EXPECT_NEAR(r.degrees(EXIF_TAG_GPS_LATITUDE), 33.8688, 1e-6);
    EXPECT_NEAR(r.degrees(EXIF_TAG_GPS_LONGITUDE), 70.6483, 1e-6);

    // Both variants still decode to the picture that was saved.
    for (const QString &path : {v10, v98}) {
        SCOPED_TRACE(path.toStdString());
        const std::optional<QImage> back = imaging::decodeJpegFile(path);
        ASSERT_TRUE(back);
        EXPECT_EQ(back->size(), picture.size());
        EXPECT_EQ(back->format(), QImage::Format_RGB32);
        // The two areas keep clear of columns 100 to 199, where the dark and the light half meet
        // and JPEG smears the edge.
        EXPECT_LT(meanGray(*back, QRect(0, 0, 100, 240)), 60);
        EXPECT_GT(meanGray(*back, QRect(200, 0, 100, 240)), 150);
    }
}

// Camera-sized pictures are encoded in bands on several threads and joined
// with restart markers; the file must be the same picture as one encoded in
// one piece, decode without a warning, and keep its variant and EXIF.
TEST(Imaging, PicturesEncodedInBandsDecodeAsOne)
{
    TempProfile profile;
    // Includes pictures too low for the bands asked: 640x17 in 4:2:0 has only two rows of 16-pixel
    // MCUs for 4 bands, and 33x8 in 4:4:4 a single row of 8-pixel ones.
    struct Row {
        int width, height, jpegTyp, bands; // bands 0: as the machine allows
    } rows[] = {{1001, 709, 98, 3},
                {1001, 709, 10, 2},
                {1296, 972, 98, 0},
                {640, 17, 98, 4},
                {33, 8, 10, 4},
                {1296, 975, 10, 7},
                // A band may hold 65535 MCUs: more bands than threads here.
                {8200, 1100, 10, 2}};
    for (const Row &row : rows) {
        SCOPED_TRACE(testing::Message() << row.width << "x" << row.height << " variant "
                                        << row.jpegTyp << " bands " << row.bands);
        QImage noisy(row.width, row.height, QImage::Format_RGB32);
        quint32 seed = 7;
        for (int y = 0; y < row.height; ++y) {
            auto *line = reinterpret_cast<QRgb *>(noisy.scanLine(y));
            for (int x = 0; x < row.width; ++x) {
                // Unsigned arithmetic wraps at 2^32, so the noise is the same on each run. The
                // colours take the upper bits, since the lowest bits of such a generator repeat
                // after a few steps.
                seed = seed * 1664525u + 1013904223u;
                line[x] = qRgb((x + (seed >> 24)) % 256, (y * 3 + (seed >> 16)) % 256, seed >> 26);
            }
        }
        imaging::JpegSaveFormat whole = imaging::jpegSaveFormat(JpegType(row.jpegTyp), 24);
        // Both formats come from the same call and differ only in their band count, so a
        // difference in pixels can only come from the banding.
        whole.bands = 1;
        imaging::JpegSaveFormat banded = whole;
        banded.bands = row.bands;
        const QString path = profile.dataDir() + "/banded.jpg";
        imaging::ExifFields exif;
        exif.dateTime = QStringLiteral("2005:06:03 14:00:00");
        ASSERT_TRUE(imaging::saveJpeg(noisy, path, banded, exif));

        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        const QByteArray bytes = file.readAll();
        const imaging::Decoded back = imaging::decodePicture(bytes);
        ASSERT_TRUE(back.ok()) << back.error.toStdString();
        // In 4:4:4 this picture is 1025 MCUs wide and 138 MCU rows high. Two bands of 69 rows
        // would hold 70725 MCUs each, over the 16-bit limit of a restart interval, so at least
        // three bands are needed. The first line looks for the DRI segment, the second for RST1,
        // the second restart marker, which only appears with a third band.
        if (row.width == 8200) {
            EXPECT_TRUE(bytes.contains(QByteArray("\xFF\xDD\x00\x04", 4)));
            EXPECT_TRUE(bytes.contains(QByteArray("\xFF\xD1", 2)));
        }
        // Decoded pixels are compared, not bytes: the banded file has restart markers and may have
        // EXIF, the reference has neither. The noisy source itself is no yardstick, as JPEG loses
        // detail.
        const std::optional<QImage> reference =
            imaging::decodeJpeg(imaging::encodeJpeg(noisy, whole));
        ASSERT_TRUE(reference);
        EXPECT_TRUE(back.image == *reference);
        // Qt's own reader, as another program would read it.
        QImage viaQt;
        ASSERT_TRUE(viaQt.loadFromData(bytes, "JPG"));
        EXPECT_TRUE(viaQt.convertToFormat(QImage::Format_RGB32) == *reference);
        EXPECT_EQ(subsampOf(path), row.jpegTyp == 98 ? TJSAMP_420 : TJSAMP_444);
        if (row.jpegTyp == 98) {
            EXPECT_EQ(ExifReader(path).text(EXIF_IFD_EXIF, EXIF_TAG_DATE_TIME_ORIGINAL),
                      "2005:06:03 14:00:00");
        }
    }
}

TEST(Imaging, SmallerFactorMeansLargerFile)
{
    TempProfile profile;
    QImage noisy(320, 240, QImage::Format_RGB32);
    for (int y = 0; y < 240; ++y)
        for (int x = 0; x < 320; ++x)
            noisy.setPixel(x, y, qRgb((x * 7 + y * 13) % 256, (x * y) % 256, (x ^ y) % 256));
    // The largest value lets the first size pass. After that each file must be strictly smaller
    // than the one before, so the factors have to stay in rising order.
    qint64 previous = std::numeric_limits<qint64>::max();
    for (int factor : {2, 24, 56}) {
        SCOPED_TRACE(factor);
        const QString path = profile.dataDir() + QStringLiteral("/q%1.jpg").arg(factor);
        ASSERT_TRUE(
            imaging::saveJpeg(noisy, path, imaging::jpegSaveFormat(JpegType::Jpeg444, factor)));
        const qint64 size = QFileInfo(path).size();
        EXPECT_LT(size, previous);
        previous = size;
    }
}

TEST(Imaging, ScaledDecodeForThumbnails)
{
    TempProfile profile;
    const QString path = profile.dataDir() + "/big.jpg";
    ASSERT_TRUE(writeJpeg(path, halfAndHalf(1600, 1200)));
    // The result is the smallest eighth of 1600 that is not below minWidth: 180 and 200 both give
    // 200 (1/8), 201 gives 400 (2/8), 401 gives 600 (3/8). 0 gives the full size, and so does
    // 5000, since a picture is not enlarged.
    struct Row {
        int minWidth;
        int width;
    } rows[] = {{180, 200}, {200, 200}, {201, 400}, {401, 600}, {0, 1600}, {5000, 1600}};
    for (const Row &row : rows) {
        SCOPED_TRACE(row.minWidth);
        const std::optional<QImage> small = imaging::decodeJpegFileScaled(path, row.minWidth);
        ASSERT_TRUE(small);
        EXPECT_EQ(small->width(), row.width);
        EXPECT_EQ(small->height(), row.width * 3 / 4);
        EXPECT_LT(meanGray(*small, QRect(0, 0, small->width() / 4, small->height())), 60);
    }
}

TEST(Imaging, BadFilesAndTargetsFailCleanly)
{
    TempProfile profile;
    const QString dir = profile.dataDir();
    QFile garbage(dir + "/garbage.jpg");
    ASSERT_TRUE(garbage.open(QIODevice::WriteOnly));
    garbage.write("this is not a picture at all");
    garbage.close();
    QFile empty(dir + "/empty.jpg");
    ASSERT_TRUE(empty.open(QIODevice::WriteOnly));
    empty.close();
    const QString good = dir + "/good.jpg";
    ASSERT_TRUE(writeJpeg(good, halfAndHalf(64, 48)));
    QFile full(good);
    ASSERT_TRUE(full.open(QIODevice::ReadOnly));
    // Enough to start like a real JPEG, but ending within the headers, before any pixels.
    const QByteArray headOnly = full.read(40);
    QFile cut(dir + "/cut.jpg");
    ASSERT_TRUE(cut.open(QIODevice::WriteOnly));
    cut.write(headOnly);
    cut.close();

    // The empty name stands for the folder itself, a path that exists but is not a file.
    for (const char *name : {"missing.jpg", "garbage.jpg", "empty.jpg", "cut.jpg", ""}) {
        SCOPED_TRACE(name);
        const QString path = *name ? dir + "/" + name : dir;
        EXPECT_FALSE(imaging::decodeJpegFile(path));
        EXPECT_FALSE(imaging::decodeJpegFileScaled(path, 100));
    }

    const QImage picture = halfAndHalf(64, 48);
    const auto format = imaging::jpegSaveFormat(JpegType::Jpeg444, 24);
    // Takes the name with a folder, so that a save to it meets something a file cannot replace.
    ASSERT_TRUE(QDir(dir).mkdir("taken.jpg"));
    for (bool durable : {true, false}) {
        SCOPED_TRACE(durable ? "synced" : "not synced");
        // Listed after taken.jpg was made, so the folder belongs to the expected state. Comparing
        // names afterwards shows whether a failed save left a file behind or created the missing
        // "no" folder.
        const QStringList before = QDir(dir).entryList(QDir::AllEntries | QDir::NoDotAndDotDot);
        EXPECT_FALSE(
            imaging::saveJpeg(picture, dir + "/no/such/folder/x.jpg", format, {}, durable));
        EXPECT_FALSE(
            imaging::saveJpeg(picture, good + "/x.jpg", format, {}, durable)); // a file in the way
        EXPECT_FALSE(
            imaging::saveJpeg(picture, dir + "/taken.jpg", format, {}, durable)); // a folder there
        EXPECT_FALSE(imaging::saveJpeg(QImage(), dir + "/null.jpg", format, {}, durable));
        EXPECT_EQ(QDir(dir).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), before);
    }
}

TEST(Imaging, SaveReplacesAnExistingFile)
{
    for (bool durable : {true, false}) {
        SCOPED_TRACE(durable ? "synced" : "not synced");
        // A new profile for each pass, so that the first save creates the file and the second one
        // replaces it in both modes.
        TempProfile profile;
        const QString path = profile.dataDir() + "/same.jpg";
        QImage dark(64, 48, QImage::Format_RGB32), bright(64, 48, QImage::Format_RGB32);
        dark.fill(qRgb(10, 10, 10));
        bright.fill(qRgb(240, 240, 240));
        ASSERT_TRUE(imaging::saveJpeg(dark, path, imaging::jpegSaveFormat(JpegType::Jpeg444, 24),
                                      {}, durable));
        // Another variant and factor as well as another picture, so nothing about the new file
        // matches the old one.
        ASSERT_TRUE(imaging::saveJpeg(bright, path, imaging::jpegSaveFormat(JpegType::Exif, 2), {},
                                      durable));
        const std::optional<QImage> back = imaging::decodeJpegFile(path);
        ASSERT_TRUE(back);
        // The old picture has grey 10 and the new one 240, so a mean above 200 can only come from
        // the second save.
        EXPECT_GT(meanGray(*back, back->rect()), 200);
        // Hidden files are listed too, so that a temporary file left under a dotted name would
        // show up.
        EXPECT_EQ(QDir(profile.dataDir()).entryList(QDir::Files | QDir::Hidden),
                  QStringList({"same.jpg"}));
    }
}

// The edit copy's one pass (the mirror done as the rows are encoded) makes
// the same picture and the same bytes as the mirror, the stamp and the
// encode one after the other.
TEST(Imaging, MirrorStampEncodeIsTheStepsOneAfterTheOther)
{
    // Includes widths that do not fill their last MCU: 33 pixels in 4:2:0 take three MCUs of 16.
    // The encoder pads the row from its end, which after the mirror is the other side of the
    // source.
    struct Row {
        int width, height, jpegTyp, compression, bands;
        bool stamp;
    } rows[] = {{640, 480, 98, 24, 1, true},   {1296, 975, 10, 24, 0, true},
                {1296, 975, 98, 2, 3, true},   {1001, 709, 10, 56, 2, false},
                {8200, 1100, 10, 24, 2, true}, {33, 20, 98, 24, 1, true},
                {2592, 1944, 98, 24, 4, true}};
    for (const Row &row : rows) {
        SCOPED_TRACE(testing::Message() << row.width << "x" << row.height << " variant "
                                        << row.jpegTyp << " bands " << row.bands);
        QImage noisy(row.width, row.height, QImage::Format_RGB32);
        quint32 seed = 11;
        for (int y = 0; y < row.height; ++y) {
            auto *line = reinterpret_cast<QRgb *>(noisy.scanLine(y));
            for (int x = 0; x < row.width; ++x) {
                seed = seed * 1664525u + 1013904223u;
                line[x] = qRgb((x + (seed >> 24)) % 256, (y * 3 + (seed >> 16)) % 256, seed >> 26);
            }
        }
        imaging::JpegSaveFormat format = imaging::jpegSaveFormat(JpegType(row.jpegTyp), row.compression);
        format.bands = row.bands;
        imaging::ExifFields exif;
        exif.dateTime = QStringLiteral("2005:06:03 14:00:00");
        std::vector<imaging::StampLine> stamp;
        if (row.stamp)
            stamp = {{QStringLiteral("2005/06/03"), 12, 10}, {QStringLiteral("14:00:00"), 12, 25}};

        QImage stepByStep = noisy.copy();
        // The mirror comes before the stamp. The other way round, the text would come out
        // reversed.
        ASSERT_TRUE(imaging::flipLeftRight(stepByStep));
        for (const imaging::StampLine &line : stamp)
            ASSERT_TRUE(imaging::drawText(stepByStep, line.text, line.x, line.y));
        const QByteArray expected = imaging::encodeJpeg(stepByStep, format, exif);
        // Without this, two failed encodes would be equal and pass.
        ASSERT_FALSE(expected.isEmpty());

        QImage onePass = noisy.copy();
        // Changes onePass as well as returning the bytes, so the caller's picture must end up
        // mirrored and stamped too.
        const QByteArray bytes = imaging::mirrorStampEncode(onePass, stamp, format, exif);
        EXPECT_TRUE(onePass == stepByStep);
        // Compared apart from the bytes because a failure here prints both sizes.
        EXPECT_EQ(bytes.size(), expected.size());
        EXPECT_TRUE(bytes == expected);
    }
}

// A shot's buffers are prepared for a picture like the last one; whatever
// came before, the decoded picture and the edit copy are those made without
// them, and nothing is held once the shot has given them back.
TEST(Imaging, PreparedBuffersGiveTheSamePictureAndCopyWhateverCameBefore)
{
    // The order matters, as each shot meets what the one before left: the same size again, a
    // larger picture than prepared for, a smaller one, a change of variant, and a noisy shot after
    // a plain one that needed far less room.
    struct Shot {
        int width, height, jpegTyp, bands;
        bool plain; // a flat sky: far smaller than the noisy one before it
    } shots[] = {{1296, 975, 10, 3, false}, {1296, 975, 10, 3, false}, {2592, 1944, 10, 0, false},
                 {1296, 975, 98, 2, false}, {1296, 975, 10, 2, true},  {1296, 975, 10, 2, false},
                 {640, 480, 10, 1, false},  {1296, 975, 98, 1, false}, {8200, 1100, 10, 2, false}};
    // Lives outside the loop on purpose. A new one per shot would have no last picture to prepare
    // for.
    imaging::ShotBuffers buffers;
    buffers.prepare(); // nothing known yet: nothing to prepare
    EXPECT_FALSE(buffers.holds());
    int n = 0;
    for (const Shot &shot : shots) {
        SCOPED_TRACE(testing::Message() << "shot " << n++ << ": " << shot.width << "x"
                                        << shot.height << " variant " << shot.jpegTyp);
        QImage sky(shot.width, shot.height, QImage::Format_RGB32);
        // The trace above has already raised n, so it prints shots from 0 while n counts from 1
        // here. A different seed per shot makes pixels left over from an earlier shot of the same
        // size show up.
        quint32 seed = 5 + quint32(n);
        for (int y = 0; y < shot.height; ++y) {
            auto *line = reinterpret_cast<QRgb *>(sky.scanLine(y));
            for (int x = 0; x < shot.width; ++x) {
                seed = seed * 1664525u + 1013904223u;
                line[x] = shot.plain ? qRgb(90, 140, 220)
                                     : qRgb((x + (seed >> 24)) % 256, (y + (seed >> 16)) % 256,
                                            seed >> 26);
            }
        }
        // The camera's JPEG has the same settings for all shots; the variant and bands of the row
        // apply only to the edit copy.
        const QByteArray camera = imaging::encodeJpeg(sky, {TJSAMP_420, 92, false});
        imaging::JpegSaveFormat format = imaging::jpegSaveFormat(JpegType(shot.jpegTyp), 24);
        format.bands = shot.bands;
        imaging::ExifFields exif;
        exif.dateTime = QStringLiteral("2005:06:03 14:00:00");
        exif.hasPosition = true;
        const std::vector<imaging::StampLine> stamp = {{QStringLiteral("2005/06/03"), 12, 10},
                                                       {QStringLiteral("14:00:00"), 12, 25}};

        imaging::Decoded fresh = imaging::decodePicture(camera);
        ASSERT_TRUE(fresh.ok());
        // Kept before the next call mirrors and stamps fresh.image in place. The decode is checked
        // against this copy, the finished picture against fresh.image.
        const QImage camerasPicture = fresh.image.copy();
        const QByteArray expected = imaging::mirrorStampEncode(fresh.image, stamp, format, exif);
        ASSERT_FALSE(expected.isEmpty());

        // In one step, or in two as a shot does: the encoder's output
        // once the picture is decoded.
        const bool inTwo = n % 2 == 0;
        if (inTwo)
            buffers.preparePicture();
        else
            buffers.prepare();
        imaging::Decoded decoded = imaging::decodePicture(camera, buffers);
        ASSERT_TRUE(decoded.ok()) << decoded.error.toStdString();
        if (inTwo)
            buffers.prepareOutput();
        // Must stand before the encode, which changes decoded.image.
        EXPECT_TRUE(decoded.image == camerasPicture);
        const QByteArray bytes =
            imaging::mirrorStampEncode(decoded.image, stamp, format, exif, &buffers);
        EXPECT_TRUE(bytes == expected);
        EXPECT_TRUE(decoded.image == fresh.image);
        // Nothing reads decoded.image after this; keep it so, as its pixels may lie in the buffers
        // given back.
        buffers.release();
        EXPECT_FALSE(buffers.holds());
    }
    // Prepared and never taken (the fetch failed): given back all the same.
    buffers.prepare();
    // Unlike the first call before the loop, this one has a last picture to go by: release() gives
    // back the memory but not what was learned about the size.
    EXPECT_TRUE(buffers.holds());
    buffers.release();
    EXPECT_FALSE(buffers.holds());
}
