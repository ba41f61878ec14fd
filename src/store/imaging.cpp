#include "store/imaging.h"

#include "station/process_policy.h"
#include <QFile>
#include <QFileInfo>
#include <QFont>
#include <QFontMetrics>
#include <QPainter>

#include <libexif/exif-data.h>
#include <turbojpeg.h>

#include <cstdio> // before jpeglib.h, which needs FILE
#include <jpeglib.h>
#include <sys/mman.h>

#include <cmath>
#ifdef __SSE2__
#include <emmintrin.h>
#endif
#include <algorithm>
#include <atomic>
#include <csetjmp>
#include <cstdlib>
#include <cstring>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

namespace imaging {
namespace {

// QImage::Format_RGB32 is a native-endian 0xffRRGGBB word per pixel.
#if Q_BYTE_ORDER == Q_LITTLE_ENDIAN
constexpr int kPixelFormat = TJPF_BGRX;
constexpr J_COLOR_SPACE kColorSpace = JCS_EXT_BGRX;
#else
constexpr int kPixelFormat = TJPF_XRGB;
constexpr J_COLOR_SPACE kColorSpace = JCS_EXT_XRGB;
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
// per thread the process policy allows.
int partsFor(const QImage &picture)
{
    if (qint64(picture.width()) * picture.height() < 1'000'000)
        return 1;
    return process_policy::pictureThreads();
}

} // namespace

namespace {

// libjpeg reports corrupt data, bad Huffman codes, extraneous bytes and a
// premature end only as warnings through its error manager, and decodes on
// with made-up data. Every warning ends the decode here, as an error does.
struct StrictErrors {
    jpeg_error_mgr pub;
    std::jmp_buf jump;
    char message[JMSG_LENGTH_MAX];
};

[[noreturn]] void failDecode(j_common_ptr cinfo)
{
    auto *e = reinterpret_cast<StrictErrors *>(cinfo->err);
    cinfo->err->format_message(cinfo, e->message);
    std::longjmp(e->jump, 1);
}

void onMessage(j_common_ptr cinfo, int level)
{
    if (level >= 0)
        return; // trace output
    ++cinfo->err->num_warnings;
    failDecode(cinfo);
}

// One decompressor with the strict error manager. Nothing in the functions
// that use it between setjmp and a longjmp has a destructor.
struct Decompressor {
    jpeg_decompress_struct cinfo{};
    StrictErrors errors{};
    Decompressor()
    {
        cinfo.err = jpeg_std_error(&errors.pub);
        errors.pub.error_exit = failDecode;
        errors.pub.emit_message = onMessage;
        errors.message[0] = 0;
        jpeg_create_decompress(&cinfo);
    }
    ~Decompressor() { jpeg_destroy_decompress(&cinfo); }
    Decompressor(const Decompressor &) = delete;
    Decompressor &operator=(const Decompressor &) = delete;
};

struct Header {
    int width = 0, height = 0;
    bool cmyk = false;
    bool sequential = false; // bands can skip to their rows
};

// 0: read; 1: an error; 2: a warning (the message is in d.errors).
int readHeader(Decompressor &d, const unsigned char *src, unsigned long size, Header &h)
{
    if (setjmp(d.errors.jump))
        return d.cinfo.err->num_warnings > 0 ? 2 : 1;
    jpeg_mem_src(&d.cinfo, src, size);
    jpeg_read_header(&d.cinfo, TRUE);
    h.width = int(d.cinfo.image_width);
    h.height = int(d.cinfo.image_height);
    h.cmyk = d.cinfo.jpeg_color_space == JCS_CMYK || d.cinfo.jpeg_color_space == JCS_YCCK;
    // One interleaved Huffman scan: anything else would make each band
    // buffer the whole picture's coefficients.
    h.sequential = !d.cinfo.progressive_mode && !d.cinfo.arith_code &&
                   d.cinfo.comps_in_scan == d.cinfo.num_components;
    return 0;
}

// What one decompressor makes: output rows [first, last) into `bits`.
struct Band {
    const unsigned char *src;
    unsigned long size;
    int scaleNum; // of 8
    bool fast;    // the fast inverse DCT
    bool cmyk;
    unsigned char *bits;
    qsizetype pitch;
    int first, last;
    bool toEnd; // read on to EOI, so that a damaged tail is seen
};

// True when decoded without error or warning; else d.errors says why.
bool decodeBand(Decompressor &d, const Band &b)
{
    if (setjmp(d.errors.jump))
        return false;
    jpeg_mem_src(&d.cinfo, b.src, b.size);
    jpeg_read_header(&d.cinfo, TRUE);
    d.cinfo.scale_num = unsigned(b.scaleNum);
    d.cinfo.scale_denom = 8;
    d.cinfo.dct_method = b.fast ? JDCT_IFAST : JDCT_ISLOW;
    d.cinfo.out_color_space = b.cmyk ? JCS_CMYK : kColorSpace;
    jpeg_start_decompress(&d.cinfo);
    if (b.first > 0)
        jpeg_skip_scanlines(&d.cinfo, JDIMENSION(b.first));
    JSAMPROW rows[16];
    while (int(d.cinfo.output_scanline) < b.last) {
        const int at = int(d.cinfo.output_scanline);
        const int n = std::min(16, b.last - at);
        for (int i = 0; i < n; ++i)
            rows[i] = b.bits + qsizetype(at + i) * b.pitch;
        if (jpeg_read_scanlines(&d.cinfo, rows, JDIMENSION(n)) == 0)
            return false; // cannot happen with a memory source; never loop on it
    }
    if (b.toEnd)
        jpeg_finish_decompress(&d.cinfo);
    else
        jpeg_abort_decompress(&d.cinfo);
    return true;
}

// A camera-sized picture's buffer in huge pages where the kernel allows
// them: a 20 MB picture then costs ten page faults instead of five thousand.
// Its own mapping, exactly as long as the picture, so a partly used last
// huge page is never made resident; it is unmapped with the picture. Kept
// between shots it would add its size to the station's resident size: a
// shot maps it ahead instead, in a pause it makes anyway (ShotBuffers).
struct Mapping {
    void *at;
    size_t bytes;
};

void unmapPicture(void *p)
{
    auto *m = static_cast<Mapping *>(p);
    ::munmap(m->at, m->bytes);
    delete m;
}

// Pictures of at least this many pixels get a mapping of their own.
constexpr qint64 kBigPicture = 512 * 1024;

QImage bigPicture(int width, int height)
{
    constexpr size_t kHuge = 2 * 1024 * 1024, kPage = 4096;
    const qsizetype pitch = qsizetype(width) * 4;
    const size_t bytes = (size_t(pitch) * size_t(height) + kPage - 1) / kPage * kPage;
    void *area =
        ::mmap(nullptr, bytes + kHuge, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (area == MAP_FAILED)
        return QImage(width, height, QImage::Format_RGB32);
    // Trimmed to a huge-page boundary at the start and to its length.
    auto *base = static_cast<char *>(area);
    char *start = reinterpret_cast<char *>((reinterpret_cast<uintptr_t>(base) + kHuge - 1) &
                                           ~uintptr_t(kHuge - 1));
    if (start > base)
        ::munmap(base, size_t(start - base));
    if (const size_t tail = size_t(base + bytes + kHuge - (start + bytes)); tail > 0)
        ::munmap(start + bytes, tail);
#ifdef MADV_HUGEPAGE
    ::madvise(start, bytes, MADV_HUGEPAGE);
#endif
    auto *mapping = new Mapping{start, bytes};
    return QImage(reinterpret_cast<uchar *>(start), width, height, pitch, QImage::Format_RGB32,
                  &unmapPicture, mapping);
}

} // namespace

// What a shot prepared and what the last picture needed.
struct ShotBuffers::State {
    QImage picture;    // mapped and touched, not yet taken
    QByteArray output; // the encoder's, touched where the last picture's bands began
    QSize lastPicture;
    bool decoded = false, encoded = false; // a picture, an edit copy since prepare()
    qsizetype lastOutput = 0;
    std::vector<std::pair<qsizetype, qsizetype>> lastBands; // offset and size in the output
};

namespace {

// The prepared picture when it has the size, else a new one; the prepared
// one is given back first, so that the two are never held at once.
QImage pictureFor(int width, int height, ShotBuffers *buffers)
{
    if (!buffers)
        return bigPicture(width, height);
    QImage prepared = std::exchange(buffers->state().picture, QImage());
    if (prepared.width() == width && prepared.height() == height)
        return prepared;
    prepared = QImage();
    return bigPicture(width, height);
}

Decoded decode(const QByteArray &jpeg, int minWidth, int bandCount, ShotBuffers *buffers)
{
    Decoded out;
    auto *src = reinterpret_cast<const unsigned char *>(jpeg.constData());
    const auto srcSize = static_cast<unsigned long>(jpeg.size());
    if (jpeg.size() < 4 || src[0] != 0xFF || src[1] != 0xD8) {
        out.error = QStringLiteral("not a JPEG");
        return out;
    }
    Header header;
    {
        Decompressor d;
        const int read = readHeader(d, src, srcSize, header);
        if (read == 2) {
            out.error = QStringLiteral("broken JPEG: ") + QString::fromLatin1(d.errors.message);
            return out;
        }
        if (read != 0 || header.width <= 0 || header.height <= 0) {
            out.error = QStringLiteral("not a JPEG");
            return out;
        }
    }
    const int width = header.width, height = header.height;
    // The header is read before anything is allocated: a few hundred bytes
    // can declare a picture of gigabytes.
    if (qint64(width) * height > kMaxPixels) {
        out.error = QStringLiteral("too large (%1x%2)").arg(width).arg(height);
        return out;
    }

    // The smallest of the scales n/8 whose result is still wide enough.
    int scaleNum = 8;
    if (minWidth > 0 && minWidth < width)
        for (int n = 7; n >= 1 && (qint64(width) * n + 7) / 8 >= minWidth; --n)
            scaleNum = n;
    const int outW = int((qint64(width) * scaleNum + 7) / 8);
    const int outH = int((qint64(height) * scaleNum + 7) / 8);

    const bool whole = scaleNum == 8;
    if (buffers && whole)
        buffers->state().lastPicture = QSize(outW, outH);
    QImage image = whole && qint64(width) * height >= kBigPicture
                       ? pictureFor(outW, outH, buffers)
                       : QImage(outW, outH, QImage::Format_RGB32);
    if (image.isNull()) {
        out.error = QStringLiteral("out of memory");
        return out;
    }
    // A camera-sized sequential picture is decoded in bands of rows, each
    // on its own decompressor that skips to its rows; only the last reads on
    // to EOI. Each entropy-decodes everything before its band, so each sees
    // every warning up to its end.
    const int wanted = bandCount > 0 ? bandCount : partsFor(image);
    const int asked =
        whole && !header.cmyk && header.sequential ? std::clamp(wanted, 1, std::max(1, outH)) : 1;
    const int step = (outH + asked - 1) / asked;
    const int bands = (outH + step - 1) / step; // none left empty
    std::vector<char> ok(size_t(bands), 0);
    std::vector<std::string> why(static_cast<size_t>(bands));
    uchar *bits = image.bits();
    const qsizetype pitch = image.bytesPerLine();
    inParts(bands, bands, [&](int first, int last) {
        for (int i = first; i < last; ++i) {
            // Thumbnails are only looked at small: the fast inverse DCT is
            // plenty.
            const Band band{src,           srcSize,     scaleNum,
                            !whole,        header.cmyk, bits,
                            pitch,         i * step,    std::min(outH, (i + 1) * step),
                            i == bands - 1};
            Decompressor d;
            ok[size_t(i)] = decodeBand(d, band);
            if (!ok[size_t(i)])
                why[size_t(i)] = d.errors.message;
        }
    });
    // A warning (a truncated tail, corrupt data) fails the decode: half a
    // picture is no picture. The first band's reason is the earliest.
    for (int i = 0; i < bands; ++i)
        if (!ok[size_t(i)]) {
            out.error = QStringLiteral("broken JPEG: ") + QString::fromStdString(why[size_t(i)]);
            return out;
        }
    if (header.cmyk)
        cmykToRgb32(image);
    if (buffers && whole)
        buffers->state().decoded = true;
    out.image = std::move(image);
    return out;
}

} // namespace

Decoded decodePicture(const QByteArray &jpeg, int minWidth, int bands)
{
    return decode(jpeg, minWidth, bands, nullptr);
}

Decoded decodePicture(const QByteArray &jpeg, ShotBuffers &buffers)
{
    return decode(jpeg, 0, 0, &buffers);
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

namespace {

// One row of 32-bit pixels mirrored in place.
void mirrorRow(quint32 *l, int width)
{
    quint32 *r = l + width;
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

} // namespace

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
        for (int y = first; y < last; ++y)
            mirrorRow(reinterpret_cast<quint32 *>(bits + y * pitch), w);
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

// Where one encoded band goes: a stretch of the output as long as the worst
// case TurboJPEG allows for it, so the encoder never runs out and never
// copies. Only the pages it writes are ever touched.
struct Stretch {
    unsigned char *at = nullptr;
    unsigned long capacity = 0;
    unsigned long size = 0; // of the band's JPEG stream
};

bool compressRows(const unsigned char *bits, int width, int pitch, int height,
                  const JpegSaveFormat &format, Stretch &out)
{
    TjHandle tj(tjInitCompress());
    if (!tj)
        return false;
    unsigned char *at = out.at;
    out.size = out.capacity;
    return tjCompress2(tj.get(), bits, width, pitch, height, kPixelFormat, &at, &out.size,
                       format.subsamp, format.quality, TJFLAG_NOREALLOC) == 0 &&
           at == out.at;
}

[[noreturn]] void failEncode(j_common_ptr cinfo)
{
    std::longjmp(reinterpret_cast<StrictErrors *>(cinfo->err)->jump, 1);
}

// The rows from `mirrorFrom` on are mirrored in place, a few at a time just
// before the encoder reads them, while they are in the cache. The encoder is
// set up exactly as TurboJPEG sets up its own, so the bytes are those of
// compressRows on the mirrored rows.
struct MirroredRows {
    unsigned char *bits;
    int width, pitch, height, mirrorFrom;
};

bool encodeMirrored(jpeg_compress_struct &c, StrictErrors &e, const MirroredRows &rows,
                    const JpegSaveFormat &format, Stretch &out)
{
    if (setjmp(e.jump))
        return false;
    unsigned char *buffer = out.at;
    unsigned long size = out.capacity;
    jpeg_mem_dest(&c, &buffer, &size);
    c.image_width = JDIMENSION(rows.width);
    c.image_height = JDIMENSION(rows.height);
    c.in_color_space = kColorSpace;
    c.input_components = 4;
    jpeg_set_defaults(&c);
    jpeg_set_quality(&c, format.quality, TRUE);
    c.dct_method = format.quality >= 96 ? JDCT_ISLOW : JDCT_FASTEST;
    jpeg_set_colorspace(&c, format.subsamp == TJSAMP_GRAY ? JCS_GRAYSCALE : JCS_YCbCr);
    c.comp_info[0].h_samp_factor = tjMCUWidth[format.subsamp] / 8;
    c.comp_info[0].v_samp_factor = tjMCUHeight[format.subsamp] / 8;
    for (int i = 1; i < c.num_components; ++i)
        c.comp_info[i].h_samp_factor = c.comp_info[i].v_samp_factor = 1;
    jpeg_start_compress(&c, TRUE);
    JSAMPROW chunk[16];
    const qsizetype rowBytes = qsizetype(rows.width) * 4;
    while (int(c.next_scanline) < rows.height) {
        const int at = int(c.next_scanline);
        const int n = std::min(16, rows.height - at);
        for (int i = 0; i < n; ++i) {
            chunk[i] = rows.bits + qsizetype(at + i) * rows.pitch;
            if (at + i < rows.mirrorFrom)
                continue;
            // The next chunk's row is fetched while this one is mirrored: a
            // row read from both ends at once is no stream the processor
            // foresees.
            if (at + i + 16 < rows.height) {
                const unsigned char *next = chunk[i] + 16 * qsizetype(rows.pitch);
                for (qsizetype b = 0; b < rowBytes; b += 64)
                    __builtin_prefetch(next + b, 1);
            }
            mirrorRow(reinterpret_cast<quint32 *>(chunk[i]), rows.width);
        }
        jpeg_write_scanlines(&c, chunk, JDIMENSION(n));
    }
    jpeg_finish_compress(&c);
    // The stretch holds the worst case: libjpeg never had to grow it.
    if (buffer != out.at) {
        std::free(buffer);
        return false;
    }
    out.size = size;
    return true;
}

bool compressRowsMirrored(const MirroredRows &rows, const JpegSaveFormat &format, Stretch &out)
{
    jpeg_compress_struct c{};
    StrictErrors e{};
    c.err = jpeg_std_error(&e.pub);
    e.pub.error_exit = failEncode;
    jpeg_create_compress(&c);
    const bool ok = encodeMirrored(c, e, rows, format, out);
    jpeg_destroy_compress(&c);
    return ok;
}

// One band's rows: mirrored on the way (mirrorFrom >= 0) or as they are.
bool compressPart(const unsigned char *bits, int width, int pitch, int height,
                  const JpegSaveFormat &format, int mirrorFrom, Stretch &out)
{
    if (mirrorFrom < 0)
        return compressRows(bits, width, pitch, height, format, out);
    return compressRowsMirrored(
        {const_cast<unsigned char *>(bits), width, pitch, height, std::max(0, mirrorFrom)}, format,
        out);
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

// How a picture is cut for the encoder. A large picture is encoded in bands
// of whole MCU rows, one thread each, joined into one baseline JPEG with
// restart markers: each band's entropy-coded data starts with fresh DC
// predictions and ends on a byte boundary, which is exactly a restart
// interval. The coefficients are those of a single encode, so the picture
// decodes the same.
struct Cut {
    int bandRows = 0, count = 1;
    long interval = 0; // MCUs a restart interval; 0: one piece
};

Cut cutFor(int width, int height, const JpegSaveFormat &format, int threads)
{
    Cut cut;
    cut.bandRows = height;
    if (threads < 2)
        return cut;
    const int mcuW = tjMCUWidth[format.subsamp], mcuH = tjMCUHeight[format.subsamp];
    const long mcusPerRow = (width + mcuW - 1) / mcuW;
    // A band is one restart interval, which counts at most 65535 MCUs: a big
    // picture gets more bands than threads rather than fewer threads.
    const int mostRows = int(std::min<long>(0xFFFF / mcusPerRow, height)) * mcuH;
    if (mostRows < mcuH)
        return cut;
    const int bandRows =
        std::min(mostRows, ((height + threads - 1) / threads + mcuH - 1) / mcuH * mcuH);
    const int count = (height + bandRows - 1) / bandRows;
    if (count < 2)
        return cut;
    cut.bandRows = bandRows;
    cut.count = count;
    cut.interval = mcusPerRow * (bandRows / mcuH);
    return cut;
}

} // namespace

namespace {

// The prepared output when it is large enough, else a new one; the prepared
// one is given back first.
QByteArray outputFor(qsizetype bytes, ShotBuffers *buffers)
{
    if (buffers) {
        QByteArray prepared = std::exchange(buffers->state().output, QByteArray());
        if (prepared.size() >= bytes)
            return prepared;
    }
    return QByteArray(bytes, Qt::Uninitialized);
}

// Encodes each band into its own stretch of one output and then moves the
// pieces together in place, splicing in the APP1 segment (when given), the
// restart interval and the markers: the same bytes as encoding the whole
// picture and inserting the segment, with no second buffer and at most one
// move of each byte. mirrorFrom >= 0: the rows from there on are mirrored
// in place as they are encoded (the picture is already detached and RGB32).
// Empty on a failure.
QByteArray compressJoined(const QImage &src, const JpegSaveFormat &format, int threads,
                          int mirrorFrom, const QByteArray &app1, ShotBuffers *buffers)
{
    const int width = src.width(), height = src.height();
    const Cut cut = cutFor(width, height, format, threads);
    // Room before the first band for what goes into its headers.
    const qsizetype gap = app1.size() + (cut.count > 1 ? 6 : 0);
    std::vector<Stretch> parts(static_cast<size_t>(cut.count));
    qsizetype total = gap;
    for (int i = 0; i < cut.count; ++i) {
        const int rows = std::min(height, (i + 1) * cut.bandRows) - i * cut.bandRows;
        const unsigned long bound = tjBufSize(width, rows, format.subsamp);
        if (bound == static_cast<unsigned long>(-1) || bound > 0x7FFFFFFFul)
            return {};
        parts[size_t(i)].capacity = bound;
        total += qsizetype(bound);
    }
    QByteArray out = outputFor(total, buffers);
    if (out.size() < total)
        return {};
    auto *base = reinterpret_cast<unsigned char *>(out.data());
    qsizetype offset = gap;
    for (Stretch &part : parts) {
        part.at = base + offset;
        offset += qsizetype(part.capacity);
    }
    const int pitch = static_cast<int>(src.bytesPerLine());
    std::vector<char> encoded(static_cast<size_t>(cut.count), 0);
    // Each thread takes the next band when it is done with one: more bands
    // than threads then end together even when a core is busy elsewhere.
    std::atomic<int> next{0};
    const int workers = std::min(threads, cut.count);
    inParts(workers, workers, [&](int, int) {
        for (int i = next++; i < cut.count; i = next++) {
            const int top = i * cut.bandRows;
            encoded[size_t(i)] = compressPart(
                src.constBits() + qsizetype(top) * pitch, width, pitch,
                std::min(height, top + cut.bandRows) - top, format,
                mirrorFrom < 0 ? -1 : std::max(0, mirrorFrom - top), parts[size_t(i)]);
        }
    });
    for (char ok : encoded)
        if (!ok)
            return {};
    if (buffers) {
        ShotBuffers::State &s = buffers->state();
        s.encoded = true;
        s.lastOutput = total;
        s.lastBands.clear();
        for (const Stretch &part : parts)
            s.lastBands.emplace_back(part.at - base, qsizetype(part.size));
    }

    const Stretch &head = parts.front();
    const qsizetype split = app1.isEmpty() ? 0 : app1Offset(head.at, qsizetype(head.size));
    if (split < 0)
        return {};
    unsigned char *at = base;
    auto put = [&at](const void *from, qsizetype n) {
        if (from != at)
            std::memmove(at, from, size_t(n));
        at += n;
    };
    if (cut.count == 1) {
        put(head.at, split);
        put(app1.constData(), app1.size());
        put(head.at + split, qsizetype(head.size) - split);
        out.resize(at - base);
        return out;
    }
    std::vector<JpegLayout> layouts;
    for (int i = 0; i < cut.count; ++i) {
        const Stretch &part = parts[size_t(i)];
        const std::optional<JpegLayout> layout = layoutOf(part.at, qsizetype(part.size));
        if (!layout)
            return {};
        // Every band must carry the same tables as the first.
        const JpegLayout &first = i ? layouts.front() : *layout;
        const unsigned char *a = head.at, *b = part.at;
        if (layout->heightField != first.heightField || layout->entropy != first.entropy ||
            std::memcmp(a, b, size_t(first.heightField)) != 0 ||
            std::memcmp(a + first.heightField + 2, b + first.heightField + 2,
                        size_t(first.entropy - first.heightField - 2)) != 0)
            return {};
        layouts.push_back(*layout);
    }
    const JpegLayout &l = layouts.front();
    if (split > l.heightField)
        return {};
    // Every piece moves towards the start, so nothing is overwritten before
    // it has moved.
    put(head.at, split);
    put(app1.constData(), app1.size());
    put(head.at + split, l.scan - split);
    const unsigned char restartInterval[6] = {0xFF,
                                              0xDD,
                                              0x00,
                                              0x04,
                                              static_cast<unsigned char>(cut.interval >> 8),
                                              static_cast<unsigned char>(cut.interval & 0xFF)};
    put(restartInterval, 6);
    put(head.at + l.scan, qsizetype(head.size) - 2 - l.scan);
    for (int i = 1; i < cut.count; ++i) {
        const unsigned char restart[2] = {0xFF, static_cast<unsigned char>(0xD0 + (i - 1) % 8)};
        put(restart, 2);
        const Stretch &part = parts[size_t(i)];
        put(part.at + layouts[size_t(i)].entropy,
            qsizetype(part.size) - 2 - layouts[size_t(i)].entropy);
    }
    const unsigned char end[2] = {0xFF, 0xD9};
    put(end, 2);
    const qsizetype heightAt = l.heightField + app1.size();
    base[heightAt] = static_cast<unsigned char>(height >> 8);
    base[heightAt + 1] = static_cast<unsigned char>(height & 0xFF);
    out.resize(at - base);
    return out;
}

int bandsFor(const QImage &picture, const JpegSaveFormat &format)
{
    return format.bands > 0 ? format.bands : partsFor(picture);
}

// The whole file: variant 98 gets its EXIF segment after SOI and the JFIF
// APP0. Empty on an encoder failure.
QByteArray encode(const QImage &picture, const JpegSaveFormat &format, const ExifFields &exif,
                  int mirrorFrom = -1, ShotBuffers *buffers = nullptr)
{
    if (picture.isNull() || format.subsamp < 0 || format.subsamp >= TJ_NUMSAMP)
        return {};
    const QImage *src = &picture;
    QImage converted;
    if (picture.format() != QImage::Format_RGB32 && picture.format() != QImage::Format_ARGB32) {
        if (mirrorFrom >= 0)
            return {};
        converted = picture.convertToFormat(QImage::Format_RGB32);
        src = &converted;
    }
    QByteArray app1;
    if (format.exif) {
        app1 = app1Segment(buildExifPayload(exif, picture.width(), picture.height()));
        if (app1.isEmpty())
            return {};
    }
    const int bands = bandsFor(*src, format);
    QByteArray out = compressJoined(*src, format, bands, mirrorFrom, app1, buffers);
    // Bands that cannot be joined: the picture in one piece, unless its rows
    // have been mirrored on the way already.
    if (out.isEmpty() && bands > 1 && mirrorFrom < 0)
        out = compressJoined(*src, format, 1, mirrorFrom, app1, nullptr);
    return out;
}

} // namespace

QByteArray encodeJpeg(const QImage &picture, const JpegSaveFormat &format, const ExifFields &exif)
{
    QByteArray jpeg = encode(picture, format, exif);
    // The encoder's worst case is several times the file: not to be kept.
    jpeg.squeeze();
    return jpeg;
}

QByteArray mirrorStampEncode(QImage &picture, const std::vector<StampLine> &stamp,
                             const JpegSaveFormat &format, const ExifFields &exif,
                             ShotBuffers *buffers)
{
    if (picture.isNull())
        return {};
    if (picture.depth() != 32)
        picture.convertTo(QImage::Format_RGB32);
    uchar *bits = picture.bits(); // detached here, once, not in the threads
    const qsizetype pitch = picture.bytesPerLine();
    // The rows a stamp line can touch are mirrored first, and stamped; the
    // rest are mirrored as they are encoded.
    int mirrored = 0;
    for (const StampLine &line : stamp)
        mirrored = std::max(mirrored, line.y + 64);
    mirrored = std::min(mirrored, picture.height());
    for (int y = 0; y < mirrored; ++y)
        mirrorRow(reinterpret_cast<quint32 *>(bits + y * pitch), picture.width());
    for (const StampLine &line : stamp)
        if (!drawText(picture, line.text, line.x, line.y))
            return {};
    QByteArray jpeg = encode(picture, format, exif, mirrored, buffers);
    // A shot's copy goes once it is written; any other may be kept.
    if (!buffers)
        jpeg.squeeze();
    return jpeg;
}

trusted_write::Outcome saveJpeg(const QImage &picture, const QString &path,
                                const JpegSaveFormat &format, const ExifFields &exif, bool durable)
{
    const QByteArray jpeg = encode(picture, format, exif);
    if (jpeg.isEmpty())
        return {QStringLiteral("JPEG encoder failed")};
    return trusted_write::writeFile(path, {QByteArrayView(jpeg)},
                                    durable ? trusted_write::Durability::Synced
                                            : trusted_write::Durability::Cached);
}

ShotBuffers::ShotBuffers() : state_(std::make_unique<State>()) {}
ShotBuffers::~ShotBuffers() = default;

namespace {

// Each page written once, so that it is there when the shot comes.
void touchPages(unsigned char *from, qsizetype bytes)
{
    for (qsizetype at = 0; at < bytes; at += 4096)
        from[at] = 0;
}

} // namespace

void ShotBuffers::prepare()
{
    preparePicture();
    prepareOutput();
}

void ShotBuffers::preparePicture()
{
    State &s = *state_;
    s.decoded = s.encoded = false;
    if (s.picture.isNull() && !s.lastPicture.isEmpty() &&
        qint64(s.lastPicture.width()) * s.lastPicture.height() >= kBigPicture) {
        s.picture = bigPicture(s.lastPicture.width(), s.lastPicture.height());
        touchPages(s.picture.bits(), s.picture.sizeInBytes());
    }
}

void ShotBuffers::prepareOutput()
{
    State &s = *state_;
    if (s.output.isNull() && s.lastOutput > 0) {
        s.output = QByteArray(s.lastOutput, Qt::Uninitialized);
        auto *base = reinterpret_cast<unsigned char *>(s.output.data());
        // A band's start and as much as the last one wrote, and an eighth
        // more: the next picture of the sky is about as large.
        for (const auto &[offset, size] : s.lastBands)
            touchPages(base + offset,
                       std::min<qsizetype>(size + size / 8 + 4096, s.lastOutput - offset));
    }
}

void ShotBuffers::release()
{
    State &s = *state_;
    s.picture = QImage();
    s.output = QByteArray();
    // A picture without an edit copy: the next one needs none either.
    if (s.decoded && !s.encoded) {
        s.lastOutput = 0;
        s.lastBands.clear();
    }
    s.decoded = s.encoded = false;
}

bool ShotBuffers::holds() const
{
    return !state_->picture.isNull() || !state_->output.isNull();
}

} // namespace imaging
