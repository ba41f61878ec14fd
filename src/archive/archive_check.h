#pragma once
// tarvel --archive-check: puts, heads, gets and deletes a small probe object
// under the station's prefix and says, for each step, what worked and what
// to check. Exit status 0 only when all four worked.

#include "archive/archive_config.h"

#include <QDateTime>
#include <QString>
#include <functional>

namespace archive_check {

// Prints to `out` line by line; returns the exit status.
int run(const ArchiveConfig &config, const std::function<void(const QString &)> &out,
        std::function<QDateTime()> signingTime = {});

} // namespace archive_check
