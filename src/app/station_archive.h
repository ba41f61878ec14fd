#pragma once
// The archive beside a running station, for both programs: it starts once
// the data folder is known and the settings turn it on, hears of each filed
// picture and of each day's End Time, and tells the disk reserve which
// pictures it holds, so that the reserve never deletes one it has not.

#include <QDate>
#include <QString>
#include <QStringList>
#include <memory>

struct Station;
class SettingsStore;
class RecordingLoop;
class Archiver;

class StationArchive {
public:
    StationArchive(Station &station, SettingsStore &settings, RecordingLoop &loop);
    ~StationArchive();

    // Nothing when the archive is off, already running or the data folder
    // is not known yet; a setting that cannot work is logged.
    void start();

private:
    Station &station_;
    SettingsStore &settings_;
    RecordingLoop &loop_;
    std::unique_ptr<Archiver> archive_;
};

// The disk reserve's question: how many of `day`'s files (`paths`) the
// archive's journal in `dataFolder` does not confirm. Reads that day's
// journal once.
qsizetype unconfirmedPictures(const QString &dataFolder, const QDate &day,
                              const QStringList &paths);

// `--archive-check`: the probe's diagnosis on standard output, and the exit
// status of the check.
int runArchiveCheck(int argc, char **argv);
