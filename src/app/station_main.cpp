// tarvel-station: the whole-sky imaging station without a screen. The same
// engine, settings file, data folder, ledger, page and products as tarvel,
// without a widget: nobody is at the station, so every prompt takes its
// default and the countdown's automatic start is taken at once.

#include "app/command_line.h"
#include "app/station_archive.h"
#include "app/station_files.h"
#include "app/system_signals.h"
#include "recording/recording_loop.h"
#include "recording/station_controller.h"
#include "settings/setting_keys.h"
#include "settings/settings_store.h"
#include "station/clock.h"
#include "station/error_log.h"
#include "station/process_policy.h"
#include "station/service_notify.h"
#include "station/station.h"
#include "station/unattended_prompter.h"
#include "web/station_page.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFileInfo>
#include <QGuiApplication>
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
    if (asksForArchiveCheck(argc, argv))
        return runArchiveCheck(argc, argv);

    // The date stamp and the products' captions are drawn text, and Qt has
    // fonts only with a QGuiApplication; its offscreen platform needs no
    // display, whatever the environment says.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    QCommandLineParser parser;
    addStationOptions(parser);
    parser.process(app);
    const CommandLine options = readStationOptions(parser);
    if (!options.configFile.isEmpty() && QFileInfo(options.configFile).isDir()) {
        std::fprintf(stderr, "tarvel-station: --config needs a file, not the folder %s\n",
                     qPrintable(options.configFile));
        return 2;
    }

    SystemClock clock;
    UnattendedPrompter answerDefaults;
    std::optional<StationFiles> files = openStationFiles(options, "tarvel-station");
    if (!files)
        return 1;
    SettingsStore *settings = files->settings.get();
    const QString &programFolder = files->programFolder;
    const QString banner = journalBanner("tarvel-station");
    writeJournalLine(banner + QStringLiteral(" starting, log in ") + programFolder);
    Station station(clock, answerDefaults, *settings, programFolder, files->fallbackFolder);
    station.unattended = true;
    station.dataFolderForRun = options.dataFolder;
    answerDefaults.setLog([&station](const QString &line) { station.writeErrorLog(line); });
    StationController controller(station);
    StationPage page(station);
    RecordingLoop loop(station);
    StationArchive archive(station, *settings, loop);
    loop.afterStartStation = [&] {
        page.start();
        archive.start();
    };

    watchStopSignals([&station] {
        QCoreApplication::exit(0);
        // The loop may be between passes: it sees `ending` and returns.
        station.ending = true;
        station.clock.wake();
    });

    // What the countdown stores and sets when it runs out.
    settings->write(keys::ModeAuto, QStringLiteral("True"));
    settings->write(keys::ModeMan, QStringLiteral("False"));
    settings->sync();
    station.state.setRecording(true);
    QTimer::singleShot(0, &app, [&] {
        loop.run();
        QCoreApplication::exit(0);
    });

    // Up for systemd once the UI thread handles events; its pings stop
    // whenever that thread is held.
    ServiceNotify service(clock, notifyConfig);
    QTimer::singleShot(0, &app, [&service] { service.ready(); });

    const int rc = app.exec();
    // Closing the main window saves the settings in tarvel; here the end does.
    controller.writeSetup();
    settings->sync();
    writeJournalLine(banner + QStringLiteral(" ended"));
    return rc;
}
