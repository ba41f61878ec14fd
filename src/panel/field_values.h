#pragma once
// How the operation panel reads its fields as numbers.
//
// Schedule fields (Text1(i), i = 0, 1, 2, 3, 5, 6) are read leniently for
// their up-down controls and when the user leaves them: the number the text
// begins with. The strict check at Start is in schedule_check.h.
// Site fields (txt_lat, txt_long, txt_tz) convert to the module values
// Latitude, Longitude and Tz; a text that is no number keeps the old value.

#include <QString>
#include <QtGlobal>
#include <optional>

namespace field_values {

// One schedule field: its Text1 index, range 0..maximum and up-down step.
struct ScheduleField {
    int index;
    int maximum;
    int step;
};
// The field with that Text1 index; none for 4 (there is no such field) or
// anything outside 0..6.
std::optional<ScheduleField> scheduleField(int index);

// The number the text begins with: leading blanks skipped, an optional sign,
// digits, an optional decimal fraction. An empty text or one that begins with
// no number is 0 ("9a" -> 9, "1.5" -> 1.5, " -3" -> -3, "abc" -> 0).
double numericValue(const QString &text);

// The up-down position a change of field `index` moves to: the numeric value
// rounded to a whole number (halves to the even one) when the value lies
// within the field's range; nothing ("leave the up-down unchanged") when it
// lies outside or the index names no field. The text itself is not touched.
std::optional<int> syncUpDown(int index, const QString &text);

// Leaving a schedule field: true when the field is to be emptied, that is its
// numeric value is above the field's maximum or below 0. A text without a
// leading number (value 0) stays.
bool emptiesOnLostFocus(int index, const QString &text);

// txt_lat / txt_long: degrees from the text; none when it is not a number
// (empty, "-", "abc"), and the caller keeps the previous value.
std::optional<double> siteDegrees(const QString &text);
// txt_tz: the text as hours, rounded to a whole number (halves to the even
// one), times 60. None when it is not a number or the minutes do not fit in
// 16 bits ("600"); the caller keeps the previous Tz.
std::optional<qint16> zoneMinutes(const QString &text);

// What the site fields show: degrees with up to 15 significant digits
// ("35.738"), the zone in hours (540 -> "9", -540 -> "-9", 330 -> "5.5").
QString degreesText(double degrees);
QString zoneHoursText(qint16 minutes);

} // namespace field_values
