// tarvel: the whole-sky imaging station.

#include "app/system_signals.h"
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
#include <QTimer>

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    QApplication::setOrganizationName(QStringLiteral("Tarvel"));
    QApplication::setApplicationName(QStringLiteral("Tarvel"));
    // The program ends when the main window closes, not when the countdown
    // window does.
    QApplication::setQuitOnLastWindowClosed(false);
    QApplication::setWindowIcon(programIcon(64));

    SystemClock clock;
    QtPrompter prompter;
    SettingsStore settings;
    Station station(clock, prompter, settings, defaultProgramFolder());
    StationShell shell(station);
    StationPage page(station);
    RecordingLoop loop(station);
    // The page comes up with the station, after "Tarvel Starting".
    loop.afterStartStation = [&page] { page.start(); };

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
    settings.sync();
    return rc;
}
