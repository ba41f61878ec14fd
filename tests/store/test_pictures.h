#pragma once
// Small pictures for the store tests, written with Qt's own JPEG writer so
// the inputs do not depend on the code under test.

#include <QColor>
#include <QFile>
#include <QImage>
#include <QString>

#include <turbojpeg.h>

#include "qt_print.h"

// Left half dark, right half bright, with a gradient down the rows, so a
// mirror and a stamp are easy to see.
inline QImage halfAndHalf(int w, int h)
{
    QImage img(w, h, QImage::Format_RGB32);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const int g = (y * 255) / std::max(1, h - 1);
            img.setPixel(x, y, x < w / 2 ? qRgb(20, g / 4, 40) : qRgb(230, 230, g));
        }
    return img;
}

inline bool writeJpeg(const QString &path, const QImage &img, int quality = 90)
{
    return img.save(path, "JPG", quality);
}

inline int subsampOf(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray data = f.readAll();
    tjhandle tj = tjInitDecompress();
    int w = 0, h = 0, ss = -1, cs = 0;
    if (tjDecompressHeader3(tj, reinterpret_cast<const unsigned char *>(data.constData()),
                            static_cast<unsigned long>(data.size()), &w, &h, &ss, &cs) != 0)
        ss = -1;
    tjDestroy(tj);
    return ss;
}

// Mean brightness (0..255) of a rectangle.
inline double meanGray(const QImage &img, const QRect &r)
{
    double sum = 0;
    int n = 0;
    for (int y = r.top(); y <= r.bottom(); ++y)
        for (int x = r.left(); x <= r.right(); ++x) {
            sum += qGray(img.pixel(x, y));
            ++n;
        }
    return n ? sum / n : 0;
}
