/*
 * Turns sky pictures into columns of pixels along the meridian and paints them side by side into
 * one image, in which a minute's place follows from the layout. The public setters note in a bit
 * per minute whether it has a column or a gap, then leave the pixels to paint(), which draws due
 * minutes alone. A new layout goes through render(), which makes a new image, draws the margins
 * and moves the old columns across by reading them back from the old image. The margins are
 * redrawn apart from the sky, so a new date or horizon costs no column.
 */
#include "products/keogram.h"

#include "products/hour_axis.h"
#include "station/recording_state.h"

#include <QFont>
#include <QFontMetrics>
#include <QPainter>

#include <algorithm>
#include <cmath>
#include <numbers>

// Both times become minutes since midnight, with the seconds dropped: 9:05:40 gives 545.
KeogramLayout KeogramLayout::of(const RecordingState &rec)
{
    KeogramLayout l;
    l.start = rec.startTime.hour() * 60 + rec.startTime.minute();
    l.end = rec.endTime.hour() * 60 + rec.endTime.minute();
    // As the loop has it: an interval under a minute makes every minute due.
    l.interval = rec.interval.minute() > 0 ? rec.interval.minute() : 1;
    return l;
}

// The interval counts from the full hour, not from the start. At 7 minutes the due ones are :00,
// :07 and so on to :56, then :00 again, four minutes later. The interval must not be zero, which
// of() sees to.
bool KeogramLayout::isDue(int minute) const
{
    return start <= minute && minute < end && (minute % 60) % interval == 0;
}

// A window from 9:05 (545) at ten minutes is first due at 9:10 (550), and x() counts its pixels
// from there.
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

// Stops at the next due minute or at the window's end, whichever is first: at 7 minutes, :56 is
// four pixels wide where the others are seven.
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
    // Black from the start, so a caller gets a column of the asked height even when the picture
    // cannot be read. The depth must be 32 bits because the rows are read as QRgb below.
    std::vector<QRgb> out(size_t(std::max(height, 0)), 0xff000000);
    if (!disc.valid() || picture.isNull() || picture.depth() != 32 || height <= 0)
        return out;
    const double a = northAngle * std::numbers::pi / 180;
    // Image rows grow downward, hence the minus: at angle 0 north is (0, -1), straight up.
    const double ux = std::sin(a), uy = -std::cos(a); // toward north
    const double step = 2 * disc.radius / height;
    // About one sample per picture pixel along the line; a few dozen are
    // plenty for a mean, whatever radius the settings claim.
    const int samples = int(std::clamp(std::lround(step), 1L, 32L));
    // With a radius of 540 and 360 rows a row covers 3 pixels and takes 3 samples: row 0 reads at
    // 539.5, 538.5 and 537.5 pixels north of the centre.
    for (int k = 0; k < height; ++k) {
        int r = 0, g = 0, b = 0, n = 0;
        for (int s = 0; s < samples; ++s) {
            const double t = disc.radius - step * (k + (s + 0.5) / samples);
            const int x = int(std::floor(disc.cx + t * ux));
            const int y = int(std::floor(disc.cy + t * uy));
            // Counted before the bounds check, so a sample outside the picture enters the mean as
            // black and n is never zero.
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

// Walks the same line as meridianColumn, so that bit k belongs to row k of a 360-row column. A row
// that falls outside the mask stays unmasked.
std::bitset<360> meridianMasked(const QImage &mask, const SkyDisc &disc, double northAngle)
{
    std::bitset<360> out;
    if (mask.isNull() || !disc.valid())
        return out;
    const double a = northAngle * std::numbers::pi / 180;
    const double step = 2 * disc.radius / 360;
    for (int k = 0; k < 360; ++k) {
        // The middle of the row's stretch of the line, as the cover's grid
        // reads the mask.
        const double t = disc.radius - step * (k + 0.5);
        const int x = int(std::floor(disc.cx + t * std::sin(a)));
        const int y = int(std::floor(disc.cy - t * std::cos(a)));
        if (x >= 0 && y >= 0 && x < mask.width() && y < mask.height() &&
            qGray(mask.pixel(x, y)) < 32)
            out.set(size_t(k));
    }
    return out;
}

namespace {

// The bar beside the sky: light where the cover counts the row, dark where not.
constexpr QRgb kCounted = 0xffa0a0a0;
constexpr QRgb kNotCounted = 0xff303030;

// Letters a twentieth of a whole day's width: a day's keogram shrunk to a
// phone's width still reads.
int letterSize(int skyWidth)
{
    // A whole day of 1440 pixels gives 31; skies up to 639 pixels wide stay at the lower bound of
    // 14.
    return std::clamp((skyWidth + 80) / 48, 14, 32);
}

// The margin right of the sky: the bar and the horizon limit's labels.
int rightMargin(int f)
{
    // The terms follow drawCounted: gap, bar, gap, then three letter heights for the label. Change
    // them together, or the labels run off the picture.
    return f / 4 + std::max(4, f / 3) + f / 4 + 3 * f;
}

// Shared by render(), which measures it, and drawFrame(), which writes it.
const QString &keyText()
{
    static const QString key = QStringLiteral("no picture");
    return key;
}

QString titleOf(const QDate &day)
{
    return (day.isValid() ? day.toString(QStringLiteral("yyyy-MM-dd")) + QStringLiteral("  ")
                          : QString()) +
           QStringLiteral("keogram");
}

} // namespace

// Needs nothing but the layout, so render() can also work out where the sky lay in the previous
// image.
QRect Keogram::skyFor(const KeogramLayout &layout)
{
    const int w = layout.width();
    const int f = letterSize(w);
    return QRect(2 * f, 2 * f, w, kSkyHeight);
}

void Keogram::setDay(const QDate &day)
{
    if (day == day_)
        return;
    day_ = day;
    drawFrame();
}

void Keogram::setHorizon(double degrees)
{
    if (degrees == horizon_)
        return;
    horizon_ = degrees;
    drawFrame();
}

void Keogram::setMasked(const std::bitset<360> &rows)
{
    if (rows == masked_)
        return;
    masked_ = rows;
    // Without an image the rows are just kept; the next drawFrame() shows them.
    if (image_.isNull())
        return;
    QPainter p(&image_);
    drawCounted(p, letterSize(sky_.width()));
}

void Keogram::drawCounted(QPainter &p, int f)
{
    const int barLeft = sky_.right() + 1 + f / 4;
    const int barWidth = std::max(4, f / 3);
    // Two rows to a degree: a limit of 10 degrees takes 20 rows off each end and leaves rows 20 to
    // 339 to the mask.
    const double horizonRows = std::clamp(horizon_, 0.0, 90.0) / 180 * kSkyHeight;
    for (int k = 0; k < kSkyHeight; ++k) {
        const bool counted = !masked_.test(size_t(k)) && k + 0.5 >= horizonRows &&
                             k + 0.5 <= kSkyHeight - horizonRows;
        auto *line = reinterpret_cast<QRgb *>(image_.scanLine(sky_.top() + k));
        std::fill(line + barLeft, line + barLeft + barWidth, counted ? kCounted : kNotCounted);
    }
    if (horizon_ <= 0)
        return;
    // The horizon limit, on the north and the south side.
    const QFont font = productLetters(f);
    const QFontMetrics m(font);
    p.setFont(font);
    p.setPen(QColor(230, 230, 230));
    const QString text = QString::number(horizon_, 'g', 3) + QChar(0x00b0);
    const int labelLeft = barLeft + barWidth + f / 4;
    // setMasked() comes here without clearing the margins first, so the old labels are wiped
    // before the same text is drawn again. The half letter above and below is for labels at the
    // very edge of the sky.
    p.fillRect(QRect(labelLeft, sky_.top() - f / 2, image_.width() - labelLeft, kSkyHeight + f),
               Qt::black);
    for (const int y : {sky_.top() + int(std::lround(horizonRows)),
                        sky_.bottom() + 1 - int(std::lround(horizonRows))}) {
        p.drawLine(barLeft - f / 4, y, labelLeft - 2, y);
        p.drawText(QPoint(labelLeft, y + m.ascent() / 2 - m.descent() / 2), text);
    }
}

// Clears and redraws the four margins and leaves the sky's rectangle alone, since its pixels are
// the sole copy of the columns.
void Keogram::drawFrame()
{
    if (image_.isNull())
        return;
    const int f = letterSize(sky_.width());
    QPainter p(&image_);
    p.setRenderHint(QPainter::TextAntialiasing);
    const QRect top(0, 0, image_.width(), sky_.top());
    const QRect left(0, sky_.top(), sky_.left(), sky_.height());
    const QRect bottom(0, sky_.bottom() + 1, image_.width(), image_.height() - sky_.bottom() - 1);
    const QRect right(sky_.right() + 1, sky_.top(), image_.width() - sky_.right() - 1,
                      sky_.height());
    for (const QRect &r : {top, left, bottom, right})
        p.fillRect(r, Qt::black);
    const QColor ink(230, 230, 230);
    const QFont font = productLetters(f);
    p.setFont(font);
    p.setPen(ink);
    const QFontMetrics m(font);
    const int baseline = (sky_.top() + m.ascent() - m.descent()) / 2;
    p.drawText(QPoint(f / 2, baseline), titleOf(day_));
    // The key: what a minute without a picture looks like.
    const QString &key = keyText();
    const int keyX = image_.width() - f / 2 - m.horizontalAdvance(key);
    const QRect swatch(keyX - f * 3 / 2 - f / 3, (sky_.top() - f) / 2, f * 3 / 2, f);
    // The same pattern as in paint(), so that the key matches the gaps.
    for (int y = swatch.top(); y <= swatch.bottom(); ++y)
        for (int x = swatch.left(); x <= swatch.right(); ++x)
            image_.setPixel(x, y, (x + y) % 8 < 3 ? kGapHatch : kGap);
    p.drawText(QPoint(keyX, baseline), key);
    // North at the top, the zenith in the middle, south at the bottom.
    const struct {
        const char *text;
        int y;
    } marks[] = {{"N", sky_.top()}, {"Z", sky_.center().y()}, {"S", sky_.bottom()}};
    for (const auto &mark : marks) {
        const QString t = QString::fromLatin1(mark.text);
        // Centred on its mark, N would stick out above the sky and S below it; the clamp keeps
        // both beside it.
        const int y = std::clamp(mark.y + m.ascent() / 2 - m.descent() / 2, sky_.top() + m.ascent(),
                                 sky_.bottom());
        p.drawText(QPoint(sky_.left() - f / 3 - m.horizontalAdvance(t) - f / 4, y), t);
        p.drawLine(sky_.left() - f / 4, mark.y, sky_.left() - 1, mark.y);
    }
    drawCounted(p, f);
    // The axis ends with the sky: its last label stays under it.
    drawHourAxis(p, QRect(sky_.left(), bottom.top() + 2, sky_.width() + f, bottom.height() - 2),
                 layout_.firstDue(), layout_.end, 1.0, ink, f);
}

void Keogram::setLayout(const KeogramLayout &layout)
{
    // An unchanged layout is still rendered when it has a width but no image yet.
    if (layout == layout_ && (layout.width() == 0 || !image_.isNull()))
        return;
    const KeogramLayout before = layout_;
    layout_ = layout;
    // Shares the old pixels and keeps them alive while render() replaces image_.
    const QImage was = image_;
    render(before, was);
}

void Keogram::setColumn(int minute, std::vector<QRgb> column)
{
    if (!inDay(minute))
        return;
    // A short column is filled up with black and a long one cut, so paint() can read kSkyHeight
    // values.
    column.resize(kSkyHeight, 0xff000000);
    // Sky that the mask takes out shows faintly: darkened, still there.
    for (int y = 0; y < kSkyHeight; ++y)
        if (masked_.test(size_t(y))) {
            const QRgb v = column[size_t(y)];
            column[size_t(y)] = qRgb(qRed(v) / 2 + 20, qGreen(v) / 2 + 20, qBlue(v) / 2 + 20);
        }
    // Set even if the minute is not due and paint() draws nothing; render() drops such a bit at
    // the next layout.
    columns_.set(size_t(minute));
    paint(minute, column.data());
}

void Keogram::setGap(int minute)
{
    if (!inDay(minute))
        return;
    // Remembered also under a column: if render() cannot carry that column over, the minute is
    // hatched instead of left black.
    gaps_.set(size_t(minute));
    if (!hasColumn(minute))
        paint(minute, nullptr);
}

bool Keogram::adopt(const QImage &earlier, const std::vector<int> &minutes)
{
    // Equal size does not prove an equal layout: a window of the same length an hour later has the
    // same size. The caller answers for the match.
    if (image_.isNull() || earlier.size() != image_.size())
        return false;
    const QImage src = earlier.convertToFormat(QImage::Format_RGB32);
    for (int m : minutes) {
        if (!layout_.isDue(m))
            continue;
        std::vector<QRgb> column(kSkyHeight);
        // One pixel column is read per minute, the first of its span; paint() widens it again.
        for (int y = 0; y < kSkyHeight; ++y)
            column[size_t(y)] = src.pixel(sky_.left() + layout_.x(m), sky_.top() + y);
        // As drawn then: dimmed already where it was masked.
        columns_.set(size_t(m));
        paint(m, column.data());
    }
    return true;
}

void Keogram::render(const KeogramLayout &before, const QImage &was)
{
    const int w = layout_.width();
    // The bits survive an empty window. The next render() then finds no old image, drops the
    // columns and hatches the gaps that are due.
    if (w <= 0) {
        image_ = QImage();
        return;
    }
    sky_ = skyFor(layout_);
    const int f = letterSize(w);
    // Room for the date and the key above however short the window.
    const QFontMetrics m(productLetters(f));
    // The pieces of drawFrame's top line in order: margin, title, space, swatch, space, key,
    // margin. Any full date will do, as the day may be set later without a new image.
    const int heading = f / 2 + m.horizontalAdvance(titleOf(QDate(2000, 12, 31))) + 2 * f +
                        f * 3 / 2 + f / 3 + m.horizontalAdvance(keyText()) + f / 2;
    image_ = QImage(std::max(sky_.right() + 1 + rightMargin(f), heading),
                    sky_.bottom() + 1 + 2 * f + f / 2, QImage::Format_RGB32);
    if (image_.isNull())
        return;
    image_.fill(Qt::black);
    drawFrame();
    std::vector<QRgb> column(kSkyHeight);
    for (int m = 0; m < kMinutesADay; ++m) {
        if (columns_.test(size_t(m))) {
            // A picture's column moves from where the old layout had it; one
            // the new layout has no place for is gone.
            const QRect wasSky = skyFor(before);
            const int x = wasSky.left() + before.x(m);
            // The column must have been due in the old layout and be due in the new, and lie
            // inside the old image. Going from ten minutes to five, the column of 9:10 shrinks
            // from 10 pixels to 5, and 9:15 stays black until it is set.
            if (!was.isNull() && before.isDue(m) && layout_.isDue(m) && before.x(m) >= 0 &&
                x < was.width() && wasSky.bottom() < was.height()) {
                for (int y = 0; y < kSkyHeight; ++y)
                    column[size_t(y)] =
                        reinterpret_cast<const QRgb *>(was.constScanLine(wasSky.top() + y))[x];
                paint(m, column.data());
                continue;
            }
            // With the bit cleared, hasColumn() is false again and a later setGap() may hatch the
            // minute.
            columns_.reset(size_t(m));
        }
        if (gaps_.test(size_t(m)))
            paint(m, nullptr);
    }
}

// `column` null: a gap.
void Keogram::paint(int minute, const QRgb *column)
{
    // A minute that is not due has no x of its own and could land outside the sky.
    if (image_.isNull() || !layout_.isDue(minute))
        return;
    const int x0 = sky_.left() + layout_.x(minute);
    const int x1 = std::min(sky_.right() + 1, x0 + layout_.span(minute));
    for (int y = 0; y < kSkyHeight; ++y) {
        // scanLine() detaches a shared image, so a copy taken from image() earlier keeps its
        // pixels.
        auto *line = reinterpret_cast<QRgb *>(image_.scanLine(sky_.top() + y));
        if (column) {
            std::fill(line + x0, line + x1, column[y]);
            continue;
        }
        // Diagonal hatching, fixed to the picture so neighbours join up.
        for (int x = x0; x < x1; ++x)
            line[x] = (x + y) % 8 < 3 ? kGapHatch : kGap;
    }
}
