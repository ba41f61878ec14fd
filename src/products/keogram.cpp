#include "products/keogram.h"

#include "products/hour_axis.h"
#include "station/recording_state.h"

#include <QPainter>

#include <algorithm>
#include <cmath>
#include <numbers>

KeogramLayout KeogramLayout::of(const RecordingState &rec)
{
    KeogramLayout l;
    l.start = rec.startTime.hour() * 60 + rec.startTime.minute();
    l.end = rec.endTime.hour() * 60 + rec.endTime.minute();
    // As the loop has it: an interval under a minute makes every minute due.
    l.interval = rec.interval.minute() > 0 ? rec.interval.minute() : 1;
    return l;
}

bool KeogramLayout::isDue(int minute) const
{
    return start <= minute && minute < end && (minute % 60) % interval == 0;
}

int KeogramLayout::firstDue() const
{
    for (int m = std::max(start, 0); m < end; ++m)
        if (isDue(m))
            return m;
    return end;
}

int KeogramLayout::width() const
{
    return std::max(0, end - firstDue());
}

int KeogramLayout::x(int minute) const
{
    return minute - firstDue();
}

int KeogramLayout::span(int minute) const
{
    int next = minute + 1;
    while (next < end && !isDue(next))
        ++next;
    return std::max(1, next - minute);
}

std::vector<QRgb> meridianColumn(const QImage &picture, const SkyDisc &disc, double northAngle,
                                 int height)
{
    std::vector<QRgb> out(size_t(std::max(height, 0)), 0xff000000);
    if (!disc.valid() || picture.isNull() || picture.depth() != 32 || height <= 0)
        return out;
    const double a = northAngle * std::numbers::pi / 180;
    const double ux = std::sin(a), uy = -std::cos(a); // toward north
    const double step = 2 * disc.radius / height;
    // About one sample per picture pixel along the line; a few dozen are
    // plenty for a mean, whatever radius the settings claim.
    const int samples = int(std::clamp(std::lround(step), 1L, 32L));
    for (int k = 0; k < height; ++k) {
        int r = 0, g = 0, b = 0, n = 0;
        for (int s = 0; s < samples; ++s) {
            const double t = disc.radius - step * (k + (s + 0.5) / samples);
            const int x = int(std::floor(disc.cx + t * ux));
            const int y = int(std::floor(disc.cy + t * uy));
            ++n;
            if (x < 0 || y < 0 || x >= picture.width() || y >= picture.height())
                continue;
            const QRgb v = reinterpret_cast<const QRgb *>(picture.constScanLine(y))[x];
            r += qRed(v);
            g += qGreen(v);
            b += qBlue(v);
        }
        out[size_t(k)] = qRgb(r / n, g / n, b / n);
    }
    return out;
}

void Keogram::setLayout(const KeogramLayout &layout)
{
    if (layout == layout_ && (layout.width() == 0 || !image_.isNull()))
        return;
    const KeogramLayout before = layout_;
    layout_ = layout;
    const QImage was = image_;
    render(before, was);
}

void Keogram::setColumn(int minute, std::vector<QRgb> column)
{
    if (!inDay(minute))
        return;
    column.resize(kSkyHeight, 0xff000000);
    columns_.set(size_t(minute));
    paint(minute, column.data());
}

void Keogram::setGap(int minute)
{
    if (!inDay(minute))
        return;
    gaps_.set(size_t(minute));
    if (!hasColumn(minute))
        paint(minute, nullptr);
}

bool Keogram::adopt(const QImage &earlier, const std::vector<int> &minutes)
{
    if (image_.isNull() || earlier.size() != image_.size())
        return false;
    const QImage src = earlier.convertToFormat(QImage::Format_RGB32);
    for (int m : minutes) {
        if (!layout_.isDue(m))
            continue;
        std::vector<QRgb> column(kSkyHeight);
        for (int y = 0; y < kSkyHeight; ++y)
            column[size_t(y)] = src.pixel(layout_.x(m), y);
        setColumn(m, std::move(column));
    }
    return true;
}

void Keogram::render(const KeogramLayout &before, const QImage &was)
{
    const int w = layout_.width();
    if (w <= 0) {
        image_ = QImage();
        return;
    }
    image_ = QImage(w, kSkyHeight + kAxisHeight, QImage::Format_RGB32);
    if (image_.isNull())
        return;
    image_.fill(Qt::black);
    {
        QPainter p(&image_);
        const int first = layout_.firstDue();
        drawHourAxis(p, QRect(0, kSkyHeight, w, kAxisHeight), first, layout_.end, 1.0,
                     QColor(220, 220, 220));
    }
    std::vector<QRgb> column(kSkyHeight);
    for (int m = 0; m < kMinutesADay; ++m) {
        if (columns_.test(size_t(m))) {
            // A picture's column moves from where the old layout had it; one
            // the new layout has no place for is gone.
            const int x = before.x(m);
            if (!was.isNull() && before.isDue(m) && layout_.isDue(m) && x >= 0 && x < was.width()) {
                for (int y = 0; y < kSkyHeight; ++y)
                    column[size_t(y)] = reinterpret_cast<const QRgb *>(was.constScanLine(y))[x];
                paint(m, column.data());
                continue;
            }
            columns_.reset(size_t(m));
        }
        if (gaps_.test(size_t(m)))
            paint(m, nullptr);
    }
}

// `column` null: a gap.
void Keogram::paint(int minute, const QRgb *column)
{
    if (image_.isNull() || !layout_.isDue(minute))
        return;
    const int x0 = layout_.x(minute);
    const int x1 = std::min(image_.width(), x0 + layout_.span(minute));
    for (int y = 0; y < kSkyHeight; ++y) {
        const QRgb v = column ? column[y] : kGap;
        auto *line = reinterpret_cast<QRgb *>(image_.scanLine(y));
        std::fill(line + x0, line + x1, v);
    }
}
