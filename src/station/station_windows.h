#pragma once
// The windows as the capture engine sees them, and all it asks of them: to
// be built at start-up, and the two operations that read what the operator
// typed on the panel. Everything else the windows learn from the station
// state's signals. The shell provides it; without it the engine runs
// without windows.

class StationWindows {
public:
    virtual ~StationWindows() = default;
    // The main window with its layout and the operation panel, shown.
    virtual void openMainWindow() = 0;
    // The panel's set-up (initOperation), Start given the focus, initStatus.
    virtual void setUpPanel() = 0;
    // The blank pages into the panel's three page loaders.
    virtual void loadBlankPages() = 0;
    // The typed schedule, where it has times, into the recording state.
    virtual void takeSchedule() = 0;
    // Start, exactly as a click on it runs.
    virtual void pressStart() = 0;
};
