// Which bytes are a picture: the decoder must refuse every damaged JPEG that
// libjpeg-turbo's own djpeg calls corrupt or cut short, and decode a sound
// one to exactly the pixels of a one-piece decode, in bands or not.
#include "store/imaging.h"

#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <turbojpeg.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <vector>

namespace {

// Smooth sky with fixed noise: arithmetic only, so its JPEG is the same
// bytes wherever the test runs.
QImage noisySky(int w, int h)
{
    QImage img(w, h, QImage::Format_RGB32);
    quint32 seed = 2024;
    for (int y = 0; y < h; ++y) {
        auto *line = reinterpret_cast<QRgb *>(img.scanLine(y));
        for (int x = 0; x < w; ++x) {
            seed = seed * 1664525u + 1013904223u;
            const int n = int(seed >> 27) - 16;
            line[x] = qRgb(std::clamp(60 + x * 120 / w + n, 0, 255),
                           std::clamp(110 + y * 100 / h + n, 0, 255),
                           std::clamp(220 - (x + y) * 40 / (w + h) + n, 0, 255));
        }
    }
    return img;
}

QByteArray encode(const QImage &img, int subsamp, int quality = 90, int flags = 0)
{
    tjhandle tj = tjInitCompress();
    unsigned char *out = nullptr;
    unsigned long size = 0;
    QByteArray jpeg;
    if (tjCompress2(tj, img.constBits(), img.width(), int(img.bytesPerLine()), img.height(),
                    TJPF_BGRX, &out, &size, subsamp, quality, flags) == 0)
        jpeg = QByteArray(reinterpret_cast<const char *>(out), qsizetype(size));
    tjFree(out);
    tjDestroy(tj);
    return jpeg;
}

// TurboJPEG's own decode of the whole picture in one piece.
QImage referenceDecode(const QByteArray &jpeg)
{
    tjhandle tj = tjInitDecompress();
    int w = 0, h = 0, ss = 0, cs = 0;
    const auto *src = reinterpret_cast<const unsigned char *>(jpeg.constData());
    QImage img;
    if (tjDecompressHeader3(tj, src, jpeg.size(), &w, &h, &ss, &cs) == 0) {
        img = QImage(w, h, QImage::Format_RGB32);
        if (tjDecompress2(tj, src, jpeg.size(), img.bits(), w, int(img.bytesPerLine()), h,
                          TJPF_BGRX, 0) != 0)
            img = QImage();
    }
    tjDestroy(tj);
    return img;
}

const QByteArray &goodPicture()
{
    static const QByteArray jpeg = encode(noisySky(320, 240), TJSAMP_420);
    return jpeg;
}

QByteArray flipped(const QByteArray &jpeg, qsizetype bit)
{
    QByteArray out = jpeg;
    out[bit / 8] = char(out[bit / 8] ^ (1 << (bit % 8)));
    return out;
}

// djpeg's verdict: 0 clean, 1 an error, 2 warnings (corrupt data). -1: no
// djpeg here.
int djpegVerdict(const QByteArray &jpeg, QString *said = nullptr)
{
    static const QString djpeg = QStandardPaths::findExecutable(QStringLiteral("djpeg"));
    if (djpeg.isEmpty())
        return -1;
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("in.jpg"));
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly) || f.write(jpeg) != jpeg.size())
        return -1;
    f.close();
    QProcess p;
    p.start(djpeg, {QStringLiteral("-outfile"), QStringLiteral("/dev/null"), path});
    p.waitForFinished(10000);
    if (said)
        *said = QString::fromLocal8Bit(p.readAllStandardError()).trimmed();
    return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : 1;
}

struct Damage {
    const char *name;
    QByteArray (*make)(const QByteArray &good);
};

// Bits of the good picture whose flip djpeg refuses, found once with djpeg
// and checked against it below wherever it is installed. The first ones name
// a table the header never defines, which TurboJPEG's own decoder accepted;
// the others make extraneous bytes or a premature end, which libjpeg only
// warns about.
constexpr qsizetype kCorruptFlips[] = {
    192,  193,  744,  745,  1361, 1385, 1409, 4921,  4925,  4937,
    4941, 4953, 4957, 5274, 6088, 8049, 8789, 26660, 58406, 62143,
};

const Damage kDamages[] = {
    {"cut in half", [](const QByteArray &g) { return g.left(g.size() / 2); }},
    {"cut near the end", [](const QByteArray &g) { return g.left(g.size() - 200); }},
    {"end marker missing", [](const QByteArray &g) { return g.left(g.size() - 2); }},
    {"last byte missing", [](const QByteArray &g) { return g.left(g.size() - 1); }},
    {"tail zero-filled",
     [](const QByteArray &g) {
         QByteArray d = g;
         std::fill(d.begin() + d.size() * 3 / 4, d.end(), '\0');
         return d;
     }},
    {"last 64 bytes zero",
     [](const QByteArray &g) {
         QByteArray d = g;
         std::fill(d.end() - 64, d.end(), '\0');
         return d;
     }},
    {"tail cut and zero-padded to size",
     [](const QByteArray &g) {
         QByteArray d = g.left(g.size() / 3);
         d.append(QByteArray(g.size() - d.size(), '\0'));
         return d;
     }},
    {"extraneous bytes between markers",
     [](const QByteArray &g) {
         // After the JFIF segment, before the quantisation tables.
         QByteArray d = g;
         d.insert(4 + ((uchar(g[4]) << 8) | uchar(g[5])), "\x12\x34", 2);
         return d;
     }},
};

class DamagedPicture : public testing::TestWithParam<Damage> {};

TEST_P(DamagedPicture, IsNoPicture)
{
    const QByteArray damaged = GetParam().make(goodPicture());
    const imaging::Decoded d = imaging::decodePicture(damaged);
    EXPECT_FALSE(d.ok());
    EXPECT_TRUE(d.image.isNull());
    EXPECT_FALSE(imaging::decodeJpeg(damaged));
    // Thumbnails take the same check.
    EXPECT_FALSE(imaging::decodeJpegScaled(damaged, 40));
    QString said;
    const int verdict = djpegVerdict(damaged, &said);
    if (verdict >= 0) {
        EXPECT_NE(verdict, 0) << "djpeg calls it sound";
    }
}

INSTANTIATE_TEST_SUITE_P(Table, DamagedPicture, testing::ValuesIn(kDamages),
                         [](const testing::TestParamInfo<Damage> &info) {
                             std::string n = info.param.name;
                             for (char &c : n)
                                 if (!std::isalnum(static_cast<unsigned char>(c)))
                                     c = '_';
                             return n;
                         });

TEST(PictureCheck, GoodPictureAndTrailingBytesPass)
{
    ASSERT_TRUE(imaging::decodePicture(goodPicture()).ok());
    EXPECT_TRUE(imaging::decodePicture(goodPicture() + QByteArray(100, '\0')).ok());
    if (djpegVerdict(goodPicture()) >= 0) {
        EXPECT_EQ(djpegVerdict(goodPicture()), 0);
    }
}

TEST(PictureCheck, EveryFlipDjpegCallsCorruptIsRefused)
{
    for (const qsizetype bit : kCorruptFlips) {
        SCOPED_TRACE(testing::Message() << "bit " << bit);
        const QByteArray damaged = flipped(goodPicture(), bit);
        const imaging::Decoded d = imaging::decodePicture(damaged);
        EXPECT_FALSE(d.ok());
        const int verdict = djpegVerdict(damaged);
        if (verdict >= 0) {
            EXPECT_NE(verdict, 0);
        }
    }
}

// Wherever djpeg is installed: a sweep of flips through the whole file, and
// the decoder agrees with djpeg on each (a flip in the pixels alone is a
// sound JPEG of another picture).
TEST(PictureCheck, AgreesWithDjpegOnASweepOfFlips)
{
    if (djpegVerdict(goodPicture()) < 0)
        GTEST_SKIP() << "no djpeg (libjpeg-turbo-progs) here";
    const QByteArray &good = goodPicture();
    int refused = 0;
    for (qsizetype bit = 5; bit < good.size() * 8; bit += 1499) {
        SCOPED_TRACE(testing::Message() << "bit " << bit);
        const QByteArray damaged = flipped(good, bit);
        const bool clean = djpegVerdict(damaged) == 0;
        EXPECT_EQ(imaging::decodePicture(damaged).ok(), clean);
        refused += !clean;
    }
    EXPECT_GT(refused, 0);
}

struct BandCase {
    int width, height, subsamp, bands;
    bool progressive = false; // decoded in one piece whatever is asked
    bool restarts = false;    // restart markers, as the banded encoder writes
};

class BandedDecode : public testing::TestWithParam<BandCase> {};

// Bands skip to their rows; their pixels must be those of one piece,
// including the rows next to a band's edge, where the upsampled colour
// depends on the rows above.
TEST_P(BandedDecode, SamePixelsAsOnePiece)
{
    const BandCase c = GetParam();
    const QByteArray jpeg =
        c.restarts ? imaging::encodeJpeg(noisySky(c.width, c.height), {c.subsamp, 92, false, 3})
                   : encode(noisySky(c.width, c.height), c.subsamp, 92,
                            c.progressive ? TJFLAG_PROGRESSIVE : 0);
    if (c.restarts) {
        ASSERT_TRUE(jpeg.contains(QByteArray("\xFF\xDD", 2)));
    }
    ASSERT_FALSE(jpeg.isEmpty());
    const QImage reference = referenceDecode(jpeg);
    ASSERT_FALSE(reference.isNull());
    const imaging::Decoded banded = imaging::decodePicture(jpeg, 0, c.bands);
    ASSERT_TRUE(banded.ok()) << banded.error.toStdString();
    ASSERT_EQ(banded.image.size(), reference.size());
    for (int y = 0; y < reference.height(); ++y)
        ASSERT_EQ(std::memcmp(banded.image.constScanLine(y), reference.constScanLine(y),
                              size_t(reference.width()) * 4),
                  0)
            << "row " << y;
}

INSTANTIATE_TEST_SUITE_P(Table, BandedDecode,
                         testing::Values(BandCase{1000, 1000, TJSAMP_420, 1, false},
                                         BandCase{1000, 1001, TJSAMP_420, 2, false},
                                         BandCase{1157, 907, TJSAMP_420, 3, false},
                                         BandCase{1157, 907, TJSAMP_422, 4, false},
                                         BandCase{1024, 1000, TJSAMP_444, 5, false},
                                         BandCase{1024, 999, TJSAMP_440, 4, false},
                                         BandCase{1003, 1003, TJSAMP_GRAY, 3, false},
                                         BandCase{1200, 900, TJSAMP_420, 7, false},
                                         BandCase{1000, 1000, TJSAMP_420, 4, true},
                                         BandCase{1200, 1000, TJSAMP_420, 4, false, true},
                                         BandCase{1100, 1000, TJSAMP_444, 3, false, true}));

} // namespace
