#pragma once
// Generated whole-sky pictures for the camera simulator: a round sky disc on
// black with a blue gradient, a sun spot and a few clouds, plus a drawn
// counter and time so that no two replies are alike. The background is made
// once; every picture copies it, draws its digits and encodes it as JPEG.
// Needs no QGuiApplication (no fonts: the digits are seven-segment blocks),
// and render() may be called from several threads at once.

#include <QByteArray>
#include <QImage>
#include <QString>

namespace camsim {

struct PictureOptions {
    int width = 1280;
    int height = 960;
    int quality = 90; // JPEG quality 1..100
    int noise = 6;    // per-pixel noise amplitude 0..127, raises the file size
    int pool = 0;     // > 0: pre-encode this many frames and rotate through them

    // About 3 MB per picture, pre-encoded, for transfer benchmarks.
    static PictureOptions threeMegabytes()
    {
        PictureOptions o;
        o.width = 2592;
        o.height = 1944;
        o.quality = 98;
        o.noise = 16;
        o.pool = 4;
        return o;
    }
};

class SkyPicture {
public:
    explicit SkyPicture(const PictureOptions &options);

    // The JPEG of picture number `counter`, stamped with `label` (digits,
    // ':', '/', '-', '_' and blanks are drawn; anything else is a blank).
    QByteArray render(quint64 counter, const QString &label) const;

    const PictureOptions &options() const { return opts; }

private:
    PictureOptions opts;
    QImage background;
};

// Encodes a Format_RGB32 image as baseline JPEG (4:2:0); empty on failure.
QByteArray encodeJpeg(const QImage &image, int quality);

// Draws `text` as seven-segment digits of height `h` at (x, y).
void drawSegmentText(QImage &image, const QString &text, int x, int y, int h, QRgb colour);

} // namespace camsim
