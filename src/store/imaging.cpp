#include "store/imaging.h"

#include <QFile>
#include <QFileInfo>
#include <QFont>
#include <QFontMetrics>
#include <QPainter>
#include <QThread>

#include <libexif/exif-data.h>
#include <turbojpeg.h>

#include <cmath>
#ifdef __SSE2__
#include <emmintrin.h>
#endif
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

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

// Runs work(first, last) over [0, count) in `parts` ranges, all but the
// first on threads of their own; a range gets no thread when none can be
// had and is done here. The ranges share nothing but what work reads.
template <typename Work> void inParts(int count, int parts, const Work &work)
{
    if (count <= 0)
        return;
    const int step = (count + std::clamp(parts, 1, count) - 1) / std::clamp(parts, 1, count);
    std::vector<std::thread> threads;
    int next = step;
    try {
        for (; next < count; next += step)
            threads.emplace_back(
                [&work, next, step, count] { work(next, std::min(count, next + step)); });
    } catch (const std::system_error &) {
    }
    for (int first = next; first < count; first += step)
        work(first, std::min(count, first + step));
    work(0, std::min(count, step));
    for (std::thread &t : threads)
        t.join();
}

// Camera-sized pictures (a megapixel and more) are worked on in bands, one
// per processor up to four.
int partsFor(const QImage &picture)
{
    if (qint64(picture.width()) * picture.height() < 1'000'000)
        return 1;
    return std::clamp(QThread::idealThreadCount(), 1, 4);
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
    uchar *bits = picture.bits(); // detached here, once, not in the threads
    const qsizetype pitch = picture.bytesPerLine();
    inParts(picture.height(), partsFor(picture), [&](int first, int last) {
        for (int y = first; y < last; ++y) {
            auto *l = reinterpret_cast<quint32 *>(bits + y * pitch);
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
    });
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

JpegSaveFormat jpegSaveFormat(JpegType jpegTyp, int compressionFactor)
{
    JpegSaveFormat format;
    // "Jpeg(EXIF)" is the camera-like file: 4:2:0 with EXIF. "Jpeg(4.4.4)"
    // and any other code keep full colour resolution.
    if (jpegTyp == JpegType::Exif) {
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

bool compressRows(const unsigned char *bits, int width, int pitch, int height,
                  const JpegSaveFormat &format, TjBuffer &out)
{
    TjHandle tj(tjInitCompress());
    if (!tj)
        return false;
    const unsigned long bound = tjBufSize(width, height, format.subsamp);
    if (bound == static_cast<unsigned long>(-1))
        return false;
    out.data = tjAlloc(static_cast<int>(bound));
    if (!out.data)
        return false;
    out.size = bound;
    return tjCompress2(tj.get(), bits, width, pitch, height, kPixelFormat, &out.data, &out.size,
                       format.subsamp, format.quality, TJFLAG_NOREALLOC) == 0;
}

// Where the parts of a JPEG stream lie. Only what TurboJPEG writes by
// default is taken: one Huffman-coded baseline scan without restart markers.
struct JpegLayout {
    qsizetype heightField = -1; // the frame header's number of lines
    qsizetype scan = -1;        // the scan header's marker
    qsizetype entropy = -1;     // the entropy-coded data, up to EOI
};

std::optional<JpegLayout> layoutOf(const unsigned char *p, qsizetype size)
{
    if (size < 6 || p[0] != 0xFF || p[1] != 0xD8 || p[size - 2] != 0xFF || p[size - 1] != 0xD9)
        return std::nullopt;
    JpegLayout layout;
    for (qsizetype at = 2; at + 4 <= size;) {
        const unsigned char marker = p[at + 1];
        const qsizetype length = (p[at + 2] << 8) | p[at + 3];
        if (p[at] != 0xFF || length < 2 || at + 2 + length > size)
            return std::nullopt;
        if (marker == 0xC0 || marker == 0xC1) {
            if (length < 8)
                return std::nullopt;
            layout.heightField = at + 5;
        } else if (marker == 0xDD || (marker >= 0xC2 && marker <= 0xCF && marker != 0xC4)) {
            return std::nullopt; // restart markers already, progressive or arithmetic
        } else if (marker == 0xDA) {
            layout.scan = at;
            layout.entropy = at + 2 + length;
            if (layout.heightField < 0 || layout.entropy > size - 2)
                return std::nullopt;
            return layout;
        }
        at += 2 + length;
    }
    return std::nullopt;
}

// A large picture is encoded in bands of whole MCU rows, one thread each,
// and the bands are joined into one baseline JPEG with restart markers:
// each band's entropy-coded data starts with fresh DC predictions and ends
// on a byte boundary, which is exactly a restart interval. The coefficients
// are those of a single encode, so the picture decodes the same. False when
// the bands cannot be joined (the caller then encodes in one piece).
bool compressBanded(const QImage &src, const JpegSaveFormat &format, int bands, TjBuffer &out)
{
    const int width = src.width(), height = src.height();
    const int mcuW = tjMCUWidth[format.subsamp], mcuH = tjMCUHeight[format.subsamp];
    const int bandRows = ((height + bands - 1) / bands + mcuH - 1) / mcuH * mcuH;
    const long interval = long((width + mcuW - 1) / mcuW) * (bandRows / mcuH);
    if (interval > 0xFFFF)
        return false;
    const int count = (height + bandRows - 1) / bandRows;
    if (count < 2)
        return false;
    const int pitch = static_cast<int>(src.bytesPerLine());
    std::vector<TjBuffer> parts(static_cast<size_t>(count));
    std::vector<char> encoded(static_cast<size_t>(count), 0);
    auto encodeBand = [&](int i) {
        const int top = i * bandRows;
        encoded[size_t(i)] =
            compressRows(src.constBits() + qsizetype(top) * pitch, width, pitch,
                         std::min(height, top + bandRows) - top, format, parts[size_t(i)]);
    };
    inParts(count, count, [&](int first, int last) {
        for (int i = first; i < last; ++i)
            encodeBand(i);
    });

    std::vector<JpegLayout> layouts;
    qsizetype total = 0;
    for (int i = 0; i < count; ++i) {
        const TjBuffer &part = parts[size_t(i)];
        const std::optional<JpegLayout> layout =
            encoded[size_t(i)] ? layoutOf(part.data, qsizetype(part.size)) : std::nullopt;
        if (!layout)
            return false;
        // Every band must carry the same tables as the first.
        const JpegLayout &first = i ? layouts.front() : *layout;
        const unsigned char *a = parts.front().data, *b = part.data;
        if (layout->heightField != first.heightField || layout->entropy != first.entropy ||
            std::memcmp(a, b, size_t(first.heightField)) != 0 ||
            std::memcmp(a + first.heightField + 2, b + first.heightField + 2,
                        size_t(first.entropy - first.heightField - 2)) != 0)
            return false;
        layouts.push_back(*layout);
        total += qsizetype(part.size) - layout->entropy - 2 + 2; // data and its marker
    }
    const JpegLayout &head = layouts.front();
    total += head.entropy + 6; // headers and the restart interval's segment

    TjBuffer joined;
    joined.data = tjAlloc(static_cast<int>(total));
    if (!joined.data)
        return false;
    unsigned char *at = joined.data;
    auto put = [&at](const void *from, qsizetype n) {
        std::memcpy(at, from, size_t(n));
        at += n;
    };
    const unsigned char *first = parts.front().data;
    put(first, head.scan);
    joined.data[head.heightField] = static_cast<unsigned char>(height >> 8);
    joined.data[head.heightField + 1] = static_cast<unsigned char>(height & 0xFF);
    const unsigned char restartInterval[6] = {0xFF,
                                              0xDD,
                                              0x00,
                                              0x04,
                                              static_cast<unsigned char>(interval >> 8),
                                              static_cast<unsigned char>(interval & 0xFF)};
    put(restartInterval, 6);
    put(first + head.scan, qsizetype(parts.front().size) - 2 - head.scan);
    for (int i = 1; i < count; ++i) {
        const unsigned char restart[2] = {0xFF, static_cast<unsigned char>(0xD0 + (i - 1) % 8)};
        put(restart, 2);
        const TjBuffer &part = parts[size_t(i)];
        const JpegLayout &l = layouts[size_t(i)];
        put(part.data + l.entropy, qsizetype(part.size) - 2 - l.entropy);
    }
    const unsigned char end[2] = {0xFF, 0xD9};
    put(end, 2);
    out.data = std::exchange(joined.data, nullptr);
    out.size = static_cast<unsigned long>(at - out.data);
    return true;
}

int bandsFor(const QImage &picture, const JpegSaveFormat &format)
{
    return format.bands > 0 ? format.bands : partsFor(picture);
}

bool compress(const QImage &picture, const JpegSaveFormat &format, TjBuffer &out)
{
    if (picture.isNull() || format.subsamp < 0 || format.subsamp >= TJ_NUMSAMP)
        return false;
    const QImage *src = &picture;
    QImage converted;
    if (picture.format() != QImage::Format_RGB32 && picture.format() != QImage::Format_ARGB32) {
        converted = picture.convertToFormat(QImage::Format_RGB32);
        src = &converted;
    }
    const int bands = bandsFor(*src, format);
    if (bands > 1 && compressBanded(*src, format, bands, out))
        return true;
    return compressRows(src->constBits(), src->width(), static_cast<int>(src->bytesPerLine()),
                        src->height(), format, out);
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
