/*
 * Wires the state to the log and the snapshot board, so that each changed() signal publishes a
 * fresh copy.
 */
#include "station/station.h"

#include "station/clock.h"

// rec can bind here because state is declared, and so built, before it.
Station::Station(Clock &clock, Prompter &prompter, SettingsStore &settings, QString programFolder,
                 QString fallbackFolder)
    : clock(clock), prompter(prompter), settings(settings), rec(state.rec()),
      log(clock, std::move(programFolder), std::move(fallbackFolder))
{
    log.setState(&state);
    log.setFileLimit(logFileLimit(settings));
    QObject::connect(&state, &StationState::changed, &state, [this] {
        snapshots.publish(
            std::make_shared<const StationSnapshot>(snapshotOf(state, this->clock.now())));
    });
}
