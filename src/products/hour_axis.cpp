#include "products/hour_axis.h"

#include <QFontMetrics>
#include <QPainter>

#include <algorithm>
#include <cmath>
#include <span>

QFont productLetters(int pixelSize)
{
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setStyleHint(QFont::SansSerif);
    font.setPixelSize(pixelSize);
    return font;
}

void drawHourAxis(QPainter &painter, const QRect &band, int firstMinute, int lastMinute,
                  double pixelsPerMinute, const QColor &ink, int pixelSize)
{
    if (pixelsPerMinute <= 0 || lastMinute < firstMinute)
        return;
    const QFont font = productLetters(std::max(8, pixelSize));
    painter.setFont(font);
    painter.setPen(ink);
    const QFontMetrics metrics(font);
    const int tick = std::max(4, pixelSize / 3);
    auto xOf = [&](int minute) {
        // The end of the axis may fall just past its last pixel.
        return std::min(band.right(),
                        band.left() + int(std::lround((minute - firstMinute) * pixelsPerMinute)));
    };
    const bool short_ = lastMinute - firstMinute < 120;
    auto text = [&](int m) {
        return short_
                   ? QStringLiteral("%1:%2").arg((m / 60) % 24).arg(m % 60, 2, 10, QLatin1Char('0'))
                   : QString::number((m / 60) % 24);
    };
    // Labels are centred on their tick, kept inside the band, and never
    // drawn over one another.
    int freeFrom = band.left() - 1;
    auto label = [&](int m) {
        const QString t = text(m);
        const int w = metrics.horizontalAdvance(t);
        const int left =
            std::clamp(xOf(m) - w / 2, band.left(), std::max(band.left(), band.right() - w));
        if (left <= freeFrom)
            return false;
        painter.drawText(QPoint(left, band.top() + tick + 2 + metrics.ascent()), t);
        freeFrom = left + w + metrics.horizontalAdvance(QLatin1Char(' '));
        return true;
    };
    // Ticks every five minutes in a short window (longer at the quarters),
    // every hour otherwise; labels at an even step the labels fit in.
    const int minor = short_ ? 5 : 60;
    const int major = short_ ? 15 : 60;
    const int widest = metrics.horizontalAdvance(text(short_ ? 10 * 60 + 45 : 22 * 60)) +
                       metrics.horizontalAdvance(QLatin1Char(' '));
    static constexpr int kShortSteps[] = {15, 30, 60};
    static constexpr int kLongSteps[] = {60, 120, 180, 240, 360, 720};
    int step = 0;
    for (int s : short_ ? std::span<const int>(kShortSteps) : std::span<const int>(kLongSteps))
        if (step == 0 && s * pixelsPerMinute >= widest)
            step = s;
    const int last = std::min(lastMinute, 24 * 60);
    bool labelled = false;
    for (int m = (firstMinute + minor - 1) / minor * minor; m <= last; m += minor) {
        const int x = xOf(m);
        const bool hasLabel = step > 0 && m % step == 0;
        const bool isMajor = short_ ? m % major == 0 : hasLabel || step == 0;
        painter.drawLine(x, band.top(), x, band.top() + (isMajor ? tick : tick / 2));
        if (hasLabel)
            labelled = label(m) || labelled;
    }
    // A window too narrow for any even step still names a time: the first
    // tick that has room.
    for (int m = (firstMinute + major - 1) / major * major; !labelled && m <= last; m += major)
        labelled = label(m);
}
