#pragma once
// The windows as the capture engine sees them, and all it asks of them: to
// be built and set up at start-up. Everything else the windows learn from
// the station state's signals, and what the operator does reaches the
// station's controller. The shell provides it; without it the engine runs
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
};
