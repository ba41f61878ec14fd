/*
 * Parses a metrics body line by line and stops at the first broken rule. HELP and TYPE lines fill
 * in a family, while sample lines are split by one regular expression and their value goes through
 * prometheusValue. The set of names that have had a TYPE carries the order rule from line to line.
 * On failure the families read so far are returned too, so check error first.
 */
#pragma once
// A strict reader of the Prometheus text exposition format (version 0.0.4),
// enough to say whether /metrics would be scraped: every line a HELP or TYPE
// comment, a sample or empty; names and label sets well formed; one TYPE per
// family, before its samples; values that parse as floats; counters named
// *_total; no family twice; a final line end.

#include <QByteArray>
#include <QRegularExpression>
#include <QString>

#include <limits>
#include <map>
#include <optional>
#include <set>

// Samples are keyed by the label text as written, so the same labels in another order make a
// different key.
struct PrometheusFamily {
    QString type;
    QString help;
    std::map<QString, double> samples; // by label set text ("" for none)
};

struct PrometheusText {
    std::map<QString, PrometheusFamily> families;
    QString error; // empty: it parsed
};

inline std::optional<double> prometheusValue(const QString &text)
{
    if (text == QLatin1String("NaN"))
        return std::numeric_limits<double>::quiet_NaN();
    if (text == QLatin1String("+Inf"))
        return std::numeric_limits<double>::infinity();
    if (text == QLatin1String("-Inf"))
        return -std::numeric_limits<double>::infinity();
    static const QRegularExpression number(
        QStringLiteral("^[-+]?(\\d+(\\.\\d*)?|\\.\\d+)([eE][-+]?\\d+)?$"));
    if (!number.match(text).hasMatch())
        return std::nullopt;
    return text.toDouble();
}

inline PrometheusText parsePrometheus(const QByteArray &body)
{
    PrometheusText out;
    static const QRegularExpression name(QStringLiteral("^[a-zA-Z_:][a-zA-Z0-9_:]*$"));
    // Group 1 is the name, 3 the labels without braces, 4 the value; a timestamp is accepted but
    // not used. For http_total{code="200"} 3 they are http_total, code="200" and 3.
    static const QRegularExpression sample(
        QStringLiteral("^([a-zA-Z_:][a-zA-Z0-9_:]*)(\\{((?:[a-zA-Z_][a-zA-Z0-9_]*=\"(?:[^\"\\\\\\n]"
                       "|\\\\[\\\\\"n])*\""
                       ",?)*)\\})? ([^ ]+)( -?\\d+)?$"));
    // An empty body fails here too.
    if (!body.endsWith('\n')) {
        out.error = QStringLiteral("no line end at the end");
        return out;
    }
    // Kept apart from the families map because a HELP line alone already creates an entry there,
    // and that must not count as a TYPE.
    std::set<QString> typed, sampled;
    int lineNumber = 0;
    for (const QByteArray &raw : body.left(body.size() - 1).split('\n')) {
        ++lineNumber;
        const QString line = QString::fromUtf8(raw);
        // Returns a copy of the result with error set, so "return fail(...)" ends the parse.
        // Passing why and line in one arg call keeps a percent sign in the line from being taken
        // as a placeholder.
        auto fail = [&](const QString &why) {
            out.error = QStringLiteral("line %1: %2: %3").arg(lineNumber).arg(why, line);
            return out;
        };
        if (line.isEmpty())
            continue;
        if (line.startsWith(QLatin1Char('#'))) {
            const QStringList parts = line.split(QLatin1Char(' '));
            if (parts.size() >= 3 &&
                (parts[1] == QLatin1String("HELP") || parts[1] == QLatin1String("TYPE"))) {
                const QString family = parts[2];
                if (!name.match(family).hasMatch())
                    return fail(QStringLiteral("bad name"));
                if (parts[1] == QLatin1String("TYPE")) {
                    static const std::set<QString> types = {"counter", "gauge", "histogram",
                                                            "summary", "untyped"};
                    // Exactly four parts, as in "# TYPE x counter"; a trailing space would make a
                    // fifth, empty one.
                    if (parts.size() != 4 || !types.count(parts[3]))
                        return fail(QStringLiteral("bad TYPE"));
                    if (typed.count(family) || sampled.count(family))
                        return fail(QStringLiteral("TYPE twice or after samples"));
                    typed.insert(family);
                    out.families[family].type = parts[3];
                } else {
                    // The help text was split at its spaces, so it is joined again from the fourth
                    // part on.
                    out.families[family].help = parts.mid(3).join(QLatin1Char(' '));
                }
            }
            continue;
        }
        const QRegularExpressionMatch m = sample.match(line);
        if (!m.hasMatch())
            return fail(QStringLiteral("not a sample"));
        const QString family = m.captured(1);
        const std::optional<double> value = prometheusValue(m.captured(4));
        if (!value)
            return fail(QStringLiteral("bad value"));
        if (!typed.count(family))
            return fail(QStringLiteral("sample without TYPE"));
        PrometheusFamily &f = out.families[family];
        if (f.type == QLatin1String("counter") && !family.endsWith(QLatin1String("_total")))
            return fail(QStringLiteral("counter not named _total"));
        // Empty both without braces and for {}, so "a 1" followed by "a{} 2" counts as the same
        // sample twice.
        const QString labels = m.captured(3);
        if (f.samples.count(labels))
            return fail(QStringLiteral("sample twice"));
        f.samples[labels] = *value;
        sampled.insert(family);
    }
    return out;
}
