#include "products/cloud_plot.h"

#include "products/hour_axis.h"

#include <QFont>
#include <QFontMetrics>
#include <QPainter>

#include <algorithm>

namespace {
constexpr int kLeft = 34, kRight = 8, kTop = 8, kBottom = 22;
const QColor kInk(60, 60, 60);
const QColor kLine(30, 90, 200);
} // namespace

void CloudPlot::reset(const KeogramLayout &layout, const std::map<int, double> &cover)
{
    layout_ = layout;
    lastMinute_ = -1;
    image_ = QImage(kWidth, kHeight, QImage::Format_RGB32);
    if (image_.isNull())
        return;
    image_.fill(Qt::white);
    plot_ = QRect(kLeft, kTop, kWidth - kLeft - kRight, kHeight - kTop - kBottom);
    first_ = layout.width() > 0 ? layout.firstDue() : 0;
    const int last = layout.width() > 0 ? layout.end : 24 * 60;
    perMinute_ = double(plot_.width()) / std::max(1, last - first_);

    QPainter p(&image_);
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setStyleHint(QFont::SansSerif);
    font.setPixelSize(10);
    p.setFont(font);
    const QFontMetrics metrics(font);
    for (int percent : {0, 50, 100}) {
        const int y = plot_.bottom() - percent * (plot_.height() - 1) / 100;
        p.setPen(QColor(225, 225, 225));
        p.drawLine(plot_.left(), y, plot_.right(), y);
        p.setPen(kInk);
        const QString text = QString::number(percent) + QLatin1Char('%');
        p.drawText(
            QPoint(plot_.left() - 4 - metrics.horizontalAdvance(text), y + metrics.ascent() / 2),
            text);
    }
    p.setPen(kInk);
    p.drawRect(plot_.adjusted(-1, -1, 0, 0));
    drawHourAxis(p, QRect(plot_.left(), plot_.bottom() + 2, plot_.width(), kBottom - 2), first_,
                 last, perMinute_, kInk);
    p.end();
    for (const auto &[minute, percent] : cover)
        add(minute, percent);
}

QPointF CloudPlot::at(int minute, double percent) const
{
    return {plot_.left() + (minute - first_ + 0.5) * perMinute_,
            plot_.bottom() - std::clamp(percent, 0.0, 100.0) * (plot_.height() - 1) / 100};
}

void CloudPlot::add(int minute, double percent)
{
    if (image_.isNull())
        return;
    QPainter p(&image_);
    p.setClipRect(plot_);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(kLine, 1.5));
    p.setBrush(kLine);
    if (lastMinute_ >= 0 && minute > lastMinute_ &&
        minute - lastMinute_ <= layout_.span(lastMinute_))
        p.drawLine(at(lastMinute_, lastPercent_), at(minute, percent));
    p.drawEllipse(at(minute, percent), 1.5, 1.5);
    lastMinute_ = minute;
    lastPercent_ = percent;
}
