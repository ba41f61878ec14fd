#include "store/imaging.h"

#include <QFile>
#include <QFont>
#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>
#include <QSaveFile>

#include <libexif/exif-data.h>
#include <turbojpeg.h>

#include <cmath>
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

// scaleNum/scaleDenom of 1/1 decodes the whole picture.
std::optional<QImage> decode(const QByteArray &jpeg, int minWidth)
{
    if (jpeg.isEmpty())
        return std::nullopt;
    TjHandle tj(tjInitDecompress());
    if (!tj)
        return std::nullopt;
    auto *src = reinterpret_cast<const unsigned char *>(jpeg.constData());
    const auto srcSize = static_cast<unsigned long>(jpeg.size());
    int width = 0, height = 0, subsamp = 0, colorspace = 0;
    if (tjDecompressHeader3(tj.get(), src, srcSize, &width, &height, &subsamp, &colorspace) != 0)
        return std::nullopt;
    if (width <= 0 || height <= 0)
        return std::nullopt;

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
    if (image.isNull())
        return std::nullopt;
    // Thumbnails are only looked at small: the fast inverse DCT is plenty.
    const int flags = (outW < width) ? TJFLAG_FASTDCT : 0;
    if (tjDecompress2(tj.get(), src, srcSize, image.bits(), outW,
                      static_cast<int>(image.bytesPerLine()), outH, kPixelFormat, flags)
        != 0) {
        // A warning (a truncated tail, say) still leaves a usable picture;
        // only a real error fails the load.
        if (tjGetErrorCode(tj.get()) != TJERR_WARNING)
            return std::nullopt;
    }
    return image;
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
    ExifEntry *e = addEntry(exif, ifd, tag, EXIF_FORMAT_ASCII,
                            static_cast<unsigned long>(text.size()) + 1);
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

std::optional<QImage> decodeJpeg(const QByteArray &jpeg) { return decode(jpeg, 0); }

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
        auto *row = reinterpret_cast<quint32 *>(picture.scanLine(y));
        quint32 *l = row;
        quint32 *r = row + w - 1;
        while (l < r)
            std::swap(*l++, *r--);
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
    // whatever the picture's width; bold keeps it readable through the outline.
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setStyleHint(QFont::SansSerif);
    font.setPixelSize(12);
    font.setBold(true);
    const QFontMetricsF metrics(font);
    QPainterPath path;
    path.addText(QPointF(x, y + metrics.ascent()), font, text);
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.strokePath(path, QPen(QColor(0, 0, 0, 200), 2.5, Qt::SolidLine, Qt::RoundCap,
                                  Qt::RoundJoin));
    painter.fillPath(path, Qt::white);
    return true;
}

JpegSaveSpec jpegSaveSpec(int jpegTyp, int compressionFactor)
{
    JpegSaveSpec spec;
    // 98 "Jpeg(EXIF)" is the camera-like file: 4:2:0 with EXIF. 10
    // "Jpeg(4.4.4)" and any other code keep full colour resolution.
    if (jpegTyp == 98) {
        spec.subsamp = TJSAMP_420;
        spec.exif = true;
    } else {
        spec.subsamp = TJSAMP_444;
    }
    // The factor counts compression, not quality: the dialog offers 2, 24
    // and 56 (best, normal, small), which become JPEG quality 98, 90 and 75;
    // a hand-edited factor falls into the nearest of those bands.
    if (compressionFactor < 10)
        spec.quality = 98;
    else if (compressionFactor < 50)
        spec.quality = 90;
    else
        spec.quality = 75;
    return spec;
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
    if (ExifEntry *e = addEntry(exif, EXIF_IFD_EXIF, EXIF_TAG_EXIF_VERSION, EXIF_FORMAT_UNDEFINED, 4))
        std::memcpy(e->data, "0230", 4);
    else
        ok = false;
    if (ExifEntry *e = addEntry(exif, EXIF_IFD_EXIF, EXIF_TAG_PIXEL_X_DIMENSION, EXIF_FORMAT_LONG, 1))
        exif_set_long(e->data, order, static_cast<ExifLong>(width));
    else
        ok = false;
    if (ExifEntry *e = addEntry(exif, EXIF_IFD_EXIF, EXIF_TAG_PIXEL_Y_DIMENSION, EXIF_FORMAT_LONG, 1))
        exif_set_long(e->data, order, static_cast<ExifLong>(height));
    else
        ok = false;

    if (!fields.dateTime.isEmpty()) {
        const QByteArray dt = fields.dateTime.toLatin1();
        ok = ok && addAscii(exif, EXIF_IFD_0, EXIF_TAG_DATE_TIME, dt);
        ok = ok && addAscii(exif, EXIF_IFD_EXIF, EXIF_TAG_DATE_TIME_ORIGINAL, dt);
        ok = ok && addAscii(exif, EXIF_IFD_EXIF, EXIF_TAG_DATE_TIME_DIGITIZED, dt);
    }

    const bool position = fields.hasPosition && std::isfinite(fields.latitude)
                          && std::isfinite(fields.longitude) && std::fabs(fields.latitude) <= 90.0
                          && std::fabs(fields.longitude) <= 180.0;
    if (ok && position) {
        if (ExifEntry *e = addEntry(exif, EXIF_IFD_GPS,
                                    static_cast<ExifTag>(EXIF_TAG_GPS_VERSION_ID),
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

QByteArray spliceApp1(const QByteArray &jpeg, const QByteArray &app1Payload)
{
    // A segment length counts itself (2 bytes) but not the marker.
    if (jpeg.size() < 2 || static_cast<unsigned char>(jpeg[0]) != 0xFF
        || static_cast<unsigned char>(jpeg[1]) != 0xD8 || app1Payload.size() + 2 > 0xFFFF)
        return {};
    qsizetype at = 2;
    if (jpeg.size() >= 6 && static_cast<unsigned char>(jpeg[2]) == 0xFF
        && static_cast<unsigned char>(jpeg[3]) == 0xE0) {
        const int len = (static_cast<unsigned char>(jpeg[4]) << 8) | static_cast<unsigned char>(jpeg[5]);
        if (at + 2 + len <= jpeg.size())
            at += 2 + len;
    }
    const int segLen = static_cast<int>(app1Payload.size()) + 2;
    QByteArray out;
    out.reserve(jpeg.size() + segLen + 2);
    out.append(jpeg.constData(), at);
    out.append(char(0xFF));
    out.append(char(0xE1));
    out.append(char((segLen >> 8) & 0xFF));
    out.append(char(segLen & 0xFF));
    out.append(app1Payload);
    out.append(jpeg.constData() + at, jpeg.size() - at);
    return out;
}

QByteArray encodeJpeg(const QImage &picture, const JpegSaveSpec &spec, const ExifFields &exif)
{
    if (picture.isNull())
        return {};
    const QImage *src = &picture;
    QImage converted;
    if (picture.format() != QImage::Format_RGB32 && picture.format() != QImage::Format_ARGB32) {
        converted = picture.convertToFormat(QImage::Format_RGB32);
        src = &converted;
    }
    TjHandle tj(tjInitCompress());
    if (!tj)
        return {};
    unsigned char *out = nullptr;
    unsigned long outSize = 0;
    const int rc = tjCompress2(tj.get(), src->constBits(), src->width(),
                               static_cast<int>(src->bytesPerLine()), src->height(), kPixelFormat,
                               &out, &outSize, spec.subsamp, spec.quality, 0);
    QByteArray jpeg;
    if (rc == 0 && out)
        jpeg = QByteArray(reinterpret_cast<const char *>(out), static_cast<qsizetype>(outSize));
    if (out)
        tjFree(out);
    if (jpeg.isEmpty() || !spec.exif)
        return jpeg;
    const QByteArray payload = buildExifPayload(exif, src->width(), src->height());
    if (payload.isEmpty())
        return {};
    return spliceApp1(jpeg, payload);
}

bool saveJpeg(const QImage &picture, const QString &path, const JpegSaveSpec &spec,
              const ExifFields &exif)
{
    const QByteArray jpeg = encodeJpeg(picture, spec, exif);
    if (jpeg.isEmpty())
        return false;
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    if (file.write(jpeg) != jpeg.size()) {
        file.cancelWriting();
        return false;
    }
    return file.commit();
}

} // namespace imaging
