/*
 * Checks the list of recent pictures and the cache of small images behind it, with no window
 * involved. The list tests work on paths and flags alone, so their pictures need not exist. The
 * cache tests write real JPEG files into a temporary profile and count decodes: remember() hands
 * in pixels already in memory, stampOf() reads the state of the file, and loadThumbnail() returns
 * the stored image or decodes the file again when the stamp or the width no longer fits. Each test
 * builds its own list or cache, so their order does not matter.
 */
#include "store/imaging.h"
#include "store/thumbnail_list.h"
#include "temp_profile.h"
#include "test_pictures.h"
#include "virtual_clock.h"

#include "station/error_log.h"

#include <QFile>

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

// A list with a different path in every slot and every flag set, so that a slot moved, emptied or
// left alone can be told from the others.
ThumbnailList filled()
{
    ThumbnailList list;
    for (int i = 0; i < ThumbnailList::kSlots; ++i) {
        list.paths[i] = QStringLiteral("p%1").arg(i);
        list.shown[i] = true;
    }
    return list;
}

} // namespace

// Clearing empties slots 0 to 9. Shifting moves each of them up by one, so p8 ends in slot 9, p9
// drops out and slot 0 is left empty. Slot 10 takes part in neither.
TEST(ThumbnailList, ClearAndShiftLeaveSlotTenAlone)
{
    ThumbnailList cleared = filled();
    clearThumbnailList(cleared);
    ThumbnailList shifted = filled();
    shiftThumbnailList(shifted);

    struct Row {
        int slot;
        QString clearedPath, shiftedPath;
        bool shiftedShown;
    } rows[] = {
        {0, "", "", false},  {1, "", "p0", true},      {5, "", "p4", true},
        {9, "", "p8", true}, {10, "p10", "p10", true},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.slot);
        EXPECT_EQ(cleared.paths[row.slot], row.clearedPath);
        EXPECT_EQ(cleared.shown[row.slot], row.slot == 10);
        EXPECT_EQ(shifted.paths[row.slot], row.shiftedPath);
        EXPECT_EQ(shifted.shown[row.slot], row.shiftedShown);
    }
}

TEST(ThumbnailList, TenNewestAfterTwelveCaptures)
{
    TempProfile profile;
    VirtualClock clock;
    ErrorLog log(clock, profile.programDir());
    ThumbnailList list;
    clearThumbnailList(list);
    // The order within a capture is shift, then fill slot 0. The other way round, the shift would
    // carry the new picture on to slot 1 and leave slot 0 empty.
    for (int n = 1; n <= 12; ++n) {
        shiftThumbnailList(list);
        ASSERT_TRUE(setThumbnail(list, 0, QStringLiteral("shot%1").arg(n), false, "", log));
    }
    for (int i = 0; i <= 9; ++i) {
        // Slot 0 holds shot12 and slot 9 holds shot3. The first two shots have dropped off the
        // end.
        EXPECT_EQ(list.paths[i], QStringLiteral("shot%1").arg(12 - i));
        EXPECT_TRUE(list.shown[i]);
    }
    // Twelve shifts have passed and still nothing has spilled over from slot 9.
    EXPECT_EQ(list.paths[10], "");
    EXPECT_FALSE(list.shown[10]);
}

TEST(ThumbnailList, SetThumbnailSlotsAndEditCopies)
{
    TempProfile profile;
    VirtualClock clock;
    ErrorLog log(clock, profile.programDir());
    ThumbnailList list;
    const QString raw = "/data/20050603/20050603_140000_00.jpg";

    // A slot outside 0 to 10 is refused with false and one log line that ends in the number.
    EXPECT_FALSE(setThumbnail(list, 11, raw, false, "", log));
    EXPECT_FALSE(setThumbnail(list, -1, raw, false, "", log));
    EXPECT_EQ(profile.logMessages(), QStringList({"A thumbnail number is inaccurate.11",
                                                  "A thumbnail number is inaccurate.-1"}));

    // Slot 10 can be set directly, although shifting does not reach it.
    EXPECT_TRUE(setThumbnail(list, 10, raw, false, "", log));
    EXPECT_EQ(list.paths[10], raw);
    EXPECT_TRUE(list.shown[10]);

    // With the edit flag set, the file name is kept and its folder replaced by the edit folder.
    // The path is made from text alone, as neither file exists.
    EXPECT_TRUE(setThumbnail(list, 0, raw, true, "/data/Edit/20050603", log));
    EXPECT_EQ(list.paths[0], "/data/Edit/20050603/20050603_140000_00.jpg");
    EXPECT_EQ(profile.logMessages().size(), 2);
}

TEST(ThumbnailList, WhatAWindowShows)
{
    ThumbnailList list;
    list.paths[1] = "/data/20050603/20050603_140000_00.jpg";
    list.shown[1] = true;
    list.paths[2] = "20050603_141000_00.jpg";
    list.shown[2] = true;

    // The last argument says whether the file was found. An empty slot shows its bare number and
    // logs nothing, whatever is passed there.
    const ThumbnailView empty = thumbnailView(list, 3, 3, true);
    EXPECT_EQ(empty.caption, "3/");
    EXPECT_FALSE(empty.showPicture);
    EXPECT_TRUE(empty.logLines.isEmpty());

    const ThumbnailView found = thumbnailView(list, 1, 1, true);
    EXPECT_EQ(found.caption, "1/20050603_140000_00.jpg");
    EXPECT_TRUE(found.showPicture);
    EXPECT_EQ(found.path, list.paths[1]);
    EXPECT_TRUE(found.logLines.isEmpty());

    // A path without a folder is already a bare file name and is shown whole.
    EXPECT_EQ(thumbnailView(list, 2, 2, true).caption, "2/20050603_141000_00.jpg");

    // The same slot with its file gone: the words take the place of the number, and the log lines
    // are returned for the caller to write.
    const ThumbnailView gone = thumbnailView(list, 1, 1, false);
    EXPECT_EQ(gone.caption, "Not Found→20050603_140000_00.jpg");
    EXPECT_FALSE(gone.showPicture);
    EXPECT_EQ(gone.logLines, QStringList({"A picture file is not found.",
                                          "Thumbnail file:/data/20050603/20050603_140000_00.jpg"}));
}

TEST(ThumbnailCache, UnchangedFilesAreNotDecodedAgain)
{
    TempProfile profile;
    const QString a = profile.dataDir() + "/20050603_140000_00.jpg";
    const QString b = profile.dataDir() + "/20050603_141000_00.jpg";
    ASSERT_TRUE(writeJpeg(a, halfAndHalf(800, 600)));
    ASSERT_TRUE(writeJpeg(b, halfAndHalf(800, 600)));
    ThumbnailCache cache;

    // The picture just shown hands in its own small image.
    cache.remember(a, *imaging::decodeJpegFile(a), 150);
    // The file has not changed since remember(), so its stamp matches and the small image made
    // from memory is used without a decode.
    const QImage fromShown = loadThumbnail(cache, a, *ThumbnailCache::stampOf(a), 150);
    EXPECT_EQ(cache.decodes(), 0);
    EXPECT_GE(fromShown.width(), 150);
    EXPECT_LT(fromShown.width(), 400);

    const QImage first = loadThumbnail(cache, b, *ThumbnailCache::stampOf(b), 150);
    // 800 pixels reduced to a quarter, the first size tried here that the file itself has to
    // supply. The repeat below must find it stored.
    EXPECT_EQ(first.width(), 200);
    loadThumbnail(cache, b, *ThumbnailCache::stampOf(b), 150);
    EXPECT_EQ(cache.decodes(), 1);

    // A replaced file is decoded again; a wider window asks for a new one.
    QImage bright(400, 300, QImage::Format_RGB32);
    bright.fill(Qt::white);
    ASSERT_TRUE(writeJpeg(b, bright));
    // The new file is 400 pixels wide, so an image of 150 also shows that it came from the new
    // content and not from the stored one of 200.
    EXPECT_EQ(loadThumbnail(cache, b, *ThumbnailCache::stampOf(b), 150).width(), 150);
    EXPECT_EQ(cache.decodes(), 2);
    // The stored image is 150 wide, too narrow for 300, so the unchanged file is decoded once
    // more.
    loadThumbnail(cache, b, *ThumbnailCache::stampOf(b), 300);
    EXPECT_EQ(cache.decodes(), 3);

    // Rewritten with the same length, only its time tells it changed.
    ASSERT_TRUE(writeJpeg(b, bright));
    {
        // The time is set an hour back, so it differs from the stored one even where file times
        // are coarse. Opening for reading and writing keeps the content and the length.
        QFile touched(b);
        ASSERT_TRUE(touched.open(QIODevice::ReadWrite));
        ASSERT_TRUE(touched.setFileTime(QDateTime::currentDateTime().addSecs(-3600),
                                        QFileDevice::FileModificationTime));
    }
    loadThumbnail(cache, b, *ThumbnailCache::stampOf(b), 300);
    EXPECT_EQ(cache.decodes(), 4);

    // Neither a missing file nor a folder has a stamp.
    EXPECT_FALSE(ThumbnailCache::stampOf(profile.dataDir() + "/none.jpg"));
    EXPECT_FALSE(ThumbnailCache::stampOf(profile.dataDir()));
    // Drops the other picture. The remaining one counts once, though it was loaded at two widths.
    cache.keepOnly({b});
    EXPECT_EQ(cache.size(), 1);
}

// Any picture's small image is the rounded mean of each block, byte for
// byte as a plain box filter makes it: odd sizes (the last part-blocks left
// out), rows padded past their pixels, alpha and other formats.
TEST(ThumbnailCache, ShownPictureIsThePlainBoxFilterOfItsPixels)
{
    TempProfile profile;
    const QString path = profile.dataDir() + "/20050603_140000_00.jpg";
    // This file just supplies a path and a stamp. Its 64 by 48 pixels differ from the pictures
    // handed in below, so a result read from the file would fail the size check.
    ASSERT_TRUE(writeJpeg(path, halfAndHalf(64, 48)));
    const struct {
        // The factor is the largest of 2, 4 and 8 that keeps the minimum width. 1447 / 8 is 180
        // and just meets its minimum, while 1001 / 8 is 125 and falls short of 150, so 4 is used.
        int width, height, minWidth, factor;
        QImage::Format format;
        int padding; // bytes after each row's pixels
    } rows[] = {
        {1617, 803, 150, 8, QImage::Format_RGB32, 0},
        {1447, 1083, 180, 8, QImage::Format_RGB32, 36},
        {1001, 757, 150, 4, QImage::Format_ARGB32, 0},
        {353, 451, 150, 2, QImage::Format_RGB32, 4},
        {1283, 97, 160, 8, QImage::Format_RGB888, 0},
    };
    // A fixed start gives the same noise in every run, so a failing block can be found again.
    quint32 seed = 7;
    for (const auto &row : rows) {
        SCOPED_TRACE(testing::Message() << row.width << "x" << row.height << " by " << row.factor);
        const bool alpha = row.format == QImage::Format_ARGB32;
        QImage noise(row.width, row.height, QImage::Format_ARGB32);
        for (int y = 0; y < row.height; ++y)
            for (int x = 0; x < row.width; ++x) {
                // Unsigned arithmetic wraps around by definition, which this sequence relies on.
                seed = seed * 1664525u + 1013904223u;
                noise.setPixel(x, y, alpha ? seed : seed | 0xff000000u);
            }
        // Padded rows: the picture is a view of memory wider than its pixels.
        const qsizetype pitch = qsizetype(row.width) * 4 + row.padding;
        // The padding holds a value other than zero, so a filter that read past a row's pixels
        // would get a different mean.
        std::vector<uchar> memory(size_t(pitch) * size_t(row.height), 0x5a);
        for (int y = 0; y < row.height; ++y)
            std::memcpy(memory.data() + y * pitch, noise.constScanLine(y), size_t(row.width) * 4);
        // This QImage does not copy the memory it is given, so the vector must outlive it. The
        // padded rows are all RGB32, which has the 32-bit layout of the noise copied in.
        const QImage shown = row.padding
                                 ? QImage(memory.data(), row.width, row.height, pitch, row.format)
                                 : noise.convertToFormat(row.format);
        ThumbnailCache cache;
        cache.remember(path, shown, row.minWidth);
        const QImage small =
            loadThumbnail(cache, path, *ThumbnailCache::stampOf(path), row.minWidth);
        const int f = row.factor;
        // Whole-number division leaves out the part-blocks: 1617 / 8 gives 202 columns and the
        // last source column is not used.
        ASSERT_EQ(small.size(), QSize(row.width / f, row.height / f));
        ASSERT_EQ(small.format(), QImage::Format_RGB32);
        // Colours are read as stored, without weighting by alpha, which the small image does not
        // keep.
        const QImage rgb = shown.convertToFormat(QImage::Format_ARGB32);
        for (int by = 0; by < small.height(); ++by)
            for (int bx = 0; bx < small.width(); ++bx) {
                int r = 0, g = 0, b = 0;
                for (int y = by * f; y < by * f + f; ++y)
                    for (int x = bx * f; x < bx * f + f; ++x) {
                        const QRgb p = rgb.pixel(x, y);
                        r += qRed(p);
                        g += qGreen(p);
                        b += qBlue(p);
                    }
                const int n = f * f;
                // Adding half the count before dividing rounds to the nearest value: a sum of 100
                // over 64 pixels gives 2, where plain division would give 1.
                ASSERT_EQ(small.pixel(bx, by),
                          qRgb((r + n / 2) / n, (g + n / 2) / n, (b + n / 2) / n))
                    << bx << "," << by;
            }
    }
}

// The shown picture's small image is the mean of each block, at the largest
// of 2, 4 and 8 that keeps it wide enough.
TEST(ThumbnailCache, ShownPictureShrinksToItsBlockMeans)
{
    TempProfile profile;
    const QString path = profile.dataDir() + "/20050603_140000_00.jpg";
    ASSERT_TRUE(writeJpeg(path, halfAndHalf(64, 48)));
    const struct {
        int width, minWidth, factor;
    } rows[] = {{1601, 150, 8}, {1000, 150, 4}, {500, 150, 2}};
    for (const auto &row : rows) {
        SCOPED_TRACE(testing::Message() << row.width << " for " << row.minWidth);
        // Within a block the red values are a base and that base plus 2 in equal numbers, so their
        // mean is the base plus 1. Green does the same down the rows. Blue alternates between 255
        // and 254, and its mean of 254.5 rounds up to 255.
        QImage picture(row.width, 803, QImage::Format_RGB32);
        for (int y = 0; y < picture.height(); ++y)
            for (int x = 0; x < row.width; ++x)
                // Two values per block row and column: the mean is exact.
                picture.setPixel(x, y,
                                 qRgb((x / row.factor) % 200 + (x % 2) * 2,
                                      (y / row.factor) % 200 + (y % 2) * 2, 255 - (x + y) % 2));
        ThumbnailCache cache;
        cache.remember(path, picture, row.minWidth);
        const QImage small =
            loadThumbnail(cache, path, *ThumbnailCache::stampOf(path), row.minWidth);
        // 1601 pixels at a factor of 8 give 200, and 803 rows give 100, with the odd column and
        // the last three rows left out.
        ASSERT_EQ(small.size(), QSize(row.width / row.factor, 803 / row.factor));
        EXPECT_EQ(cache.decodes(), 0);
        for (int y = 0; y < small.height(); ++y)
            for (int x = 0; x < small.width(); ++x)
                ASSERT_EQ(small.pixel(x, y), qRgb(x % 200 + 1, y % 200 + 1, 255)) << x << "," << y;
    }
}
