#include "store/imaging.h"

#include <QFile>
#include <QFileInfo>
#include <QFont>
#include <QFontMetrics>
#include <QPainter>

#include <libexif/exif-data.h>
#include <turbojpeg.h>

#include <cmath>
#ifdef __SSE2__
#include <emmintrin.h>
#endif
#include <cstdlib>
#include <cstring>
#include <utility>

namespace imaging {
namespace {

// QImage::Format_RGB32 is a native-endian 0xffRRGGBB word per pixel.
#if Q_BYTE_ORDER == Q_LITTLE_ENDIAN
constexpr int kPixelFormat = TJPF_BGRX;
#else
constexpr int kPixelFormat = TJPF_XRGB;
#endif

class TjHandle {
public:
    explicit TjHandle(tjhandle h) : h_(h) {}
    ~TjHandle()
    {
        if (h_)
            tjDestroy(h_);
    }
    TjHandle(const TjHandle &) = delete;
    TjHandle &operator=(const TjHandle &) = delete;
    tjhandle get() const { return h_; }
    explicit operator bool() const { return h_ != nullptr; }

private:
    tjhandle h_;
};

std::optional<QByteArray> readFile(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    QByteArray data = file.readAll();
    if (file.error() != QFileDevice::NoError)
        return std::nullopt;
    return data;
}

// libjpeg's inverted (Adobe) CMYK to RGB, in place: both are four bytes a
// pixel, so the CMYK decode goes straight into the picture's buffer.
void cmykToRgb32(QImage &image)
{
    for (int y = 0; y < image.height(); ++y) {
        auto *p = image.scanLine(y);
        auto *px = reinterpret_cast<quint32 *>(p);
        for (int x = 0; x < image.width(); ++x, p += 4) {
            const unsigned k = p[3];
            const unsigned r = (p[0] * k + 127) / 255;
            const unsigned g = (p[1] * k + 127) / 255;
            const unsigned b = (p[2] * k + 127) / 255;
            px[x] = 0xff000000u | (r << 16) | (g << 8) | b;
        }
    }
}

QString tjMessage(tjhandle tj)
{
    return QString::fromLatin1(tjGetErrorStr2(tj)).trimmed();
}

} // namespace

Decoded decodePicture(const QByteArray &jpeg, int minWidth)
{
    Decoded out;
    auto *src = reinterpret_cast<const unsigned char *>(jpeg.constData());
    const auto srcSize = static_cast<unsigned long>(jpeg.size());
    if (jpeg.size() < 4 || src[0] != 0xFF || src[1] != 0xD8) {
        out.error = QStringLiteral("not a JPEG");
        return out;
    }
    TjHandle tj(tjInitDecompress());
    if (!tj) {
        out.error = QStringLiteral("decoder unavailable");
        return out;
    }
    int width = 0, height = 0, subsamp = 0, colorspace = 0;
    if (tjDecompressHeader3(tj.get(), src, srcSize, &width, &height, &subsamp, &colorspace) != 0 ||
        width <= 0 || height <= 0) {
        out.error = QStringLiteral("not a JPEG");
        return out;
    }
    // The header is read before anything is allocated: a few hundred bytes
    // can declare a picture of gigabytes.
    if (qint64(width) * height > kMaxPixels) {
        out.error = QStringLiteral("too large (%1x%2)").arg(width).arg(height);
        return out;
    }

    int outW = width, outH = height;
    if (minWidth > 0 && minWidth < width) {
        // Factors come largest first; keep the last one that is still wide enough.
        int count = 0;
        const tjscalingfactor *factors = tjGetScalingFactors(&count);
        for (int i = 0; factors && i < count; ++i) {
            const int w = TJSCALED(width, factors[i]);
            if (w >= minWidth && w < outW) {
                outW = w;
                outH = TJSCALED(height, factors[i]);
            }
        }
    }

    QImage image(outW, outH, QImage::Format_RGB32);
    if (image.isNull()) {
        out.error = QStringLiteral("out of memory");
        return out;
    }
    const bool cmyk = colorspace == TJCS_CMYK || colorspace == TJCS_YCCK;
    // Thumbnails are only looked at small: the fast inverse DCT is plenty.
    // A warning (a truncated tail, corrupt data) fails the decode: half a
    // picture is no picture.
    const int flags = ((outW < width) ? TJFLAG_FASTDCT : 0) | TJFLAG_STOPONWARNING;
    if (tjDecompress2(tj.get(), src, srcSize, image.bits(), outW,
                      static_cast<int>(image.bytesPerLine()), outH, cmyk ? TJPF_CMYK : kPixelFormat,
                      flags) != 0) {
        out.error = QStringLiteral("broken JPEG: ") + tjMessage(tj.get());
        return out;
    }
    if (cmyk)
        cmykToRgb32(image);
    out.image = std::move(image);
    return out;
}

namespace {

std::optional<QImage> decode(const QByteArray &jpeg, int minWidth)
{
    Decoded d = decodePicture(jpeg, minWidth);
    if (!d.ok())
        return std::nullopt;
    return std::move(d.image);
}

void putRational(unsigned char *at, ExifByteOrder order, ExifLong num, ExifLong den)
{
    exif_set_rational(at, order, ExifRational{num, den});
}

// Adds an entry with room for `components` values of `format`; the caller
// fills entry->data. The content keeps its own reference.
ExifEntry *addEntry(ExifData *exif, ExifIfd ifd, ExifTag tag, ExifFormat format,
                    unsigned long components)
{
    ExifMem *mem = exif_mem_new_default();
    if (!mem)
        return nullptr;
    ExifEntry *entry = exif_entry_new_mem(mem);
    const size_t size = exif_format_get_size(format) * components;
    void *buf = entry ? exif_mem_alloc(mem, static_cast<ExifLong>(size)) : nullptr;
    if (!entry || !buf) {
        if (entry)
            exif_entry_unref(entry);
        exif_mem_unref(mem);
        return nullptr;
    }
    std::memset(buf, 0, size);
    entry->data = static_cast<unsigned char *>(buf);
    entry->size = static_cast<unsigned int>(size);
    entry->tag = tag;
    entry->components = components;
    entry->format = format;
    exif_content_add_entry(exif->ifd[ifd], entry);
    exif_mem_unref(mem);
    exif_entry_unref(entry);
    return entry;
}

bool addAscii(ExifData *exif, ExifIfd ifd, ExifTag tag, const QByteArray &text)
{
    // ASCII entries carry their terminating NUL.
    ExifEntry *e =
        addEntry(exif, ifd, tag, EXIF_FORMAT_ASCII, static_cast<unsigned long>(text.size()) + 1);
    if (!e)
        return false;
    std::memcpy(e->data, text.constData(), static_cast<size_t>(text.size()));
    return true;
}

bool addDegrees(ExifData *exif, ExifTag tag, double value)
{
    ExifEntry *e = addEntry(exif, EXIF_IFD_GPS, tag, EXIF_FORMAT_RATIONAL, 3);
    if (!e)
        return false;
    const ExifByteOrder order = exif_data_get_byte_order(exif);
    const double a = std::fabs(value);
    const auto deg = static_cast<ExifLong>(std::floor(a));
    const double minutes = (a - deg) * 60.0;
    const auto min = static_cast<ExifLong>(std::floor(minutes));
    // Seconds to 1/1000: about 3 cm on the ground.
    auto milli = static_cast<ExifLong>(std::llround((minutes - min) * 60.0 * 1000.0));
    putRational(e->data, order, deg, 1);
    putRational(e->data + 8, order, min, 1);
    putRational(e->data + 16, order, milli, 1000);
    return true;
}

} // namespace

std::optional<QImage> decodeJpeg(const QByteArray &jpeg)
{
    return decode(jpeg, 0);
}

std::optional<QImage> decodeJpegFile(const QString &path)
{
    const std::optional<QByteArray> data = readFile(path);
    if (!data)
        return std::nullopt;
    return decode(*data, 0);
}

std::optional<QImage> decodeJpegScaled(const QByteArray &jpeg, int minWidth)
{
    return decode(jpeg, minWidth);
}

std::optional<QImage> decodeJpegFileScaled(const QString &path, int minWidth)
{
    const std::optional<QByteArray> data = readFile(path);
    if (!data)
        return std::nullopt;
    return decode(*data, minWidth);
}

bool flipLeftRight(QImage &picture)
{
    if (picture.isNull())
        return false;
    if (picture.depth() != 32)
        picture.convertTo(QImage::Format_RGB32);
    const int w = picture.width();
    const int h = picture.height();
    for (int y = 0; y < h; ++y) {
        auto *l = reinterpret_cast<quint32 *>(picture.scanLine(y));
        quint32 *r = l + w;
#ifdef __SSE2__
        // Four pixels from each end at a time, reversed within the register.
        while (r - l >= 8) {
            r -= 4;
            const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i *>(l));
            const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i *>(r));
            _mm_storeu_si128(reinterpret_cast<__m128i *>(l), _mm_shuffle_epi32(b, 0x1B));
            _mm_storeu_si128(reinterpret_cast<__m128i *>(r), _mm_shuffle_epi32(a, 0x1B));
            l += 4;
        }
#endif
        while (l < --r)
            std::swap(*l++, *r);
    }
    return true;
}

bool drawText(QImage &picture, const QString &text, int x, int y)
{
    if (picture.isNull())
        return false;
    QPainter painter(&picture);
    if (!painter.isActive())
        return false;
    // The two stamp lines sit 15 pixels apart, so the size is fixed at 12 px
    // whatever the picture's width; bold keeps it readable inside its outline.
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setStyleHint(QFont::SansSerif);
    font.setPixelSize(12);
    font.setBold(true);
    painter.setFont(font);
    const QPoint baseline(x, y + QFontMetrics(font).ascent());
    // A one-pixel dark ring drawn from the glyph cache, then the white text:
    // far cheaper than stroking an outline path, and as legible.
    painter.setPen(QColor(0, 0, 0));
    for (int dx = -1; dx <= 1; ++dx)
        for (int dy = -1; dy <= 1; ++dy)
            if (dx || dy)
                painter.drawText(baseline + QPoint(dx, dy), text);
    painter.setPen(Qt::white);
    painter.drawText(baseline, text);
    return true;
}

JpegSaveFormat jpegSaveFormat(int jpegTyp, int compressionFactor)
{
    JpegSaveFormat format;
    // 98 "Jpeg(EXIF)" is the camera-like file: 4:2:0 with EXIF. 10
    // "Jpeg(4.4.4)" and any other code keep full colour resolution.
    if (jpegTyp == 98) {
        format.subsamp = TJSAMP_420;
        format.exif = true;
    } else {
        format.subsamp = TJSAMP_444;
    }
    // The factor counts compression, not quality: the dialog offers 2, 24
    // and 56 (best, normal, small), which become JPEG quality 98, 90 and 75;
    // a hand-edited factor falls into the nearest of those bands.
    if (compressionFactor < 10)
        format.quality = 98;
    else if (compressionFactor < 50)
        format.quality = 90;
    else
        format.quality = 75;
    return format;
}

QByteArray buildExifPayload(const ExifFields &fields, int width, int height)
{
    ExifData *exif = exif_data_new();
    if (!exif)
        return {};
    exif_data_set_byte_order(exif, EXIF_BYTE_ORDER_INTEL);
    exif_data_set_data_type(exif, EXIF_DATA_TYPE_COMPRESSED);
    const ExifByteOrder order = EXIF_BYTE_ORDER_INTEL;

    bool ok = true;
    if (ExifEntry *e =
            addEntry(exif, EXIF_IFD_EXIF, EXIF_TAG_EXIF_VERSION, EXIF_FORMAT_UNDEFINED, 4))
        std::memcpy(e->data, "0230", 4);
    else
        ok = false;
    if (ExifEntry *e =
            addEntry(exif, EXIF_IFD_EXIF, EXIF_TAG_PIXEL_X_DIMENSION, EXIF_FORMAT_LONG, 1))
        exif_set_long(e->data, order, static_cast<ExifLong>(width));
    else
        ok = false;
    if (ExifEntry *e =
            addEntry(exif, EXIF_IFD_EXIF, EXIF_TAG_PIXEL_Y_DIMENSION, EXIF_FORMAT_LONG, 1))
        exif_set_long(e->data, order, static_cast<ExifLong>(height));
    else
        ok = false;

    if (!fields.dateTime.isEmpty()) {
        const QByteArray dt = fields.dateTime.toLatin1();
        ok = ok && addAscii(exif, EXIF_IFD_0, EXIF_TAG_DATE_TIME, dt);
        ok = ok && addAscii(exif, EXIF_IFD_EXIF, EXIF_TAG_DATE_TIME_ORIGINAL, dt);
        ok = ok && addAscii(exif, EXIF_IFD_EXIF, EXIF_TAG_DATE_TIME_DIGITIZED, dt);
    }

    const bool position = fields.hasPosition && std::isfinite(fields.latitude) &&
                          std::isfinite(fields.longitude) && std::fabs(fields.latitude) <= 90.0 &&
                          std::fabs(fields.longitude) <= 180.0;
    if (ok && position) {
        if (ExifEntry *e =
                addEntry(exif, EXIF_IFD_GPS, static_cast<ExifTag>(EXIF_TAG_GPS_VERSION_ID),
                         EXIF_FORMAT_BYTE, 4)) {
            const unsigned char version[4] = {2, 2, 0, 0};
            std::memcpy(e->data, version, 4);
        } else {
            ok = false;
        }
        ok = ok && addAscii(exif, EXIF_IFD_GPS, static_cast<ExifTag>(EXIF_TAG_GPS_LATITUDE_REF),
                            fields.latitude < 0 ? "S" : "N");
        ok = ok && addDegrees(exif, static_cast<ExifTag>(EXIF_TAG_GPS_LATITUDE), fields.latitude);
        ok = ok && addAscii(exif, EXIF_IFD_GPS, static_cast<ExifTag>(EXIF_TAG_GPS_LONGITUDE_REF),
                            fields.longitude < 0 ? "W" : "E");
        ok = ok && addDegrees(exif, static_cast<ExifTag>(EXIF_TAG_GPS_LONGITUDE), fields.longitude);
    }

    QByteArray payload;
    if (ok) {
        unsigned char *buf = nullptr;
        unsigned int size = 0;
        exif_data_save_data(exif, &buf, &size);
        if (buf) {
            payload = QByteArray(reinterpret_cast<const char *>(buf), static_cast<qsizetype>(size));
            std::free(buf);
        }
    }
    exif_data_unref(exif);
    return payload;
}

namespace {

// TurboJPEG's output buffer, sized for the worst case up front so the
// encoder never grows and copies it.
struct TjBuffer {
    unsigned char *data = nullptr;
    unsigned long size = 0;
    TjBuffer() = default;
    TjBuffer(const TjBuffer &) = delete;
    TjBuffer &operator=(const TjBuffer &) = delete;
    ~TjBuffer()
    {
        if (data)
            tjFree(data);
    }
};

bool compress(const QImage &picture, const JpegSaveFormat &format, TjBuffer &out)
{
    if (picture.isNull())
        return false;
    const QImage *src = &picture;
    QImage converted;
    if (picture.format() != QImage::Format_RGB32 && picture.format() != QImage::Format_ARGB32) {
        converted = picture.convertToFormat(QImage::Format_RGB32);
        src = &converted;
    }
    TjHandle tj(tjInitCompress());
    if (!tj)
        return false;
    const unsigned long bound = tjBufSize(src->width(), src->height(), format.subsamp);
    if (bound == static_cast<unsigned long>(-1))
        return false;
    out.data = tjAlloc(static_cast<int>(bound));
    if (!out.data)
        return false;
    out.size = bound;
    return tjCompress2(tj.get(), src->constBits(), src->width(),
                       static_cast<int>(src->bytesPerLine()), src->height(), kPixelFormat,
                       &out.data, &out.size, format.subsamp, format.quality, TJFLAG_NOREALLOC) == 0;
}

// Where the APP1 segment goes: after SOI and a leading APP0 (JFIF), if any.
// A segment length counts itself (2 bytes) but not its marker.
qsizetype app1Offset(const unsigned char *jpeg, qsizetype size)
{
    if (size < 4 || jpeg[0] != 0xFF || jpeg[1] != 0xD8)
        return -1;
    if (jpeg[2] == 0xFF && jpeg[3] == 0xE0 && size >= 6) {
        const qsizetype len = (jpeg[4] << 8) | jpeg[5];
        if (4 + len <= size)
            return 4 + len;
    }
    return 2;
}

QByteArray app1Segment(const QByteArray &payload)
{
    const qsizetype len = payload.size() + 2;
    if (payload.isEmpty() || len > 0xFFFF)
        return {};
    QByteArray seg;
    seg.reserve(len + 2);
    seg.append(char(0xFF)).append(char(0xE1)).append(char(len >> 8)).append(char(len & 0xFF));
    seg.append(payload);
    return seg;
}

// The encoded picture as pieces to be written one after the other.
struct Encoded {
    TjBuffer jpeg;
    qsizetype splitAt = 0; // the APP1 segment goes here
    QByteArray app1;       // empty: none
};

bool encode(const QImage &picture, const JpegSaveFormat &format, const ExifFields &exif,
            Encoded &out)
{
    if (!compress(picture, format, out.jpeg))
        return false;
    const auto size = static_cast<qsizetype>(out.jpeg.size);
    if (!format.exif) {
        out.splitAt = size;
        return true;
    }
    out.splitAt = app1Offset(out.jpeg.data, size);
    out.app1 = app1Segment(buildExifPayload(exif, picture.width(), picture.height()));
    return out.splitAt >= 0 && !out.app1.isEmpty();
}

} // namespace

QByteArray encodeJpeg(const QImage &picture, const JpegSaveFormat &format, const ExifFields &exif)
{
    Encoded e;
    if (!encode(picture, format, exif, e))
        return {};
    const auto *data = reinterpret_cast<const char *>(e.jpeg.data);
    const auto size = static_cast<qsizetype>(e.jpeg.size);
    QByteArray out;
    out.reserve(size + e.app1.size());
    out.append(data, e.splitAt).append(e.app1).append(data + e.splitAt, size - e.splitAt);
    return out;
}

trusted_write::Outcome saveJpeg(const QImage &picture, const QString &path,
                                const JpegSaveFormat &format, const ExifFields &exif, bool durable)
{
    Encoded e;
    if (!encode(picture, format, exif, e))
        return {QStringLiteral("JPEG encoder failed")};
    const QByteArrayView all(reinterpret_cast<const char *>(e.jpeg.data),
                             static_cast<qsizetype>(e.jpeg.size));
    return trusted_write::writeFile(
        path, {all.first(e.splitAt), QByteArrayView(e.app1), all.sliced(e.splitAt)},
        durable ? trusted_write::Durability::Synced : trusted_write::Durability::Cached);
}

} // namespace imaging
