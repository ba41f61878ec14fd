#pragma once
// What a run that ended without warning (a kill, a power cut) leaves for the
// next start to put right, before anything else runs: captures filed in a
// minute whose ledger row was never written, and the temporary files of
// writes cut off half way.

#include "store/frame_ledger.h"

#include <QDate>
#include <QString>
#include <QStringList>
#include <optional>
#include <vector>

namespace ledger_recovery {

inline constexpr char kRecoveredDetail[] = "recovered after a restart";

// The latest day up to `today` that has a ledger file in the data folder.
std::optional<QDate> lastLedgerDay(const QString &dataFolder, const QDate &today);

// Captures of `day` in its day folder or edit day folder that no `filed`
// row of `rows` names, each as a filed row for its minute (the raw copy where
// there is one), in the order of their minutes; one that does not decode
// cleanly as a failed row saying why.
std::vector<ledger::Row> unlistedCaptures(const QString &dataFolder, const QDate &day,
                                          const std::vector<ledger::Row> &rows);

// The folders a cut-off write of the station can have left a temporary file
// in: the day and edit day folders of `days`, the products and the ledger
// folder, and the program's own folder with the products' state in it.
QStringList temporaryFileFolders(const QString &dataFolder, const QString &programFolder,
                                 const std::vector<QDate> &days);

// Removes the station's own temporary files (".name….part", see
// trusted_write) from `folders`, none below them; how many went.
int removeTemporaryFiles(const QStringList &folders);

} // namespace ledger_recovery
