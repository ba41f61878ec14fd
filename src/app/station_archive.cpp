/*
 * Ties an Archiver to the recording loop: the constructor hooks into the loop's events, and
 * start() creates the archiver once settings and data folder allow it. From then on filed pictures
 * and day ends go to it, and the disk reserve can ask which pictures are still unconfirmed. The
 * archive check is a separate run with its own application object and settings.
 */
#include "app/station_archive.h"

#include "app/command_line.h"
#include "archive/archive_check.h"
#include "archive/archive_config.h"
#include "archive/archive_journal.h"
#include "archive/archive_report.h"
#include "archive/archiver.h"
#include "archive/disk_reserve.h"
#include "recording/recording_loop.h"
#include "settings/settings_store.h"
#include "station/station.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QSysInfo>

#include <cstdio>
#include <functional>

StationArchive::StationArchive(Station &station, SettingsStore &settings, RecordingLoop &loop)
    : station_(station), settings_(settings), loop_(loop)
{
    loop.pictureFiled = [this](const QString &path, const QDateTime &due, double cloud) {
        // Tried again at each picture, so an archive turned on or a data folder set while the
        // station runs takes effect here, and this picture is the first one handed over.
        start();
        if (archive_)
            archive_->pictureFiled(path, due, cloud,
                                   station_.rec.recording ? QStringLiteral("recording")
                                                          : QStringLiteral("stopped"));
    };
    loop.windowEnded = [this](const QDate &day) {
        if (archive_)
            archive_->windowEnded(day);
    };
}

StationArchive::~StationArchive()
{
    // The published pointer is a bare one, so it is withdrawn before archive_ frees the object
    // behind it.
    loop_.diskReserve().setArchive({});
    archive_report::publish(nullptr);
    archive_.reset();
}

void StationArchive::start()
{
    const ArchiveConfig config = readArchiveConfig(settings_, QSysInfo::machineHostName());
    const QString dataFolder = station_.state.dataFolder();
    // Checked before the problem below, so a faulty setting is not reported while the archive is
    // off or already running.
    if (archive_ || !config.on() || dataFolder.isEmpty())
        return;
    if (!config.problem.isEmpty()) {
        station_.writeErrorLog(QStringLiteral("Archive Error: ") + config.problem);
        return;
    }
    settings_.sync(); // the file that holds a secret becomes the owner's only
    Archiver::Context context;
    context.config = config;
    context.dataFolder = dataFolder;
    context.log = [this](const QString &line) { station_.writeErrorLog(line); };
    archive_ = std::make_unique<Archiver>(std::move(context));
    station_.writeErrorLog(QStringLiteral("Archive On: %1 %2/%3/")
                               .arg(config.endpoint, config.bucket, config.station));
    archive_->start();
    archive_report::publish(archive_.get());
    // The folder is bound as a copy, so the reserve's thread touches neither this object nor the
    // Archiver.
    loop_.diskReserve().setArchive(std::bind_front(unconfirmedPictures, dataFolder));
}

// Asked on the reserve's thread, once per day it would delete: a journal of
// its own, apart from the archive's, reads that day's file once.
qsizetype unconfirmedPictures(const QString &dataFolder, const QDate &day, const QStringList &paths)
{
    archive_journal::Journal journal(dataFolder);
    journal.loadDay(day);
    // Three paths with two confirmed give 1; an empty list gives 0.
    qsizetype unconfirmed = 0;
    for (const QString &path : paths)
        if (!journal.confirmsFile(path))
            ++unconfirmed;
    return unconfirmed;
}

int runArchiveCheck(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    addStationOptions(parser);
    // Ends the program itself on an unknown option or a request for help. Of the options read
    // below, only the settings file matters here; --camera and --data have no effect on the check.
    parser.process(app);
    const CommandLine options = readStationOptions(parser);
    auto settings = options.configFile.isEmpty()
                        ? std::make_unique<SettingsStore>()
                        : std::make_unique<SettingsStore>(options.configFile);
    return archive_check::run(readArchiveConfig(*settings, QSysInfo::machineHostName()),
                              [](const QString &line) {
                                  std::fprintf(stdout, "%s\n", qPrintable(line));
                                  // Output to a pipe or file is buffered in blocks; the flush
                                  // shows each line as soon as it is known.
                                  std::fflush(stdout);
                              });
}
