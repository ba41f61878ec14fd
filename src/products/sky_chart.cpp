/*
 * Draws a round chart of the sky with north up and east left: a grey picture of the day, darkened
 * where cover is not counted, under a hatched band for the sun's mask. setup() comes first, as
 * offer() and draw() do nothing useful without it. offer() keeps a reduced grey copy of a picture
 * when the sun stands high enough, in the picture's own orientation. draw() changes no state; it
 * maps each chart pixel back into the picture to find its grey value and whether it counts.
 */
#include "products/sky_chart.h"

#include "products/hour_axis.h"
#include "station/sun_times.h"

#include <QFont>
#include <QFontMetrics>
#include <QPainter>
#include <QPainterPath>
#include <QPainterPathStroker>

#include <algorithm>
#include <cmath>
#include <numbers>

namespace {

constexpr double kRad = std::numbers::pi / 180;
constexpr int kDiscTop = 42;
// Without a daylit picture yet, the counted sky is a plain light grey.
constexpr int kNoBackdrop = 200;
const QColor kInk(51, 51, 51);
const QColor kSun = QColor::fromRgb(SkyChart::kSunColour);

} // namespace

// Distance from the centre grows evenly as altitude falls: 90 degrees is the centre, 45 half the
// radius, 0 the rim, and negative altitudes lie outside it. The minus before the sine puts east on
// the left.
QPointF SkyChart::chartPoint(double altitude, double azimuth)
{
    const double r = kDisc / 2.0;
    const double rho = r * (90 - altitude) / 90;
    return QPointF((kWidth - kDisc) / 2 + r - rho * std::sin(azimuth * kRad),
                   kDiscTop + r - rho * std::cos(azimuth * kRad));
}

// Masks are compared by cache key, not by pixels, so the same file loaded again counts as a
// change. That costs a redraw but keeps the check cheap.
bool SkyChart::sameSetup(const SkyChartSetup &o) const
{
    const SkyChartSetup &s = setup_;
    return hasSetup_ && s.disc.cx == o.disc.cx && s.disc.cy == o.disc.cy &&
           s.disc.radius == o.disc.radius && s.picture == o.picture &&
           s.orientation == o.orientation && s.horizonDegrees == o.horizonDegrees &&
           s.sunMaskDegrees == o.sunMaskDegrees && s.mask.cacheKey() == o.mask.cacheKey() &&
           s.day == o.day && s.firstMinute == o.firstMinute && s.endMinute == o.endMinute &&
           s.latitude == o.latitude && s.longitude == o.longitude && s.tz == o.tz;
}

void SkyChart::setup(const SkyChartSetup &setup)
{
    if (sameSetup(setup))
        return;
    // Another day, or the sky elsewhere in the picture: the backdrop would
    // not fit.
    if (!hasSetup_ || setup_.day != setup.day || setup_.disc.cx != setup.disc.cx ||
        setup_.disc.cy != setup.disc.cy || setup_.disc.radius != setup.disc.radius ||
        setup_.picture != setup.picture) {
        // A change of mask, limits, window or orientation keeps the backdrop: it is stored
        // unturned, and draw() applies the orientation.
        backdrop_ = QImage();
        backdropSun_ = -90;
    }
    setup_ = setup;
    hasSetup_ = true;
    changed_ = true;
}

void SkyChart::offer(const QImage &picture, double sunAltitude)
{
    // A backdrop gives way to a picture with the sun at least one degree higher: after one at 20
    // degrees, 20.9 is refused and 21 taken. It is thus renewed while the sun climbs and kept
    // through the afternoon, without work for each shot.
    if (!hasSetup_ || !setup_.disc.valid() || picture.size() != setup_.picture ||
        picture.depth() != 32 || sunAltitude < kBackdropSun ||
        (!backdrop_.isNull() && sunAltitude < backdropSun_ + 1))
        return;
    QImage grey(kDisc, kDisc, QImage::Format_Grayscale8);
    if (grey.isNull())
        return;
    // One picture pixel per chart pixel, row by row over the disc's square.
    const SkyDisc &d = setup_.disc;
    const double step = 2 * d.radius / kDisc;
    std::vector<int> xs(kDisc);
    // The columns are the same for each row, so they are worked out once; the half takes the
    // middle of the chart pixel.
    for (int i = 0; i < kDisc; ++i)
        xs[size_t(i)] = int(std::floor(d.cx - d.radius + (i + 0.5) * step));
    for (int j = 0; j < kDisc; ++j) {
        uchar *out = grey.scanLine(j);
        const int y = int(std::floor(d.cy - d.radius + (j + 0.5) * step));
        if (y < 0 || y >= picture.height()) {
            std::fill(out, out + kDisc, 0);
            continue;
        }
        const auto *line = reinterpret_cast<const QRgb *>(picture.constScanLine(y));
        for (int i = 0; i < kDisc; ++i) {
            const int x = xs[size_t(i)];
            out[i] = x < 0 || x >= picture.width() ? 0 : uchar(qGray(line[x]));
        }
    }
    // Replaced once the new one is complete, so a failed allocation above leaves the old backdrop
    // in place.
    backdrop_ = grey;
    backdropSun_ = sunAltitude;
    changed_ = true;
}

QImage SkyChart::draw() const
{
    if (!hasSetup_ || !setup_.disc.valid() || setup_.picture.isEmpty())
        return QImage();
    QImage image(kWidth, kHeight, QImage::Format_RGB32);
    if (image.isNull())
        return image;
    image.fill(Qt::white);
    const SkyChartSetup &s = setup_;
    // Seen from below with north up and east left, a chart point at (u, v)
    // of the chart's radius lies in the picture at the disc's centre plus
    // the same vector turned by the camera's north angle (and mirrored with
    // it), as skyPoint places a direction.
    const double n0 = s.orientation.northAngle * kRad;
    const double c = std::cos(n0), sn = std::sin(n0);
    // A mask of another size cannot be matched to the picture's pixels and is left out, as if
    // there were none.
    const QImage mask = s.mask.size() == s.picture ? s.mask : QImage();
    const int w = s.picture.width(), h = s.picture.height();
    const int left = (kWidth - kDisc) / 2;
    // The sky: bright where it counts, darkened where it does not.
    for (int j = 0; j < kDisc; ++j) {
        auto *line = reinterpret_cast<QRgb *>(image.scanLine(kDiscTop + j)) + left;
        const double v = (j + 0.5) / (kDisc / 2.0) - 1;
        for (int i = 0; i < kDisc; ++i) {
            const double u = (i + 0.5) / (kDisc / 2.0) - 1;
            const double rho = std::hypot(u, v);
            // The corners outside the circle stay white.
            if (rho > 1)
                continue;
            // At angle 0 the vector stays as it is, or has its sideways part flipped when
            // mirrored. At 90 degrees chart north (0, -1) becomes (1, 0), to the right in the
            // picture, mirrored or not, which agrees with the line meridianColumn follows.
            const double dx = s.orientation.mirrored ? -(u * c + v * sn) : u * c - v * sn;
            const double dy = s.orientation.mirrored ? v * c - u * sn : v * c + u * sn;
            const int x = int(std::floor(s.disc.cx + s.disc.radius * dx));
            const int y = int(std::floor(s.disc.cy + s.disc.radius * dy));
            int g = 0;
            if (x >= 0 && y >= 0 && x < w && y < h) {
                if (backdrop_.isNull()) {
                    g = kNoBackdrop;
                } else {
                    // Brings -1..1 to a backdrop index; the clamp catches the rim, where 1 would
                    // give kDisc, one past the end.
                    const int bx = std::clamp(int((dx + 1) / 2 * kDisc), 0, kDisc - 1);
                    const int by = std::clamp(int((dy + 1) / 2 * kDisc), 0, kDisc - 1);
                    g = backdrop_.constScanLine(by)[bx];
                }
                // The inverse of chartPoint: half the radius out is 45 degrees up. The mask's
                // threshold of 32 is the one meridianMasked uses.
                const bool counted = 90 * (1 - rho) >= s.horizonDegrees &&
                                     (mask.isNull() || qGray(mask.pixel(x, y)) >= 32);
                if (!counted)
                    g = g * 3 / 10;
            }
            line[i] = qRgb(g, g, g);
        }
    }
    // Opened after the pixel loop, so the lines and letters go on top of the sky.
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    const QPointF centre = chartPoint(90, 0);
    const double r = kDisc / 2.0;
    const auto at = &SkyChart::chartPoint;
    QPainterPath disc;
    disc.addEllipse(centre, r, r);
    // The band the sun's mask sweeps through the measured minutes.
    const std::vector<QPointF> path = sunPath(s);
    if (!path.empty() && s.sunMaskDegrees > 0) {
        QPainterPath track(at(path.front().x(), path.front().y()));
        for (const QPointF &sun : path)
            track.lineTo(at(sun.x(), sun.y()));
        QPainterPathStroker stroker;
        // One degree of altitude is a ninetieth of the radius, and the mask reaches to both sides
        // of the sun: 10 degrees make a band 20/90 of the radius wide.
        stroker.setWidth(2 * r * s.sunMaskDegrees / 90);
        stroker.setCapStyle(Qt::RoundCap);
        stroker.setJoinStyle(Qt::RoundJoin);
        // Merges the stroke's overlaps and cuts off what reaches beyond the horizon.
        const QPainterPath band = stroker.createStroke(track).simplified().intersected(disc);
        p.setPen(QPen(kSun, 1.5));
        p.setBrush(QBrush(kSun, Qt::BDiagPattern));
        p.drawPath(band);
    }
    // Otherwise the circles below would be filled with the sun's hatching.
    p.setBrush(Qt::NoBrush);
    // The horizon limit's ring, and the horizon itself.
    const double limit = r * (90 - std::clamp(s.horizonDegrees, 0.0, 90.0)) / 90;
    if (s.horizonDegrees > 0) {
        p.setPen(QPen(Qt::white, 1, Qt::DashLine));
        p.drawEllipse(centre, limit, limit);
    }
    p.setPen(QPen(kInk, 1));
    p.drawEllipse(centre, r, r);

    // North, east, south and west, and what the chart is.
    const QFont font = productLetters(14);
    p.setFont(font);
    const QFontMetrics m(font);
    const struct {
        const char *text;
        double azimuth;
    } compass[] = {{"N", 0}, {"E", 90}, {"S", 180}, {"W", 270}};
    for (const auto &point : compass) {
        const QString t = QString::fromLatin1(point.text);
        // Nine degrees below the horizon is 1.1 times the radius, just outside the rim.
        const QPointF edge = at(-9, point.azimuth);
        p.drawText(QPointF(edge.x() - m.horizontalAdvance(t) / 2.0,
                           edge.y() + (m.ascent() - m.descent()) / 2.0),
                   t);
    }
    const QFont title = productLetters(16);
    p.setFont(title);
    const QString name = QStringLiteral("counted sky");
    p.drawText(QPoint((kWidth - QFontMetrics(title).horizontalAdvance(name)) / 2,
                      QFontMetrics(title).ascent()),
               name);
    const QFont small = productLetters(13);
    p.setFont(small);
    const QFontMetrics sm(small);
    // The degree sign fills %2 in both places: limits of 10 and 15 read "from 10° up, sun 15°".
    const QString limits = QStringLiteral("from %1%2 up, sun %3%2")
                               .arg(s.horizonDegrees, 0, 'g', 3)
                               .arg(QChar(0x00b0))
                               .arg(s.sunMaskDegrees, 0, 'g', 3);
    p.drawText(QPoint((kWidth - sm.horizontalAdvance(limits)) / 2, kHeight - sm.descent() - 1),
               limits);
    return image;
}

// Each point holds the altitude as x and the azimuth as y, not a place on the chart; draw()
// converts them. An invalid day gives an empty path, and then no band is drawn.
std::vector<QPointF> SkyChart::sunPath(const SkyChartSetup &s)
{
    std::vector<QPointF> out;
    if (!s.day.isValid())
        return out;
    // Steps of ten minutes, cut to the day so that QTime gets a valid hour. The end is left out: a
    // window from 540 to 1020 is last sampled at 1010.
    for (int m = std::max(0, s.firstMinute); m < std::min(s.endMinute, 24 * 60); m += 10) {
        const SolarPosition sun = solarPositionAt(QDateTime(s.day, QTime(m / 60, m % 60)),
                                                  s.latitude, s.longitude, qint16(s.tz));
        if (sun.altitude >= kDaylight)
            out.emplace_back(sun.altitude, sun.azimuth);
    }
    return out;
}
