#include "products/hour_axis.h"

#include <QFont>
#include <QFontMetrics>
#include <QPainter>

#include <cmath>

void drawHourAxis(QPainter &painter, const QRect &band, int firstMinute, int lastMinute,
                  double pixelsPerMinute, const QColor &ink)
{
    if (pixelsPerMinute <= 0 || lastMinute < firstMinute)
        return;
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setStyleHint(QFont::SansSerif);
    font.setPixelSize(std::max(8, std::min(11, band.height() - 6)));
    painter.setFont(font);
    const QFontMetrics metrics(font);
    const int labelWidth = metrics.horizontalAdvance(QStringLiteral("00")) + 6;
    const double hourWidth = 60 * pixelsPerMinute;
    const int every = std::max(1, int(std::ceil(labelWidth / hourWidth)));
    painter.setPen(ink);
    for (int hour = (firstMinute + 59) / 60; hour * 60 <= lastMinute && hour <= 24; ++hour) {
        // The end of the axis may fall just past its last pixel.
        const int x =
            std::min(band.right(),
                     band.left() + int(std::lround((hour * 60 - firstMinute) * pixelsPerMinute)));
        const bool labelled = hour % every == 0;
        painter.drawLine(x, band.top(), x, band.top() + (labelled ? 4 : 2));
        if (!labelled)
            continue;
        const QString text = QString::number(hour % 24);
        const int w = metrics.horizontalAdvance(text);
        const int left =
            std::clamp(x - w / 2, band.left(), std::max(band.left(), band.right() - w));
        painter.drawText(QPoint(left, band.top() + 5 + metrics.ascent()), text);
    }
}
