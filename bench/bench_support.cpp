#include "bench_support.h"

#include <cstdio>

void reportFigure(const std::string &name, double ratio, double target)
{
    std::printf("figure %s ratio=%.3f target=%.3f\n", name.c_str(), ratio, target);
    std::fflush(stdout);
}
