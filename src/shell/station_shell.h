#pragma once
// The shell's side of the station: it builds the main window when the
// recording loop starts the station and sets up the panel. Registered with the station for its
// lifetime; it owns the main window.

#include "station/station_windows.h"

#include <memory>

struct Station;
class StationController;
class frmMain;

class StationShell final : public StationWindows {
public:
    explicit StationShell(Station &station);
    ~StationShell() override;
    StationShell(const StationShell &) = delete;
    StationShell &operator=(const StationShell &) = delete;

    void openMainWindow() override;
    void setUpPanel() override;
    void loadBlankPages() override;

    frmMain *mainWindow() const { return main_.get(); }

private:
    Station &station_;
    // The panel forwards to the station's controller; a station built
    // without one gets it here.
    std::unique_ptr<StationController> ownController_;
    std::unique_ptr<frmMain> main_;
};
