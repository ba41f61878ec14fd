#pragma once

#include <functional>

// Runs `onStop` on the UI thread when the system asks the program to stop
// (SIGTERM, SIGINT, SIGHUP), so a station stopped by the system keeps its
// settings.
void watchStopSignals(std::function<void()> onStop);
