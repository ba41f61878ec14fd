/*
 * Paints one synthetic sky when a SkyPicture is built and turns copies of it into numbered JPEGs.
 * paintBackground lays black, disc, clouds, sun and noise over each other in that order. render()
 * is const and draws only into its own copy, so concurrent calls share nothing but data they read.
 * Counter and label go on after the noise, which leaves their strokes in plain colour until
 * encodeJpeg compresses them.
 */
#include "sky_picture.h"

#include <QPainter>
#include <QRadialGradient>

#include <turbojpeg.h>

#include <algorithm>
#include <cmath>

namespace camsim {

namespace {

// Segments a..g, bit 0 = a (top), clockwise, g = middle.
quint8 segmentsOf(QChar c)
{
    static const quint8 digits[10] = {0x3f, 0x06, 0x5b, 0x4f, 0x66, 0x6d, 0x7d, 0x07, 0x7f, 0x6f};
    if (c >= QLatin1Char('0') && c <= QLatin1Char('9'))
        return digits[c.unicode() - '0'];
    // 0x40 is bit 6, the middle bar, and 0x08 is bit 3, the bottom bar.
    if (c == QLatin1Char('-') || c == QLatin1Char('_'))
        return c == QLatin1Char('-') ? 0x40 : 0x08;
    // No bits means no strokes, but drawSegmentText still advances by a full digit, so an
    // unsupported character leaves a gap and the rest keeps its place.
    return 0;
}

void paintBackground(QImage &img, const PictureOptions &o)
{
    img.fill(Qt::black);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    const QPointF centre(o.width / 2.0, o.height / 2.0);
    // At 1280 x 960 the radius is 451.2, which leaves 28.8 black pixels above and below the disc.
    const qreal radius = std::min(o.width, o.height) * 0.47;

    QRadialGradient sky(centre, radius);
    sky.setColorAt(0.0, QColor(18, 64, 168));
    sky.setColorAt(0.75, QColor(70, 130, 210));
    sky.setColorAt(1.0, QColor(170, 200, 230));
    p.setPen(Qt::NoPen);
    p.setBrush(sky);
    p.drawEllipse(centre, radius, radius);

    // Clouds: soft white blobs at fixed places inside the disc.
    const struct {
        // Offsets and radius are shares of the disc's radius, with dy growing downward, so the
        // layout scales with the picture.
        qreal dx, dy, r;
    } clouds[] = {
        {-0.45, -0.20, 0.18}, {-0.30, -0.28, 0.14}, {0.20, 0.35, 0.20},
        {0.35, 0.28, 0.12},   {-0.10, 0.55, 0.10},
    };
    for (const auto &c : clouds) {
        const QPointF at = centre + QPointF(c.dx * radius, c.dy * radius);
        QRadialGradient g(at, c.r * radius);
        g.setColorAt(0.0, QColor(255, 255, 255, 220));
        g.setColorAt(1.0, QColor(255, 255, 255, 0));
        p.setBrush(g);
        p.drawEllipse(at, c.r * radius, c.r * radius);
    }

    const QPointF sun = centre + QPointF(0.35 * radius, -0.40 * radius);
    QRadialGradient s(sun, 0.16 * radius);
    s.setColorAt(0.0, QColor(255, 255, 250));
    s.setColorAt(0.25, QColor(255, 250, 220));
    s.setColorAt(1.0, QColor(255, 255, 255, 0));
    p.setBrush(s);
    p.drawEllipse(sun, 0.16 * radius, 0.16 * radius);
    // Painting has to be finished before the noise loop writes the same pixels through scanLine().
    p.end();

    if (o.noise <= 0)
        return;
    // Sensor noise from a fixed seed: pictures stay reproducible in size.
    quint32 state = 0x9e3779b9u;
    // An amplitude of 6 gives a modulus of 13 and so n from -6 to 6.
    const int amp = std::min(o.noise, 127);
    for (int y = 0; y < img.height(); ++y) {
        QRgb *line = reinterpret_cast<QRgb *>(img.scanLine(y));
        for (int x = 0; x < img.width(); ++x) {
            // This xorshift step never reaches zero from a nonzero state. One n serves all three
            // channels, so the noise changes brightness rather than hue, except where a channel is
            // clamped.
            state ^= state << 13;
            state ^= state >> 17;
            state ^= state << 5;
            const int n = int(state % quint32(2 * amp + 1)) - amp;
            const QRgb v = line[x];
            line[x] = qRgb(std::clamp(qRed(v) + n, 0, 255), std::clamp(qGreen(v) + n, 0, 255),
                           std::clamp(qBlue(v) + n, 0, 255));
        }
    }
}

} // namespace

void drawSegmentText(QImage &image, const QString &text, int x, int y, int h, QRgb colour)
{
    QPainter p(&image);
    // For h = 40 a digit is 20 wide with strokes of 5 and advances x by 30, while a colon advances
    // it by 15. The minimums keep strokes visible at tiny heights.
    const int w = std::max(3, h / 2);
    const int t = std::max(1, h / 8);
    const QColor col = QColor::fromRgb(colour);
    for (const QChar c : text) {
        if (c == QLatin1Char(':')) {
            p.fillRect(x + w / 4, y + h / 4, t, t, col);
            p.fillRect(x + w / 4, y + 3 * h / 4 - t, t, t, col);
            x += w / 2 + t;
            continue;
        }
        if (c == QLatin1Char('/')) {
            for (int i = 0; i < h; i += t)
                p.fillRect(x + (w - t) * (h - i) / h, y + i, t, t, col);
            x += w + t * 2;
            continue;
        }
        const quint8 s = segmentsOf(c);
        // The lower strokes use h - half, so that for an odd h they still reach the bottom row.
        const int half = h / 2;
        if (s & 0x01)
            p.fillRect(x, y, w, t, col);
        if (s & 0x02)
            p.fillRect(x + w - t, y, t, half, col);
        if (s & 0x04)
            p.fillRect(x + w - t, y + half, t, h - half, col);
        if (s & 0x08)
            p.fillRect(x, y + h - t, w, t, col);
        if (s & 0x10)
            p.fillRect(x, y + half, t, h - half, col);
        if (s & 0x20)
            p.fillRect(x, y, t, half, col);
        if (s & 0x40)
            p.fillRect(x, y + half - t / 2, w, t, col);
        x += w + t * 2;
    }
}

QByteArray encodeJpeg(const QImage &image, int quality)
{
    tjhandle tj = tjInitCompress();
    if (!tj)
        return {};
    // A null buffer makes the library allocate one. It belongs to the library, so the bytes are
    // copied into `out` before tjFree releases it.
    unsigned char *buf = nullptr;
    unsigned long size = 0;
    QByteArray out;
    // Format_RGB32 is BGRX in memory on little-endian machines.
    if (tjCompress2(tj, image.constBits(), image.width(), int(image.bytesPerLine()), image.height(),
                    TJPF_BGRX, &buf, &size, TJSAMP_420, std::clamp(quality, 1, 100),
                    TJFLAG_FASTDCT) == 0)
        out = QByteArray(reinterpret_cast<const char *>(buf), qsizetype(size));
    tjFree(buf);
    tjDestroy(tj);
    return out;
}

SkyPicture::SkyPicture(const PictureOptions &options)
    : opts(options),
      background(std::max(options.width, 16), std::max(options.height, 16), QImage::Format_RGB32)
{
    // The size may have been raised to 16, and both paintBackground and render() place things by
    // opts, so opts must hold the real size first.
    opts.width = background.width();
    opts.height = background.height();
    paintBackground(background, opts);
}

QByteArray SkyPicture::render(quint64 counter, const QString &label) const
{
    QImage img = background.copy();
    // A height of 960 gives digits 40 high, with the counter 20 pixels from the top and the label
    // ending 20 above the bottom.
    const int h = std::max(8, opts.height / 24);
    drawSegmentText(img, QString::number(counter), h / 2, h / 2, h, qRgb(255, 255, 0));
    drawSegmentText(img, label, h / 2, opts.height - 3 * h / 2, h, qRgb(255, 255, 255));
    return encodeJpeg(img, opts.quality);
}

} // namespace camsim
