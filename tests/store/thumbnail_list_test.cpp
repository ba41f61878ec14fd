/*
 * Checks a list of numbered thumbnail slots and a cache of small pictures. The list tests pass
 * plain path and shown arrays through shift, set and view calls, with slot 0 taking the newest
 * picture. The cache tests write real JPEG files into a temporary profile and read the decode
 * counter to tell a cached answer from a new decode. Each lookup passes a stamp taken from the
 * file just before.
 */
#include "store/imaging.h"
#include "store/thumbnail_list.h"
#include "temp_profile.h"
#include "test_pictures.h"
#include "virtual_clock.h"

#include "station/error_log.h"

#include <gtest/gtest.h>

namespace {

// Each path names its own slot, so after a shift it tells where the entry came from.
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

// A shift moves each entry up by one and empties slot 0. The old p9 drops out instead of moving
// on, so slot 10 still holds p10 after either call.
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

// The shift has to come before setThumbnail, which overwrites slot 0. After twelve rounds slot 0
// holds shot12 and slot 9 holds shot3; shot1 and shot2 have dropped off the end.
TEST(ThumbnailList, TenNewestAfterTwelveCaptures)
{
    TempProfile profile;
    VirtualClock clock;
    ErrorLog log(clock, profile.programDir());
    ThumbnailList list;
    clearThumbnailList(list);
    for (int n = 1; n <= 12; ++n) {
        shiftThumbnailList(list);
        ASSERT_TRUE(setThumbnail(list, 0, QStringLiteral("shot%1").arg(n), false, "", log));
    }
    for (int i = 0; i <= 9; ++i) {
        EXPECT_EQ(list.paths[i], QStringLiteral("shot%1").arg(12 - i));
        EXPECT_TRUE(list.shown[i]);
    }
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

    // 11 and -1 lie just outside the accepted slots 0 to 10. Each gives false and a log line that
    // ends in the number.
    EXPECT_FALSE(setThumbnail(list, 11, raw, false, "", log));
    EXPECT_FALSE(setThumbnail(list, -1, raw, false, "", log));
    EXPECT_EQ(profile.logMessages(), QStringList({"A thumbnail number is inaccurate.11",
                                                  "A thumbnail number is inaccurate.-1"}));

    EXPECT_TRUE(setThumbnail(list, 10, raw, false, "", log));
    EXPECT_EQ(list.paths[10], raw);
    EXPECT_TRUE(list.shown[10]);

    // With the flag set, the stored path is the given folder joined to the file name of raw.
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

    const ThumbnailView empty = thumbnailView(list, 3, 3, true);
    EXPECT_EQ(empty.caption, "3/");
    EXPECT_FALSE(empty.showPicture);
    EXPECT_TRUE(empty.logLines.isEmpty());

    const ThumbnailView found = thumbnailView(list, 1, 1, true);
    EXPECT_EQ(found.caption, "1/20050603_140000_00.jpg");
    EXPECT_TRUE(found.showPicture);
    EXPECT_EQ(found.path, list.paths[1]);
    EXPECT_TRUE(found.logLines.isEmpty());

    EXPECT_EQ(thumbnailView(list, 2, 2, true).caption, "2/20050603_141000_00.jpg");

    // The last argument says whether the file exists. Without it the caption loses its slot
    // number, and the full path goes to the log lines only.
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
    // stampOf gives an empty optional for a missing file, so the dereference relies on the file
    // written above.
    const QImage fromShown = loadThumbnail(cache, a, *ThumbnailCache::stampOf(a), 150);
    EXPECT_EQ(cache.decodes(), 0);
    EXPECT_GE(fromShown.width(), 150);
    EXPECT_LT(fromShown.width(), 400);

    // Nothing was remembered for b, so this decodes. A quarter of 800 is 200; an eighth would be
    // 100, below the 150 asked for.
    const QImage first = loadThumbnail(cache, b, *ThumbnailCache::stampOf(b), 150);
    EXPECT_EQ(first.width(), 200);
    loadThumbnail(cache, b, *ThumbnailCache::stampOf(b), 150);
    EXPECT_EQ(cache.decodes(), 1);

    // A replaced file is decoded again; a wider window asks for a new one.
    QImage bright(400, 300, QImage::Format_RGB32);
    bright.fill(Qt::white);
    ASSERT_TRUE(writeJpeg(b, bright));
    // The new stamp makes the old entry useless. Three eighths of 400 is exactly 150, which counts
    // as wide enough.
    EXPECT_EQ(loadThumbnail(cache, b, *ThumbnailCache::stampOf(b), 150).width(), 150);
    EXPECT_EQ(cache.decodes(), 2);
    // The stamp still matches, but the cached 150 pixels are too narrow for 300.
    loadThumbnail(cache, b, *ThumbnailCache::stampOf(b), 300);
    EXPECT_EQ(cache.decodes(), 3);

    EXPECT_FALSE(ThumbnailCache::stampOf(profile.dataDir() + "/none.jpg"));
    cache.keepOnly({b});
    EXPECT_EQ(cache.size(), 1);
}

// The shown picture's small image is the mean of each block, at the largest
// of 2, 4 and 8 that keeps it wide enough.
TEST(ThumbnailCache, ShownPictureShrinksToItsBlockMeans)
{
    TempProfile profile;
    const QString path = profile.dataDir() + "/20050603_140000_00.jpg";
    // The file only supplies a stamp. At 64 by 48 it could not yield the sizes expected below, so
    // they must come from the remembered picture.
    ASSERT_TRUE(writeJpeg(path, halfAndHalf(64, 48)));
    // 1601 / 8 is 200, wide enough. 1000 / 8 is 125, too narrow, so 4 is used and gives 250; 500 /
    // 4 is also 125, so 2 is used.
    const struct {
        int width, minWidth, factor;
    } rows[] = {{1601, 150, 8}, {1000, 150, 4}, {500, 150, 2}};
    for (const auto &row : rows) {
        SCOPED_TRACE(testing::Message() << row.width << " for " << row.minWidth);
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
        ASSERT_EQ(small.size(), QSize(row.width / row.factor, 803 / row.factor));
        EXPECT_EQ(cache.decodes(), 0);
        // Half the pixels of a block are 2 higher in red and green, which puts the mean 1 above
        // the base. Blue is half 254 and half 255, and its mean of 254.5 must round up.
        for (int y = 0; y < small.height(); ++y)
            for (int x = 0; x < small.width(); ++x)
                ASSERT_EQ(small.pixel(x, y), qRgb(x % 200 + 1, y % 200 + 1, 255)) << x << "," << y;
    }
}
