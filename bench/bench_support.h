#pragma once
// Summary lines for bench/run, one per figure:
//   figure <name> ratio=<r> target=<t> baseline=<what> measured_<unit>=<m> baseline_<unit>=<b>
// A ratio at or below its target meets it. Where both sides are timed, they
// alternate round by round and the ratio is the median of the per-round
// ratios; measured and baseline are the medians of each side.

#include <chrono>
#include <string>
#include <vector>

double median(std::vector<double> values);

double msSince(std::chrono::steady_clock::time_point start);

// A bench's own `--name=N` option, or `fallback` when it is not given.
int argValue(int argc, char **argv, const std::string &name, int fallback);

// Two sides timed in the same rounds.
struct PairedTimes {
    std::vector<double> measured, baseline; // ms, one of each per round
    void add(double measuredMs, double baselineMs);
    double ratio() const; // median of measured[i] / baseline[i]
};

struct Figure {
    std::string name;
    double ratio = 0;
    double target = 0;
    std::string baseline; // what the measurement is held against
    double measured = 0;  // median, in `unit`
    double baselineValue = 0;
    std::string unit = "ms";
};
void reportFigure(const Figure &figure);

// The usual figure: paired times in ms.
void reportFigure(const std::string &name, const PairedTimes &times, double target,
                  const std::string &baseline);
