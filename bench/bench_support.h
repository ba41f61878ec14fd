#pragma once
// Summary lines for bench/run: "figure <name> ratio=<measured> target=<target>".
// A ratio at or below its target meets it.

#include <string>

void reportFigure(const std::string &name, double ratio, double target);
