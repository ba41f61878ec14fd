#include "station/sun_times.h"

#include <QTime>
#include <cmath>
#include <gtest/gtest.h>
#include <numbers>

namespace {

// Minutes between two times of day, taking the shorter way round midnight.
int minutesApart(const QTime &a, const QTime &b)
{
    int d = std::abs(a.secsTo(b)) / 60;
    return std::min(d, 1440 - d);
}

QTime hm(const char *text)
{
    return QTime::fromString(QLatin1String(text), QStringLiteral("H:mm"));
}

} // namespace

// The station's own site (the store's defaults) on three dates of 2005.
TEST(SunTimes, DefaultSiteThroughTheYear)
{
    struct Row {
        QDate date;
        const char *sunrise, *sunset;
    };
    const Row rows[] = {
        {{2005, 6, 21}, "4:30", "19:01"},
        {{2005, 12, 21}, "6:51", "16:31"},
        {{2005, 3, 20}, "5:48", "17:53"},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.date.toString(Qt::ISODate).toStdString());
        const SunTimes s = computeSunTimes(r.date, 35.738, 139.315, 540);
        ASSERT_TRUE(s.sunrise.found && s.sunset.found);
        EXPECT_LE(minutesApart(s.sunrise.localTime(), hm(r.sunrise)), 1);
        EXPECT_LE(minutesApart(s.sunset.localTime(), hm(r.sunset)), 1);
        // The window texts are an hour outside, in the "h:mm:ss" form.
        const QTime open = QTime::fromString(s.sunriseWindow, QStringLiteral("h:mm:ss"));
        const QTime close = QTime::fromString(s.sunsetWindow, QStringLiteral("h:mm:ss"));
        ASSERT_TRUE(open.isValid() && close.isValid()) << s.sunriseWindow.toStdString();
        EXPECT_LE(minutesApart(open, hm(r.sunrise).addSecs(-3600)), 1);
        EXPECT_LE(minutesApart(close, hm(r.sunset).addSecs(3600)), 1);
    }
}

TEST(SunTimes, WindowTextForm)
{
    const SunTimes s = computeSunTimes(QDate(2005, 6, 21), 35.738, 139.315, 540);
    // Hour without a leading zero, minutes and seconds with two digits.
    EXPECT_EQ(s.sunriseWindow, QStringLiteral("%1:%2:00")
                                   .arg(s.sunrise.localHour - 1)
                                   .arg(s.sunrise.minute, 2, 10, QChar('0')));
    EXPECT_EQ(s.sunsetWindow, QStringLiteral("%1:%2:00")
                                  .arg(s.sunset.localHour + 1)
                                  .arg(s.sunset.minute, 2, 10, QChar('0')));
    EXPECT_FALSE(s.sunriseWindow.startsWith('0'));
}

// Reference: sunrise and sunset for 2005 as the USNO tables and the NOAA
// solar calculator give them, to the minute. Those are for the sun's upper
// limb with standard refraction, altitude -0.833 degrees; the station's
// horizon is -0.5 degrees, so each reference time is moved by the time the
// sun needs for the 0.333 degrees at that latitude and declination. The
// station's minute is the first one past the crossing and its theory is a
// low-precision one: two minutes of tolerance.
TEST(SunTimes, AgreesWithPublishedTables)
{
    struct Row {
        const char *site;
        double latitude, longitude;
        qint16 zone;
        QDate date;
        double declination; // degrees, for the horizon shift
        const char *sunrise, *sunset;
    };
    const Row rows[] = {
        {"London (BST)", 51.5074, -0.1278, 60, {2005, 6, 21}, 23.44, "4:43", "21:21"},
        {"New York (EST)", 40.7128, -74.0060, -300, {2005, 12, 21}, -23.44, "7:17", "16:32"},
        {"Sydney (AEDT)", -33.8688, 151.2093, 660, {2005, 12, 21}, -23.44, "5:41", "20:05"},
        {"Tokyo (JST)", 35.6895, 139.6917, 540, {2005, 6, 21}, 23.44, "4:26", "19:00"},
        {"Quito (ECT)", -0.1807, -78.4678, -300, {2005, 3, 20}, 0.0, "6:18", "18:24"},
    };
    constexpr double rad = std::numbers::pi / 180;
    for (const Row &r : rows) {
        SCOPED_TRACE(r.site);
        const double phi = r.latitude * rad, dec = r.declination * rad;
        const double hourAngle = std::acos(-std::tan(phi) * std::tan(dec));
        const double degreesPerMinute = 0.25 * std::cos(phi) * std::cos(dec) * std::sin(hourAngle);
        const int shiftSecs = int(std::lround(0.333 / degreesPerMinute * 60));

        const SunTimes s = computeSunTimes(r.date, r.latitude, r.longitude, r.zone);
        ASSERT_TRUE(s.sunrise.found && s.sunset.found);
        EXPECT_LE(minutesApart(s.sunrise.localTime(), hm(r.sunrise).addSecs(shiftSecs)), 2)
            << s.sunrise.localTime().toString().toStdString();
        EXPECT_LE(minutesApart(s.sunset.localTime(), hm(r.sunset).addSecs(-shiftSecs)), 2)
            << s.sunset.localTime().toString().toStdString();
    }
}

// Days without a crossing of a kind leave its text empty, and the poles
// themselves (where the altitude's arcsine reaches +-1) never fail.
TEST(SunTimes, PolarDaysAndThePoles)
{
    struct Row {
        double latitude;
        QDate date;
    };
    const Row rows[] = {
        {89.9, {2005, 6, 21}},   {89.9, {2005, 12, 21}},  {-89.9, {2005, 6, 21}},
        {-89.9, {2005, 12, 21}}, {90.0, {2005, 6, 21}},   {90.0, {2005, 12, 21}},
        {-90.0, {2005, 6, 21}},  {-90.0, {2005, 12, 21}}, {75.0, {2005, 6, 21}},
        {75.0, {2005, 12, 21}},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.latitude);
        SCOPED_TRACE(r.date.toString(Qt::ISODate).toStdString());
        const SunTimes s = computeSunTimes(r.date, r.latitude, 139.315, 540);
        EXPECT_FALSE(s.sunrise.found);
        EXPECT_FALSE(s.sunset.found);
        EXPECT_TRUE(s.sunriseWindow.isEmpty());
        EXPECT_TRUE(s.sunsetWindow.isEmpty());
    }
}

TEST(SunTimes, EveryLatitudeGivesAnAltitudeOrNothing)
{
    for (const QDate date : {QDate(2005, 3, 20), QDate(2005, 6, 21), QDate(2005, 9, 23)}) {
        for (int tenth = -900; tenth <= 900; tenth += 25) {
            const double latitude = tenth / 10.0;
            SCOPED_TRACE(latitude);
            for (double u = 0; u < 24; u += 1.5) {
                const double h = sun_detail::solarAltitude(date.year(), date.month(), date.day(), u,
                                                           latitude, 139.315);
                ASSERT_TRUE(std::isfinite(h));
                ASSERT_LE(std::fabs(h), 90.0);
            }
        }
        for (double latitude : {-90.0, -66.6, 0.0, 66.6, 90.0}) {
            const SunTimes s = computeSunTimes(date, latitude, 0.0, 0);
            for (const QString &text : {s.sunriseWindow, s.sunsetWindow})
                EXPECT_TRUE(text.isEmpty() || QTime::fromString(text, "h:mm:ss").isValid())
                    << text.toStdString();
        }
    }
    // At the pole the sun's altitude is its declination, whatever the hour.
    const double a = sun_detail::solarAltitude(2005, 6, 21, 0, 90.0, 0);
    const double b = sun_detail::solarAltitude(2005, 6, 21, 12, 90.0, 0);
    EXPECT_NEAR(a, 23.44, 0.05);
    EXPECT_NEAR(a, b, 0.01);
}

// Near the arctic circle in July the sun grazes the horizon: this UT day sees
// a setting just after midnight and another before the next; the later one
// is kept.
TEST(SunTimes, LastCrossingOfAKindWins)
{
    ASSERT_GT(sun_detail::solarAltitude(2005, 7, 21, 0.0, 69.0, 0.0), -0.5);
    ASSERT_LE(sun_detail::solarAltitude(2005, 7, 21, 5 / 60.0, 69.0, 0.0), -0.5);
    const SunTimes s = computeSunTimes(QDate(2005, 7, 21), 69.0, 0.0, 0);
    ASSERT_TRUE(s.sunset.found);
    EXPECT_GT(s.sunset.utMinute, 23 * 60);
    EXPECT_EQ(s.sunsetWindow,
              QTime(s.sunset.localHour, s.sunset.minute).addSecs(3600).toString("h:mm:ss"));
}

TEST(SunTimes, DayCount)
{
    // Julian dates: 1900 January 0.5 is the epoch; 2000 January 1, 0 h UT is JD 2451544.5.
    EXPECT_DOUBLE_EQ(sun_detail::dayCount(1900, 1, 1), 0.5);
    EXPECT_DOUBLE_EQ(sun_detail::dayCount(2000, 1, 1), 2451544.5 - 2415020.0);
    struct Pair {
        int y1, m1, d1, y2, m2, d2;
    };
    const Pair nextDays[] = {
        {2005, 2, 28, 2005, 3, 1}, {2005, 4, 30, 2005, 5, 1},  {2004, 2, 28, 2004, 2, 29},
        {2004, 2, 29, 2004, 3, 1}, {2004, 12, 31, 2005, 1, 1}, {2005, 1, 31, 2005, 2, 1},
    };
    for (const Pair &p : nextDays) {
        SCOPED_TRACE(QDate(p.y1, p.m1, p.d1).toString(Qt::ISODate).toStdString());
        EXPECT_DOUBLE_EQ(
            sun_detail::dayCount(p.y2, p.m2, p.d2) - sun_detail::dayCount(p.y1, p.m1, p.d1), 1.0);
    }
    // Agrees with the calendar over a whole leap year.
    const QDate first(2004, 1, 1);
    for (int i = 0; i < 366; ++i) {
        const QDate d = first.addDays(i);
        ASSERT_DOUBLE_EQ(sun_detail::dayCount(d.year(), d.month(), d.day()),
                         sun_detail::dayCount(2004, 1, 1) + i);
    }
}

TEST(SunTimes, LocalHourRoundsZonesHalfToEven)
{
    struct Row {
        int utHour;
        qint16 zone;
        int local;
    };
    const Row rows[] = {
        {0, 330, 6},  {1, 330, 6},   {2, 330, 8},    {0, 540, 9},      {15, 540, 0},
        {20, 540, 5}, {3, -300, 22}, {0, -570, 14},  {23, 0, 23},      {0, -30, 0},
        {0, 30, 0},   {0, 90, 2},    {12, 32767, 6}, {12, -32768, 18},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(testing::Message() << "UT " << r.utHour << " zone " << r.zone);
        EXPECT_EQ(sun_detail::localHour(r.utHour, r.zone), r.local);
    }
}

TEST(SunTimes, HalfHourZoneShiftsOnlyTheHour)
{
    const QDate date(2005, 3, 20);
    const SunTimes ut = computeSunTimes(date, 28.61, 77.21, 0); // New Delhi
    const SunTimes ist = computeSunTimes(date, 28.61, 77.21, 330);
    ASSERT_TRUE(ut.sunrise.found && ist.sunrise.found);
    EXPECT_EQ(ist.sunrise.utMinute, ut.sunrise.utMinute);
    EXPECT_EQ(ist.sunrise.minute, ut.sunrise.minute);
    EXPECT_EQ(ist.sunset.minute, ut.sunset.minute);
    EXPECT_EQ(ist.sunrise.localHour, sun_detail::localHour(ut.sunrise.utMinute / 60, 330));
}

TEST(SunTimes, InvalidDateGivesNothing)
{
    const SunTimes s = computeSunTimes(QDate(), 35.738, 139.315, 540);
    EXPECT_FALSE(s.sunrise.found);
    EXPECT_TRUE(s.sunriseWindow.isEmpty() && s.sunsetWindow.isEmpty());
}

// The sun's place in the sky at the default site on the June solstice of
// 2005, against the geometry of that day: it rises near azimuth 60.6 degrees
// (cos A = sin dec / cos lat), culminates due south at 90 - lat + dec, and
// sets near 299.4 degrees. Half a degree covers the low-precision theory and
// refraction, a degree the minute of the crossing.
TEST(SolarPosition, DefaultSiteOnTheSolstice)
{
    const double lat = 35.738, lon = 139.315;
    const SunTimes s = computeSunTimes(QDate(2005, 6, 21), lat, lon, 540);
    ASSERT_TRUE(s.sunrise.found && s.sunset.found);
    const QDate day(2005, 6, 21);
    const SolarPosition rise =
        solarPositionAt(QDateTime(day, s.sunrise.localTime()), lat, lon, 540);
    const SolarPosition set = solarPositionAt(QDateTime(day, s.sunset.localTime()), lat, lon, 540);
    EXPECT_NEAR(rise.azimuth, 60.6, 1.0);
    EXPECT_NEAR(rise.altitude, -0.5, 0.3);
    EXPECT_NEAR(set.azimuth, 299.4, 1.0);

    // Culmination: the highest minute of the day.
    SolarPosition top;
    for (int m = 9 * 60; m < 15 * 60; ++m) {
        const SolarPosition p =
            solarPositionAt(QDateTime(day, QTime(m / 60, m % 60)), lat, lon, 540);
        if (p.altitude > top.altitude)
            top = p;
    }
    EXPECT_NEAR(top.altitude, 90 - lat + 23.44, 0.5);
    EXPECT_NEAR(top.azimuth, 180, 1.5);

    // Morning sun in the east, afternoon sun in the west.
    EXPECT_LT(solarPositionAt(QDateTime(day, QTime(8, 0)), lat, lon, 540).azimuth, 180);
    EXPECT_GT(solarPositionAt(QDateTime(day, QTime(16, 0)), lat, lon, 540).azimuth, 180);
}

TEST(SolarPosition, AltitudeIsTheOneTheSunriseScanUses)
{
    // 08:00 at UT + 9 h is 23:00 UT of the day before.
    const SolarPosition p =
        solarPositionAt(QDateTime(QDate(2005, 6, 21), QTime(8, 0)), 35.738, 139.315, 540);
    EXPECT_DOUBLE_EQ(p.altitude, sun_detail::solarAltitude(2005, 6, 20, 23.0, 35.738, 139.315));
    // South of the tropics the noon sun stands in the north.
    const SolarPosition south =
        solarPositionAt(QDateTime(QDate(2005, 6, 21), QTime(12, 0)), -33.9, 151.2, 600);
    EXPECT_TRUE(south.azimuth < 30 || south.azimuth > 330) << south.azimuth;
}
