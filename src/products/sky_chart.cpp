#include "products/sky_chart.h"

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

QFont letters(int size)
{
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setStyleHint(QFont::SansSerif);
    font.setPixelSize(size);
    return font;
}

} // namespace

QPointF SkyChart::chartPoint(double altitude, double azimuth)
{
    const double r = kDisc / 2.0;
    const double rho = r * (90 - altitude) / 90;
    return QPointF((kWidth - kDisc) / 2 + r - rho * std::sin(azimuth * kRad),
                   kDiscTop + r - rho * std::cos(azimuth * kRad));
}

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
    const bool samePlace =
        hasSetup_ && setup_.disc.cx == setup.disc.cx && setup_.disc.cy == setup.disc.cy &&
        setup_.disc.radius == setup.disc.radius && setup_.picture == setup.picture &&
        setup_.orientation == setup.orientation;
    const bool newDay = !hasSetup_ || setup_.day != setup.day;
    setup_ = setup;
    hasSetup_ = true;
    changed_ = true;
    path_ = sunPath(setup);
    if (newDay || !samePlace) {
        // Another day, or the sky lies elsewhere in the picture: yesterday's
        // backdrop would not fit.
        backdrop_.clear();
        backdropSun_ = -90;
    }
    const int n = kDisc * kDisc;
    source_.assign(size_t(n), -1);
    counted_.assign(size_t(n), false);
    if (!setup.disc.valid() || setup.picture.isEmpty())
        return;
    // Seen from below with north up and east left, a chart point at (u, v)
    // of the chart's radius lies in the picture at the disc's centre plus
    // the same vector turned by the camera's north angle (and mirrored with
    // it), as skyPoint places a direction.
    const double n0 = setup.orientation.northAngle * kRad;
    const double c = std::cos(n0), s = std::sin(n0);
    const double scale = setup.disc.radius;
    const QImage &mask = setup.mask.size() == setup.picture ? setup.mask : QImage();
    const int w = setup.picture.width(), h = setup.picture.height();
    for (int j = 0; j < kDisc; ++j) {
        const double v = (j + 0.5) / (kDisc / 2.0) - 1;
        for (int i = 0; i < kDisc; ++i) {
            const double u = (i + 0.5) / (kDisc / 2.0) - 1;
            const double rho = std::hypot(u, v);
            if (rho > 1)
                continue;
            const double dx = setup.orientation.mirrored ? -(u * c + v * s) : u * c - v * s;
            const double dy = setup.orientation.mirrored ? v * c - u * s : v * c + u * s;
            const int x = int(std::floor(setup.disc.cx + scale * dx));
            const int y = int(std::floor(setup.disc.cy + scale * dy));
            if (x < 0 || y < 0 || x >= w || y >= h)
                continue;
            const size_t k = size_t(j) * kDisc + size_t(i);
            source_[k] = qint32(y) * w + x;
            const double elevation = 90 * (1 - rho);
            counted_[k] = elevation >= setup.horizonDegrees &&
                          (mask.isNull() || qGray(mask.pixel(x, y)) >= 32);
        }
    }
}

void SkyChart::offer(const QImage &picture, double sunAltitude)
{
    if (!hasSetup_ || picture.size() != setup_.picture || picture.depth() != 32 ||
        (!backdrop_.empty() && sunAltitude < backdropSun_ + 1))
        return;
    const auto *pixels = reinterpret_cast<const QRgb *>(picture.constBits());
    if (picture.bytesPerLine() != picture.width() * 4)
        return;
    backdrop_.assign(source_.size(), 0);
    for (size_t k = 0; k < source_.size(); ++k)
        if (source_[k] >= 0)
            backdrop_[k] = quint8(qGray(pixels[source_[k]]));
    backdropSun_ = sunAltitude;
    changed_ = true;
}

const QImage &SkyChart::draw()
{
    if (!changed_)
        return image_;
    changed_ = false;
    if (!hasSetup_ || !setup_.disc.valid()) {
        image_ = QImage();
        return image_;
    }
    image_ = QImage(kWidth, kHeight, QImage::Format_RGB32);
    if (image_.isNull())
        return image_;
    image_.fill(Qt::white);
    const int left = (kWidth - kDisc) / 2;
    // The sky: bright where it counts, darkened where it does not.
    for (int j = 0; j < kDisc; ++j) {
        auto *line = reinterpret_cast<QRgb *>(image_.scanLine(kDiscTop + j)) + left;
        for (int i = 0; i < kDisc; ++i) {
            const size_t k = size_t(j) * kDisc + size_t(i);
            const double u = (i + 0.5) / (kDisc / 2.0) - 1, v = (j + 0.5) / (kDisc / 2.0) - 1;
            if (u * u + v * v > 1)
                continue;
            int g = source_[k] < 0 ? 0 : backdrop_.empty() ? kNoBackdrop : backdrop_[k];
            if (!counted_[k])
                g = g * 3 / 10;
            line[i] = qRgb(g, g, g);
        }
    }
    QPainter p(&image_);
    p.setRenderHint(QPainter::Antialiasing);
    const QPointF centre = chartPoint(90, 0);
    const double r = kDisc / 2.0;
    const auto at = &SkyChart::chartPoint;
    QPainterPath disc;
    disc.addEllipse(centre, r, r);
    // The band the sun's mask sweeps through the measured minutes.
    if (!path_.empty() && setup_.sunMaskDegrees > 0) {
        QPainterPath track(at(path_.front().x(), path_.front().y()));
        for (const QPointF &sun : path_)
            track.lineTo(at(sun.x(), sun.y()));
        QPainterPathStroker stroker;
        stroker.setWidth(2 * r * setup_.sunMaskDegrees / 90);
        stroker.setCapStyle(Qt::RoundCap);
        stroker.setJoinStyle(Qt::RoundJoin);
        const QPainterPath band = stroker.createStroke(track).simplified().intersected(disc);
        p.setPen(QPen(kSun, 1.5));
        p.setBrush(QBrush(kSun, Qt::BDiagPattern));
        p.drawPath(band);
    }
    p.setBrush(Qt::NoBrush);
    // The horizon limit's ring, and the horizon itself.
    const double limit = r * (90 - std::clamp(setup_.horizonDegrees, 0.0, 90.0)) / 90;
    if (setup_.horizonDegrees > 0) {
        p.setPen(QPen(Qt::white, 1, Qt::DashLine));
        p.drawEllipse(centre, limit, limit);
    }
    p.setPen(QPen(kInk, 1));
    p.drawEllipse(centre, r, r);

    // North, east, south and west, and what the chart is.
    const QFont font = letters(14);
    p.setFont(font);
    const QFontMetrics m(font);
    const struct {
        const char *text;
        double azimuth;
    } compass[] = {{"N", 0}, {"E", 90}, {"S", 180}, {"W", 270}};
    for (const auto &c : compass) {
        const QString t = QString::fromLatin1(c.text);
        const QPointF edge = at(-9, c.azimuth);
        p.drawText(QPointF(edge.x() - m.horizontalAdvance(t) / 2.0,
                           edge.y() + (m.ascent() - m.descent()) / 2.0),
                   t);
    }
    const QFont title = letters(16);
    p.setFont(title);
    const QString name = QStringLiteral("counted sky");
    p.drawText(QPoint((kWidth - QFontMetrics(title).horizontalAdvance(name)) / 2,
                      QFontMetrics(title).ascent()),
               name);
    const QFont small = letters(13);
    p.setFont(small);
    const QFontMetrics sm(small);
    const QString limits = QStringLiteral("from %1%2 up, sun %3%2")
                               .arg(setup_.horizonDegrees, 0, 'g', 3)
                               .arg(QChar(0x00b0))
                               .arg(setup_.sunMaskDegrees, 0, 'g', 3);
    p.drawText(QPoint((kWidth - sm.horizontalAdvance(limits)) / 2, kHeight - sm.descent() - 1),
               limits);
    return image_;
}

std::vector<QPointF> SkyChart::sunPath(const SkyChartSetup &s)
{
    std::vector<QPointF> out;
    if (!s.day.isValid())
        return out;
    for (int m = std::max(0, s.firstMinute); m < std::min(s.endMinute, 24 * 60); m += 10) {
        const SolarPosition sun = solarPositionAt(QDateTime(s.day, QTime(m / 60, m % 60)),
                                                  s.latitude, s.longitude, qint16(s.tz));
        if (sun.altitude >= kDaylight)
            out.emplace_back(sun.altitude, sun.azimuth);
    }
    return out;
}
