/*
 * Draws a day's cloud cover as a bar chart on an image, with a line for the oktas over it. One
 * call to reset() sets the time scale, paints the background, shading, axes and key, then replays
 * the stored points through add(); later points go straight to add(), on the same scale. Each
 * added point leaves its minute and oktas behind so that the next can join its line, hence points
 * belong in time order. The site has to be set before reset(), which paints the shading.
 */
#include "products/cloud_plot.h"

#include "products/cloud_cover.h"
#include "products/hour_axis.h"
#include "station/sun_times.h"

#include <QFont>
#include <QFontMetrics>
#include <QPainter>

#include <algorithm>
#include <cmath>

namespace {
// Letters that stay readable when the plot is shrunk to a phone's width.
constexpr int kLetters = 20;
constexpr int kBottom = 40;
// The plot's colours lie on the palette it is saved with (palette()).
const QColor kInk(51, 51, 51);
const QColor kGrid(224, 224, 224);
const QColor kOpaque(51, 102, 153);
const QColor kThin(153, 204, 255);
// For points whose opaque share is negative, where thin and opaque were not told apart.
const QColor kUnsplit(102, 153, 204);
const QColor kOktas(204, 102, 0);
const QColor kNoDaylight(240, 240, 240);
const QColor kNoDaylightText(152, 152, 152);

} // namespace

void CloudPlot::reset(const KeogramLayout &layout, const std::map<int, PlotPoint> &points,
                      const QDate &day)
{
    layout_ = layout;
    // Forgets the last point, so that the new day's okta line does not start from the old one's.
    lastMinute_ = -1;
    lastOktas_ = -1;
    image_ = QImage(kWidth, kHeight, QImage::Format_RGB32);
    if (image_.isNull())
        return;
    image_.fill(Qt::white);
    plot_ = kPlot;
    first_ = layout.width() > 0 ? layout.firstDue() : 0;
    // Without a layout the axis spans the whole day, minutes 0 to 1440.
    const int last = layout.width() > 0 ? layout.end : 24 * 60;
    perMinute_ = double(plot_.width()) / std::max(1, last - first_);

    QPainter p(&image_);
    p.setRenderHint(QPainter::TextAntialiasing);
    // Goes first, so that the grid lines and bars lie on top of the shading.
    shadeNoDaylight(p, day, last);
    const QFont font = productLetters(kLetters);
    p.setFont(font);
    const QFontMetrics metrics(font);
    for (int percent : {0, 25, 50, 75, 100}) {
        const int y = yOf(percent);
        p.setPen(kGrid);
        p.drawLine(plot_.left(), y, plot_.right(), y);
        // 25 and 75 get a line but no label.
        if (percent % 50)
            continue;
        p.setPen(kInk);
        const QString text = QString::number(percent) + QLatin1Char('%');
        p.drawText(QPoint(plot_.left() - 6 - metrics.horizontalAdvance(text),
                          y + metrics.ascent() / 2 - 2),
                   text);
    }
    // Oktas on the right: 8 at the top, as 100 %.
    p.setPen(kOktas);
    for (int okta = 0; okta <= 8; okta += 2) {
        const int y = yOf(okta * 12.5);
        p.drawLine(plot_.right() + 1, y, plot_.right() + 5, y);
        p.drawText(QPoint(plot_.right() + 9, y + metrics.ascent() / 2 - 2), QString::number(okta));
    }
    p.setPen(kInk);
    // An outline drawn with a one-pixel pen reaches one pixel past the rectangle's right and
    // bottom, so this frame lies just outside the plot on all four sides and no bar covers it.
    p.drawRect(plot_.adjusted(-1, -1, 0, 0));
    drawHourAxis(p, QRect(plot_.left(), plot_.bottom() + 2, plot_.width(), kBottom - 2), first_,
                 last, perMinute_, kInk, kLetters - 2);

    // The title and the key.
    p.setFont(font);
    p.setPen(kInk);
    const int titleY = 6 + metrics.ascent();
    p.drawText(QPoint(8, titleY),
               (day.isValid() ? day.toString(QStringLiteral("yyyy-MM-dd")) + QStringLiteral("  ")
                              : QString()) +
                   QStringLiteral("cloud cover"));
    const QFont small = productLetters(kLetters - 4);
    p.setFont(small);
    const QFontMetrics sm(small);
    const struct {
        QColor colour;
        const char *text;
    } key[] = {{kOpaque, "opaque"}, {kThin, "thin"}, {kUnsplit, "no reference"}, {kOktas, "oktas"}};
    int x = plot_.right() + 40;
    const int keyY = titleY + sm.height() + 4;
    // Laid out from the right edge leftwards, each text before its swatch, hence the list is
    // walked backwards to read in its own order.
    for (int i = int(std::size(key)) - 1; i >= 0; --i) {
        const QString text = QString::fromLatin1(key[i].text);
        x -= sm.horizontalAdvance(text);
        p.setPen(kInk);
        p.drawText(QPoint(x, keyY), text);
        x -= sm.height() + 4;
        // The swatch is a bar three pixels high, as thick as the line that add() draws.
        if (key[i].colour == kOktas)
            p.fillRect(QRect(x, keyY - sm.ascent() / 2 - 1, sm.height(), 3), kOktas);
        else
            p.fillRect(QRect(x, keyY - sm.ascent() + 2, sm.height(), sm.ascent() - 2),
                       key[i].colour);
        x -= 14;
    }
    // add() opens its own painter on the same image, and an image takes only one at a time.
    p.end();
    // The map yields its minutes in ascending order, as the joined okta line needs.
    for (const auto &[minute, point] : points)
        add(minute, point);
}

void CloudPlot::setSite(double latitude, double longitude, int tz)
{
    site_ = std::array<double, 3>{latitude, longitude, double(tz)};
}

void CloudPlot::shadeNoDaylight(QPainter &p, const QDate &day, int last)
{
    if (!site_ || !day.isValid())
        return;
    auto dark = [&](int minute) {
        // Minute 1440 is no valid QTime, so minutes outside the day take the sun of its first or
        // last minute.
        const int m = std::clamp(minute, 0, 24 * 60 - 1);
        const QDateTime at(day, QTime(m / 60, m % 60));
        return solarPositionAt(at, (*site_)[0], (*site_)[1], qint16((*site_)[2])).altitude <
               kDaylight;
    };
    // The sun's height every twenty minutes, and to the minute where it crosses.
    std::vector<std::pair<int, int>> spans;
    int from = first_, before = first_;
    bool wasDark = false;
    for (int m = first_;; m = std::min(m + 20, last)) {
        // The end of the window closes a dark span.
        const bool isDark = m < last && dark(m);
        if (isDark != wasDark) {
            int lo = before, hi = m; // dark at lo as it was, at hi as it is now
            // Halves the step until lo and hi are neighbours: between 400 and 420 it tries 410
            // first. hi ends as the first minute of the new state, so a span runs from its first
            // dark minute up to, but without, its end.
            while (hi - lo > 1) {
                const int mid = (lo + hi) / 2;
                (dark(mid) == wasDark ? lo : hi) = mid;
            }
            if (m == first_)
                hi = first_;
            if (wasDark)
                spans.emplace_back(from, hi);
            else
                from = hi;
        }
        wasDark = isDark;
        before = m;
        if (m >= last)
            break;
    }
    const QFont font = productLetters(kLetters - 4);
    const QFontMetrics m(font);
    p.setFont(font);
    const QString text = QStringLiteral("sun below %1%2").arg(kDaylight).arg(QChar(0x00b0));
    for (const auto &[a, b] : spans) {
        const int x0 = int(std::floor(xOf(a)));
        const int x1 = std::min(plot_.right() + 1, int(std::floor(xOf(b))));
        if (x1 <= x0)
            continue;
        p.fillRect(QRect(QPoint(x0, plot_.top()), QPoint(x1 - 1, plot_.bottom())), kNoDaylight);
        // The label is left out where it would not fit with four pixels to spare on either side.
        if (x1 - x0 >= m.horizontalAdvance(text) + 8) {
            p.setPen(kNoDaylightText);
            p.drawText(
                QPoint((x0 + x1 - m.horizontalAdvance(text)) / 2, plot_.top() + 6 + m.ascent()),
                text);
        }
    }
}

void CloudPlot::addChart(QImage &plot, const QImage &chart)
{
    if (plot.isNull() || chart.isNull())
        return;
    QPainter(&plot).drawImage(kChartAt, chart);
}

const QList<QRgb> &CloudPlot::palette()
{
    static const QList<QRgb> table = [] {
        QList<QRgb> t;
        // A colour cube for the letters' soft edges, greys for the chart's
        // picture, and the plot's own colours exactly.
        for (int r = 0; r < 6; ++r)
            for (int g = 0; g < 6; ++g)
                for (int b = 0; b < 6; ++b)
                    t.append(qRgb(r * 51, g * 51, b * 51));
        // The cube has 216 colours and these greys, 8 to 248, add 31, which makes 247 of the 256
        // an indexed image can hold. The plot's greys 152, 224 and 240 are among them; a new
        // colour outside both sets takes one of the nine places left.
        for (int k = 1; k < 32; ++k)
            if (k * 8 % 51)
                t.append(qRgb(k * 8, k * 8, k * 8));
        for (const QColor &c :
             {kInk, kGrid, kOpaque, kThin, kUnsplit, kOktas, kNoDaylight, kNoDaylightText})
            if (!t.contains(c.rgb()))
                t.append(c.rgb());
        return t;
    }();
    return table;
}

double CloudPlot::xOf(int minute) const
{
    return plot_.left() + (minute - first_) * perMinute_;
}

int CloudPlot::yOf(double percent) const
{
    // 0 % falls on the plot's bottom row and 100 % on its top row, hence height - 1; values beyond
    // are held to these.
    return plot_.bottom() -
           int(std::lround(std::clamp(percent, 0.0, 100.0) * (plot_.height() - 1) / 100));
}

void CloudPlot::add(int minute, const PlotPoint &point)
{
    if (image_.isNull() || point.cloud < 0)
        return;
    QPainter p(&image_);
    p.setClipRect(plot_);
    const int span = layout_.width() > 0 ? layout_.span(minute) : 1;
    const int x0 = int(std::floor(xOf(minute)));
    // The bar ends where one starting span minutes later begins, so neighbours meet without a gap;
    // it is at least one pixel wide however narrow a minute is.
    const int x1 = std::max(x0 + 1, int(std::floor(xOf(minute + span))));
    const int base = plot_.bottom() + 1;
    if (point.opaque >= 0) {
        const int yOpaque = yOf(point.opaque);
        // Thin cloud is stacked on the opaque: with 70 % cloud, 30 % of it opaque, it fills from
        // 30 to 70. A total below the opaque share leaves no thin part.
        const int yCloud = std::min(yOf(point.cloud), yOpaque);
        p.fillRect(QRect(QPoint(x0, yOpaque), QPoint(x1 - 1, base - 1)), kOpaque);
        if (yCloud < yOpaque)
            p.fillRect(QRect(QPoint(x0, yCloud), QPoint(x1 - 1, yOpaque - 1)), kThin);
    } else {
        p.fillRect(QRect(QPoint(x0, yOf(point.cloud)), QPoint(x1 - 1, base - 1)), kUnsplit);
    }
    if (point.oktas >= 0) {
        const int y = yOf(point.oktas * 12.5);
        p.setPen(QPen(kOktas, 3));
        // Joined to the minute before when it was the due one before.
        if (lastMinute_ >= 0 && lastOktas_ >= 0 && minute > lastMinute_ &&
            minute - lastMinute_ <= layout_.span(lastMinute_))
            p.drawLine(QPoint(x0, yOf(lastOktas_ * 12.5)), QPoint(x0, y));
        p.drawLine(QPoint(x0, y), QPoint(x1, y));
    }
    lastMinute_ = minute;
    lastOktas_ = point.oktas;
}
