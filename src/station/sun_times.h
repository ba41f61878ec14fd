#pragma once
// Sunrise and sunset for one calendar date at the station's site, from a
// low-precision solar theory (Newcomb's elements) evaluated for each minute
// of the universal-time day that carries the date. Sunrise and sunset are the
// minutes at which the altitude crosses -0.5 degrees. The station keeps
// sunrise - 1 h and sunset + 1 h as the texts of its "Auto" window.
//
// Pure: no clock, no settings. startStation passes today's date and the
// module values Latitude, Longitude and Tz.

#include <QDate>
#include <QDateTime>
#include <QString>
#include <QTime>
#include <QtGlobal>

// One crossing of the -0.5 degree altitude, as the scan found it.
struct SunEvent {
    bool found = false;
    int utMinute = 0;  // minute of the UT day: first minute past the crossing
    int localHour = 0; // 0..23: UT hour + zone hours, rounded half to even
    int minute = 0;    // the UT minute of the hour; zones are whole hours only
    // The event's local time of day (invalid when not found).
    QTime localTime() const { return found ? QTime(localHour, minute) : QTime(); }
};

struct SunTimes {
    QString sunriseWindow; // sunrise - 60 min as "h:mm:ss" ("3:30:00"); empty without a rising
    QString sunsetWindow;  // sunset + 60 min, same form; empty without a setting
    SunEvent sunrise;      // last rising crossing of the scanned day
    SunEvent sunset;       // last setting crossing of the scanned day
};

// latitude and longitude in degrees (north and east positive); timeZone in
// minutes ahead of UT (540 for UT + 9 h). Never fails: at the poles, or on a
// day without a crossing of a kind, that kind is simply not found.
SunTimes computeSunTimes(const QDate &date, double latitude, double longitude, qint16 timeZone);

// Where the sun stands, by the same theory: altitude above the horizon and
// azimuth from north through east, in degrees (azimuth 0..360).
struct SolarPosition {
    double altitude = 0;
    double azimuth = 0;
};
// At the station's wall-clock time `local`, whose zone is `timeZone` minutes
// ahead of UT (the module value Tz, not the computer's zone).
SolarPosition solarPositionAt(const QDateTime &local, double latitude, double longitude,
                              qint16 timeZone);

namespace sun_detail {
// Days since 1900 January 0.5 (Julian date - 2415020.0) at 0 h UT of the
// date, by the Fliegel-Van Flandern integer day number.
double dayCount(int year, int month, int day);
// Solar altitude in degrees at `utHours` of the date, before the cut to four
// decimals.
double solarAltitude(int year, int month, int day, double utHours, double latitude,
                     double longitude);
SolarPosition solarPosition(int year, int month, int day, double utHours, double latitude,
                            double longitude);
// The local hour for a UT hour: zone hours added, rounded half to even, then
// brought into 0..23.
int localHour(int utHour, qint16 timeZone);
} // namespace sun_detail
