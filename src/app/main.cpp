// tarvel: the whole-sky imaging station.

#include "app/command_line.h"
#include "app/station_archive.h"
#include "app/station_files.h"
#include "app/system_signals.h"
#include "panel/about_box.h"
#include "recording/recording_loop.h"
#include "recording/station_controller.h"
#include "settings/settings_store.h"
#include "shell/auto_start_window.h"
#include "shell/main_window.h"
#include "shell/prompter.h"
#include "shell/station_shell.h"
#include "station/clock.h"
#include "station/error_log.h"
#include "station/process_policy.h"
#include "station/service_notify.h"
#include "station/station.h"
#include "web/station_page.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QFileInfo>
#include <QTimer>

#include <cstdio>
#include <memory>

int main(int argc, char **argv)
{
    process_policy::apply();
    filterQtMessages();
    // Before Qt starts any thread: it leaves the environment.
    const ServiceNotifyConfig notifyConfig = serviceNotifyFromEnvironment();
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

    if (asksForArchiveCheck(argc, argv))
        return runArchiveCheck(argc, argv);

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
    std::optional<StationFiles> files = openStationFiles(options, "tarvel");
    if (!files)
        return 1;
    SettingsStore *settings = files->settings.get();
    const QString &programFolder = files->programFolder;
    const QString banner = journalBanner("tarvel");
    writeJournalLine(banner + QStringLiteral(" starting, log in ") + programFolder);
    Station station(clock, prompter, *settings, programFolder, files->fallbackFolder);
    station.unattended = unattended;
    station.dataFolderForRun = options.dataFolder;
    answerDefaults.setLog([&station](const QString &line) { station.writeErrorLog(line); });
    StationController controller(station);
    StationShell shell(station);
    StationPage page(station);
    RecordingLoop loop(station);
    StationArchive archive(station, *settings, loop);
    // The page comes up with the station, after "Tarvel Starting".
    loop.afterStartStation = [&] {
        page.start();
        archive.start();
    };

    watchStopSignals([&station] {
        if (station.main)
            station.main->closeFromOutside();
        else
            QCoreApplication::exit(0);
        // The loop may be between passes: it sees `ending` and returns.
        station.ending = true;
        station.clock.wake();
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

    // Up for systemd once the UI thread handles events: from then on its
    // pings stop whenever that thread is held. A prompt waiting for a click
    // or End in the countdown is no failed start.
    ServiceNotify service(clock, notifyConfig);
    QTimer::singleShot(0, &app, [&service] { service.ready(); });

    const int rc = app.exec();
    settings->sync();
    writeJournalLine(banner + QStringLiteral(" ended"));
    return rc;
}
