/*
 * Does the arithmetic and printing behind the benches' summary lines: a bench adds each round's
 * two times to a PairedTimes, and the paired reportFigure reduces them to medians and hands a
 * Figure to the other overload, which prints it.
 */
#include "bench_support.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

double median(std::vector<double> values)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    // An even count takes the mean of the middle two: {1, 2, 4, 9} gives 3.
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

double msSince(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
        .count();
}

void PairedTimes::add(double measuredMs, double baselineMs)
{
    measured.push_back(measuredMs);
    baseline.push_back(baselineMs);
}

double PairedTimes::ratio() const
{
    std::vector<double> r;
    // Rounds with a zero baseline are left out; if none remain, the ratio is 0.
    for (size_t i = 0; i < measured.size() && i < baseline.size(); ++i)
        if (baseline[i] > 0)
            r.push_back(measured[i] / baseline[i]);
    return median(r);
}

void reportFigure(const Figure &f)
{
    std::printf("figure %s ratio=%.3f target=%.3f baseline=%s measured_%s=%.2f baseline_%s=%.2f\n",
                f.name.c_str(), f.ratio, f.target, f.baseline.c_str(), f.unit.c_str(), f.measured,
                f.unit.c_str(), f.baselineValue);
    std::fflush(stdout);
}

void reportFigure(const std::string &name, const PairedTimes &times, double target,
                  const std::string &baseline)
{
    reportFigure(Figure{name, times.ratio(), target, baseline, median(times.measured),
                        median(times.baseline), "ms"});
}

int argValue(int argc, char **argv, const std::string &name, int fallback)
{
    // The '=' belongs to the prefix, so `--files2=5` doesn't match `files`. The first match wins.
    const std::string prefix = "--" + name + "=";
    for (int i = 1; i < argc; ++i)
        if (std::string(argv[i]).rfind(prefix, 0) == 0)
            return std::atoi(argv[i] + prefix.size());
    return fallback;
}
