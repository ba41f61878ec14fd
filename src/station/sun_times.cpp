#include "station/sun_times.h"

#include <array>
#include <cmath>
#include <numbers>

namespace {

constexpr double RAD = 0.017453292519943278; // degrees to radians
constexpr double DEG = 57.2957795130822;     // radians to degrees
constexpr double Horizon = -0.5;             // altitude of sunrise and sunset, degrees
constexpr int MinutesPerDay = 1440;

double Fix(double x)
{
    return std::trunc(x);
}

// The arcsine as the station has always taken it, atan(s / sqrt(1 - s^2)),
// with the argument held to [-1, 1] so that the poles give +-90 degrees
// instead of a division by zero.
double arcsin(double s)
{
    if (s >= 1.0)
        return std::numbers::pi / 2;
    if (s <= -1.0)
        return -std::numbers::pi / 2;
    if (std::isnan(s))
        return 0.0;
    return std::atan(s / std::sqrt(1.0 - s * s));
}

double roundHalfEven(double x)
{
    const double r = std::round(x); // halves away from zero
    if (std::fabs(x - std::trunc(x)) == 0.5)
        return 2.0 * std::round(x / 2.0);
    return r;
}

SunEvent eventAt(int n, qint16 timeZone)
{
    SunEvent e;
    e.found = true;
    e.utMinute = n;
    const int hh = n / 60;
    e.minute = n - 60 * hh;
    e.localHour = sun_detail::localHour(hh, timeZone);
    return e;
}

QString windowText(const SunEvent &e, int shiftMinutes)
{
    if (!e.found)
        return QString();
    return e.localTime().addSecs(shiftMinutes * 60).toString(QStringLiteral("h:mm:ss"));
}

} // namespace

namespace sun_detail {

double dayCount(int year, int month, int day)
{
    const double A = Fix((14 - month) / 12.0);
    const double YY = year - A + 4800;
    return Fix(1461 * YY / 4) + Fix(367 * (month - 2 + 12 * A) / 12) -
           Fix(3 * Fix(YY / 100 + 1) / 4) + day - 2447095.5;
}

double solarAltitude(int year, int month, int day, double u, double latitude, double longitude)
{
    return solarPosition(year, month, day, u, latitude, longitude).altitude;
}

SolarPosition solarPosition(int year, int month, int day, double u, double latitude,
                            double longitude)
{
    const double phi = latitude * RAD;
    // 0.5 s for every year since 1980: the drift of UT against ephemeris time.
    const double t = u + (year - 1980) * 0.5 / 3600;
    const double d = dayCount(year, month, day) + t / 24;
    const double T = d / 36525;

    const double e = 0.01675104 - 0.0000418 * T;
    const double Ma = (358.47583 + 35999.04975 * T - 0.00015 * T * T) * RAD;
    double E = 0;
    for (int i = 0; i < 5; ++i)
        E = Ma + e * std::sin(E);
    const double v = std::atan(std::sqrt((1 + e) / (1 - e)) * std::tan(E / 2)) * 114.5915590261644;
    const double r = 1 - e * std::cos(E);
    const double w = 281.22083 + 1.71917331 * T + 0.000453 * T * T;

    const double T1 = (T - 1) * RAD;
    const double P =
        0.0001 *
        (20 * std::cos(32964 * T1 + 2.757620218151) + 18 * std::cos(19 * T1 + 2.775073510671) +
         18 * std::cos(445267 * T1 + 3.630284844148) + 15 * std::cos(45038 * T1 + 4.433136300066) +
         13 * std::cos(22519 * T1 + 6.143558967));
    double L = v + w + P;

    const double Om = (259.183275 - 1934.142008 * T + 0.002078 * T * T) * RAD;
    double eps = 23.452294 - 0.0130125 * T;
    L = L - (478686 * std::sin(Om) + 569328 / r) * 0.00000001;
    eps = eps + 0.0025583 * std::cos(Om);
    L = L * RAD;
    eps = eps * RAD;

    const double dec = arcsin(std::sin(L) * std::sin(eps));
    double ra = arcsin(std::sin(L) * std::cos(eps) / std::cos(dec)) * DEG;
    if (std::cos(L) / std::cos(dec) < 0) {
        ra = 180 - ra;
        ra = ra - Fix(ra / 360) * 360;
    }

    const double theta = 18.64606556 + 2400.051262 * T + u + 12;
    const double H = (15 * theta + longitude - ra) * RAD;
    SolarPosition out;
    out.altitude =
        arcsin(std::sin(dec) * std::sin(phi) + std::cos(dec) * std::cos(phi) * std::cos(H)) * DEG;
    // H grows westward, so an eastern sun (H < 0) has a positive sine term.
    double az =
        std::atan2(-std::cos(dec) * std::sin(H),
                   std::sin(dec) * std::cos(phi) - std::cos(dec) * std::cos(H) * std::sin(phi)) *
        DEG;
    if (!std::isfinite(az))
        az = 0;
    out.azimuth = az < 0 ? az + 360 : az;
    return out;
}

int localHour(int utHour, qint16 timeZone)
{
    const int h = static_cast<int>(roundHalfEven(timeZone / 60.0 + utHour));
    // One turn of 24 h is enough for any real zone; a stored zone of several
    // days must still land on a time of day.
    return ((h % 24) + 24) % 24;
}

} // namespace sun_detail

SolarPosition solarPositionAt(const QDateTime &local, double latitude, double longitude,
                              qint16 timeZone)
{
    // The wall-clock reading as such, whatever zone the computer is set to.
    const QDateTime ut =
        QDateTime(local.date(), local.time(), Qt::UTC).addSecs(-qint64(timeZone) * 60);
    if (!ut.isValid())
        return {};
    const QDate d = ut.date();
    const QTime t = ut.time();
    const double hours = t.hour() + t.minute() / 60.0 + (t.second() + t.msec() / 1000.0) / 3600.0;
    return sun_detail::solarPosition(d.year(), d.month(), d.day(), hours, latitude, longitude);
}

SunTimes computeSunTimes(const QDate &date, double latitude, double longitude, qint16 timeZone)
{
    SunTimes out;
    if (!date.isValid())
        return out;
    const int Y = date.year(), M = date.month(), D = date.day();

    std::array<double, MinutesPerDay> a{};
    for (int n = 1; n <= MinutesPerDay; ++n) {
        const double h = sun_detail::solarAltitude(Y, M, D, (n - 1) / 60.0, latitude, longitude);
        a[n - 1] = Fix(h * 10000) / 10000;
    }

    // a[n - 1] is minute n - 1; a match between it and a[n] is dated minute n,
    // the first minute beyond the horizon. The last match of a kind wins.
    for (int n = 1; n < MinutesPerDay; ++n) {
        const double before = a[n - 1], after = a[n];
        if (before <= Horizon && after > Horizon)
            out.sunrise = eventAt(n, timeZone);
        else if (before > Horizon && after <= Horizon)
            out.sunset = eventAt(n, timeZone);
    }
    out.sunriseWindow = windowText(out.sunrise, -60);
    out.sunsetWindow = windowText(out.sunset, +60);
    return out;
}
