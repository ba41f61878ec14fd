/*
 * Paints tick marks and clock labels along the top of a band, choosing five-minute or whole-hour
 * spacing by the length of the window. One helper turns a minute into a pixel; the other places a
 * label and remembers where the next may begin, so labels must be passed from left to right. The
 * painter is left with the axis font and pen set.
 */
#include "products/hour_axis.h"

#include <QFont>
#include <QFontMetrics>
#include <QPainter>

#include <algorithm>
#include <cmath>

void drawHourAxis(QPainter &painter, const QRect &band, int firstMinute, int lastMinute,
                  double pixelsPerMinute, const QColor &ink, int pixelSize)
{
    if (pixelsPerMinute <= 0 || lastMinute < firstMinute)
        return;
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setStyleHint(QFont::SansSerif);
    font.setPixelSize(std::max(8, pixelSize));
    painter.setFont(font);
    painter.setPen(ink);
    const QFontMetrics metrics(font);
    const int tick = std::max(4, pixelSize / 3);
    auto xOf = [&](int minute) {
        // The end of the axis may fall just past its last pixel.
        return std::min(band.right(),
                        band.left() + int(std::lround((minute - firstMinute) * pixelsPerMinute)));
    };
    // Labels are centred on their tick, kept inside the band, and never
    // drawn over one another.
    int freeFrom = band.left() - 1;
    auto label = [&](int x, const QString &text) {
        const int w = metrics.horizontalAdvance(text);
        // The inner max keeps the clamp's upper bound from falling below its lower one when the
        // text is wider than the band.
        const int left =
            std::clamp(x - w / 2, band.left(), std::max(band.left(), band.right() - w));
        if (left <= freeFrom)
            return;
        painter.drawText(QPoint(left, band.top() + tick + 2 + metrics.ascent()), text);
        freeFrom = left + w + metrics.horizontalAdvance(QLatin1Char(' '));
    };
    const bool short_ = lastMinute - firstMinute < 120;
    if (short_) {
        // Rounds up to a multiple of five: 541 gives 545, while 540 stays.
        for (int m = (firstMinute + 4) / 5 * 5; m <= lastMinute; m += 5) {
            const int x = xOf(m);
            const bool quarter = m % 15 == 0;
            painter.drawLine(x, band.top(), x, band.top() + (quarter ? tick : tick / 2));
            if (quarter)
                label(x, QStringLiteral("%1:%2")
                             .arg((m / 60) % 24)
                             .arg(m % 60, 2, 10, QLatin1Char('0')));
        }
        return;
    }
    const int labelWidth = metrics.horizontalAdvance(QStringLiteral("00")) + pixelSize / 2;
    const double hourWidth = 60 * pixelsPerMinute;
    // With hours 15 pixels wide and labels needing 20 this gives 2, so even hours are labelled and
    // odd ones get a half-length tick.
    const int every = std::max(1, int(std::ceil(labelWidth / hourWidth)));
    for (int hour = (firstMinute + 59) / 60; hour * 60 <= lastMinute && hour <= 24; ++hour) {
        const int x = xOf(hour * 60);
        const bool labelled = hour % every == 0;
        painter.drawLine(x, band.top(), x, band.top() + (labelled ? tick : tick / 2));
        if (labelled)
            label(x, QString::number(hour % 24));
    }
}
