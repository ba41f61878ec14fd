/*
 * Turns field text into numbers and back, keeping no state. Two readings stand side by side:
 * numericValue takes whatever number a text begins with and always yields a value, while
 * parseNumber accepts a text only as a whole. The schedule functions join the lenient reading to
 * the ranges in one table. The site functions use the strict one and return nothing on refusal, so
 * the caller can tell "no number" from 0.
 */
#include "panel/field_values.h"

#include "settings/settings_store.h"

#include <QLocale>
#include <cmath>
#include <limits>

namespace field_values {

namespace {

constexpr ScheduleField Fields[] = {
    {0, 23, 1},  // start hour
    {1, 59, 1},  // start minute
    {2, 23, 1},  // end hour
    {3, 59, 1},  // end minute
    {5, 59, 1},  // interval minutes
    {6, 59, 10}, // interval seconds
};

bool isAsciiDigit(QChar c)
{
    return c >= u'0' && c <= u'9';
}

std::optional<double> parseNumber(const QString &text)
{
    bool ok = false;
    const double v = QLocale::c().toDouble(text.trimmed(), &ok);
    // The conversion can succeed with an infinity or a NaN, so ok alone is not enough.
    if (!ok || !std::isfinite(v))
        return std::nullopt;
    return v;
}

} // namespace

std::optional<ScheduleField> scheduleField(int index)
{
    for (const ScheduleField &f : Fields)
        if (f.index == index)
            return f;
    return std::nullopt;
}

double numericValue(const QString &text)
{
    qsizetype i = 0;
    const qsizetype n = text.size();
    while (i < n && (text[i] == u' ' || text[i] == u'\t'))
        ++i;
    const qsizetype start = i;
    if (i < n && (text[i] == u'+' || text[i] == u'-'))
        ++i;
    qsizetype digits = 0;
    while (i < n && isAsciiDigit(text[i]))
        ++i, ++digits;
    if (i < n && text[i] == u'.') {
        const qsizetype point = i++;
        qsizetype fraction = 0;
        while (i < n && isAsciiDigit(text[i]))
            ++i, ++fraction;
        if (fraction == 0)
            i = point; // "5." reads as 5
        digits += fraction;
    }
    // Covers an empty text, a lone sign and a lone point alike; "-.5" has one fraction digit and
    // goes on to give -0.5.
    if (digits == 0)
        return 0.0;
    bool ok = false;
    const QString number = text.mid(start, i - start);
    const double v = QLocale::c().toDouble(number, &ok);
    if (ok && std::isfinite(v))
        return v;
    // Only too many digits get here: far beyond any field's range.
    const double huge = std::numeric_limits<double>::max();
    return number.startsWith(u'-') ? -huge : huge;
}

std::optional<int> syncUpDown(int index, const QString &text)
{
    const std::optional<ScheduleField> field = scheduleField(index);
    if (!field)
        return std::nullopt;
    const double v = numericValue(text);
    // The range is tested before rounding: 23.4 in an hour field is refused although it would
    // round to 23.
    if (v < 0 || v > field->maximum)
        return std::nullopt;
    return static_cast<int>(std::nearbyint(v)); // default rounding: halves to even
}

bool emptiesOnLostFocus(int index, const QString &text)
{
    const std::optional<ScheduleField> field = scheduleField(index);
    if (!field)
        return false;
    const double v = numericValue(text);
    return v > field->maximum || v < 0;
}

std::optional<double> siteDegrees(const QString &text)
{
    return parseNumber(text);
}

std::optional<qint16> zoneMinutes(const QString &text)
{
    const std::optional<double> hours = parseNumber(text);
    if (!hours)
        return std::nullopt;
    // Hours are rounded before the multiplication, so "9.4" gives 540 and not 564. The largest
    // zone that fits is 546 hours (32760); 547 gives 32820 and is refused.
    const double minutes = std::nearbyint(*hours) * 60;
    if (minutes < std::numeric_limits<qint16>::min() ||
        minutes > std::numeric_limits<qint16>::max())
        return std::nullopt;
    return static_cast<qint16>(minutes);
}

QString degreesText(double degrees)
{
    return settings_text::fromDouble(degrees);
}

QString zoneHoursText(qint16 minutes)
{
    return QString::number(minutes / 60.0, 'g', 15);
}

} // namespace field_values
