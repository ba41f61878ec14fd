/*
 * Turns the typed schedule texts into a start time, an end time and an interval, or into the
 * number and message of the first rule they break. checkSchedule walks the Rules table in order,
 * and each rule reads the texts through Fields, which parses them anew with validFieldValue. The
 * order matters: value() gives 0 for an unusable text, so rules that compare values must follow
 * those that check the fields.
 */
#include "recording/schedule_check.h"

namespace {

class Fields {
public:
    explicit Fields(const ScheduleTexts &texts) : texts_(texts) {}

    bool valid(int index, int maximum) const
    {
        return validFieldValue(texts_[index], maximum).has_value();
    }
    // Only asked for after the field's own rule has passed.
    int value(int index) const { return validFieldValue(texts_[index], 59).value_or(0); }

    QTime startTime() const { return QTime(value(0), value(1)); }
    QTime endTime() const { return QTime(value(2), value(3)); }
    // Minutes and seconds: "1" and "30" in fields 5 and 6 give 00:01:30.
    QTime interval() const { return QTime(0, value(5), value(6)); }

private:
    // Held by reference: the texts must outlive this object.
    const ScheduleTexts &texts_;
};

struct Rule {
    int order;
    bool (*holds)(const Fields &);
    const char *message;
};

// Rules 1 to 7 make every field usable; the times are stored after rule 7.
constexpr int LastRuleBeforeStore = 7;

constexpr Rule Rules[] = {
    {1, [](const Fields &f) { return f.valid(0, 23); },
     "Please set up 'hour' of a StartTime correctly."},
    {2, [](const Fields &f) { return f.valid(1, 59); },
     "Please set up 'minute' of a StartTime correctly."},
    {3, [](const Fields &f) { return f.valid(2, 23); },
     "Please set up 'hour' of a EndTime correctly."},
    {4, [](const Fields &f) { return f.valid(3, 59); },
     "Please set up 'minute' of a EndTime correctly."},
    {5, [](const Fields &f) { return f.valid(5, 59); },
     "Please set up 'minute' of a Recording Interval correctly."},
    {6, [](const Fields &f) { return f.valid(6, 59); },
     "Please set up 'Second' of a Recording Interval correctly."},
    {7, [](const Fields &f) { return !(f.value(5) == 0 && f.value(6) == 0); },
     "'00:00' cannot be set as a Recording Interval."},
    {8, [](const Fields &f) { return f.startTime() != f.endTime(); },
     "Start Time and End Time cannot be set to the same time."},
    {9, [](const Fields &f) { return f.startTime() < f.endTime(); },
     "You must be Start Time < End Time."},
};

} // namespace

std::optional<int> validFieldValue(const QString &text, int maximum)
{
    qsizetype first = 0, last = text.size();
    while (first < last && text[first] == u' ')
        ++first;
    while (last > first && text[last - 1] == u' ')
        --last;
    // Empty or all spaces is refused, not read as 0.
    if (first == last)
        return std::nullopt;
    int value = 0;
    for (qsizetype i = first; i < last; ++i) {
        const QChar c = text[i];
        if (c < u'0' || c > u'9')
            return std::nullopt;
        value = value * 10 + (c.unicode() - u'0');
        // Tested after each digit, so a long run of digits cannot overflow value: with maximum 59,
        // "075" goes 0, 7, 75 and is refused, while "007" gives 7.
        if (value > maximum)
            return std::nullopt;
    }
    return value;
}

ScheduleCheckResult checkSchedule(const ScheduleTexts &texts)
{
    const Fields fields(texts);
    ScheduleCheckResult result;
    for (const Rule &rule : Rules) {
        if (!rule.holds(fields)) {
            result.failedRule = rule.order;
            result.message = QString::fromLatin1(rule.message);
            return result;
        }
        // Set before rules 8 and 9 run: 10:00 to 09:00 fails rule 9, yet the result carries both
        // times, so filled times alone do not mean the schedule passed.
        if (rule.order == LastRuleBeforeStore)
            result.times = ScheduleTimes{fields.startTime(), fields.endTime(), fields.interval()};
    }
    return result;
}
