#pragma once
// The check Start runs on the schedule fields before it arms recording. The
// rules are tried in order and the first that fails ends the check with its
// message. Once the interval rule has passed, the start time, end time and
// interval are known and the caller stores them, even when a later rule
// (start equal to or after end) then rejects the schedule.

#include <QString>
#include <QTime>
#include <array>
#include <optional>

// The texts of the schedule fields, indexed like Text1: 0 start hour,
// 1 start minute, 2 end hour, 3 end minute, 5 interval minutes, 6 interval
// seconds. Index 4 is unused.
using ScheduleTexts = std::array<QString, 7>;

struct ScheduleTimes {
    QTime startTime; // hh:mm
    QTime endTime;   // hh:mm
    QTime interval;  // 00:mm:ss
};

struct ScheduleCheckResult {
    int failedRule = 0; // 1..9, 0 when accepted
    QString message;    // the failed rule's message, empty when accepted
    // Present once the check got past the interval rule: the values to store.
    std::optional<ScheduleTimes> times;

    bool accepted() const { return failedRule == 0; }
};

ScheduleCheckResult checkSchedule(const ScheduleTexts &texts);

// A field text is valid when, without surrounding blanks, it is a whole
// number of decimal digits within 0..maximum (" 7 " and "07" are, "9a",
// "1.5", "", "-3" and "+3" are not).
std::optional<int> validFieldValue(const QString &text, int maximum);
