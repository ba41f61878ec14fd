// tarvel: the whole-sky imaging station.

#include "app/command_line.h"
#include "app/system_signals.h"
#include "archive/archive_check.h"
#include "archive/archive_config.h"
#include "archive/archive_report.h"
#include "archive/archiver.h"
#include "panel/about_box.h"
#include "recording/recording_loop.h"
#include "settings/settings_store.h"
#include "shell/auto_start_window.h"
#include "shell/main_window.h"
#include "shell/program_folder.h"
#include "shell/prompter.h"
#include "shell/station_shell.h"
#include "station/clock.h"
#include "station/station.h"
#include "web/station_page.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QDir>
#include <QFileInfo>
#include <QLockFile>
#include <QSysInfo>
#include <QTimer>

#include <cstdio>
#include <memory>

int main(int argc, char **argv)
{
    QCoreApplication::setOrganizationName(QStringLiteral("Tarvel"));
    QCoreApplication::setApplicationName(QStringLiteral("Tarvel"));
    QCoreApplication::setApplicationVersion(QStringLiteral(TARVEL_VERSION_STRING));

    if (asksForHelpOrVersion(argc, argv)) {
        // No window system needed: a headless station answers these too.
        QCoreApplication app(argc, argv);
        QCommandLineParser parser;
        addStationOptions(parser);
        parser.parse(QCoreApplication::arguments());
        if (parser.isSet(QStringLiteral("version")))
            parser.showVersion();
        parser.showHelp(0);
    }

    if (asksForArchiveCheck(argc, argv)) {
        QCoreApplication app(argc, argv);
        QCommandLineParser parser;
        addStationOptions(parser);
        parser.process(app);
        const CommandLine options = readStationOptions(parser);
        auto settings = options.configFile.isEmpty()
                            ? std::make_unique<SettingsStore>()
                            : std::make_unique<SettingsStore>(options.configFile);
        return archive_check::run(readArchiveConfig(*settings, QSysInfo::machineHostName()),
                                  [](const QString &line) {
                                      std::fprintf(stdout, "%s\n", qPrintable(line));
                                      std::fflush(stdout);
                                  });
    }

    QApplication app(argc, argv);
    QCommandLineParser parser;
    addStationOptions(parser);
    parser.process(app);
    const CommandLine options = readStationOptions(parser);
    if (!options.configFile.isEmpty() && QFileInfo(options.configFile).isDir()) {
        std::fprintf(stderr, "tarvel: --config needs a file, not the folder %s\n",
                     qPrintable(options.configFile));
        return 2;
    }

    // The program ends when the main window closes, not when the countdown
    // window does.
    QApplication::setQuitOnLastWindowClosed(false);
    QApplication::setWindowIcon(programIcon(64));

    SystemClock clock;
    const bool unattended = runsUnattended(QGuiApplication::platformName(), options.unattended);
    QtPrompter interactive;
    UnattendedPrompter answerDefaults;
    Prompter &prompter = unattended ? static_cast<Prompter &>(answerDefaults) : interactive;
    auto settings = options.configFile.isEmpty()
                        ? std::make_unique<SettingsStore>()
                        : std::make_unique<SettingsStore>(options.configFile);
    const QString programFolder = defaultProgramFolder(stationName(options));
    // Two stations on one folder would overwrite each other's live picture
    // between its fetch and its filing (a login entry and the service both
    // enabled, say). A lock left by a crashed station is taken over.
    QLockFile lock(QDir(programFolder).filePath(QStringLiteral("tarvel.lock")));
    lock.setStaleLockTime(0);
    if (!lock.tryLock(0)) {
        std::fprintf(stderr, "tarvel: another station already runs with %s\n",
                     qPrintable(programFolder));
        return 1;
    }
    Station station(clock, prompter, *settings, programFolder,
                    fallbackProgramFolder(stationName(options)));
    station.unattended = unattended;
    station.dataFolderForRun = options.dataFolder;
    answerDefaults.setLog([&station](const QString &line) { station.writeErrorLog(line); });
    StationShell shell(station);
    StationPage page(station);
    RecordingLoop loop(station);
    std::unique_ptr<Archiver> archive;
    auto startArchive = [&] {
        const ArchiveConfig config = readArchiveConfig(*settings, QSysInfo::machineHostName());
        if (archive || !config.on() || station.state.dataFolder().isEmpty())
            return;
        if (!config.problem.isEmpty()) {
            station.writeErrorLog(QStringLiteral("Archive Error: ") + config.problem);
            return;
        }
        settings->sync(); // the file that holds a secret becomes the owner's only
        Archiver::Context context;
        context.config = config;
        context.dataFolder = station.state.dataFolder();
        context.log = [&station](const QString &line) { station.writeErrorLog(line); };
        archive = std::make_unique<Archiver>(std::move(context));
        station.writeErrorLog(QStringLiteral("Archive On: %1 %2/%3/")
                                  .arg(config.endpoint, config.bucket, config.station));
        archive->start();
        archive_report::publish(archive.get());
    };
    loop.pictureFiled = [&](const QString &path, const QDateTime &due, double cloud) {
        startArchive();
        if (archive)
            archive->pictureFiled(path, due, cloud,
                                  station.rec.recording ? QStringLiteral("recording")
                                                        : QStringLiteral("stopped"));
    };
    loop.windowEnded = [&](const QDate &day) {
        if (archive)
            archive->windowEnded(day);
    };
    // The page comes up with the station, after "Tarvel Starting".
    loop.afterStartStation = [&] {
        page.start();
        startArchive();
    };

    watchStopSignals([&station] {
        if (station.main)
            station.main->closeFromOutside();
        else
            QCoreApplication::exit(0);
        // The loop may be between passes: it sees `ending` and returns.
        station.ending = true;
    });

    auto *countdown = new Frm_AutoStart(station, [&](Frm_AutoStart::Outcome outcome) {
        if (outcome == Frm_AutoStart::Outcome::End) {
            QCoreApplication::exit(0);
            return;
        }
        // Leave the timer's handler first; the loop then runs for the rest
        // of the program inside this event.
        QTimer::singleShot(0, &app, [&] {
            loop.run();
            QCoreApplication::exit(0);
        });
    });
    countdown->setAttribute(Qt::WA_DeleteOnClose);
    countdown->show();

    const int rc = app.exec();
    archive_report::publish(nullptr);
    archive.reset();
    settings->sync();
    return rc;
}
