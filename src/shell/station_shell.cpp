/*
 * Opens the main window for the station, prepares its panel and registers itself as the station's
 * window side. The panel is created while frmMain is built, so openMainWindow has to come before
 * setUpPanel and loadBlankPages, which do nothing without a panel.
 */
#include "shell/station_shell.h"

#include "camera/page_loader.h"
#include "panel/operation_panel.h"
#include "recording/station_controller.h"
#include "shell/main_window.h"
#include "station/station.h"

#include <QPushButton>

StationShell::StationShell(Station &station) : station_(station)
{
    if (!station_.controller)
        ownController_ = std::make_unique<StationController>(station_);
    station_.windows = this;
}

StationShell::~StationShell()
{
    main_.reset();
    // Another shell may have registered since, and its entry must stay.
    if (station_.windows == this)
        station_.windows = nullptr;
}

void StationShell::openMainWindow()
{
    main_ = std::make_unique<frmMain>(station_);
    station_.main = main_.get();
    main_->show();
}

void StationShell::setUpPanel()
{
    frmOperation *panel = station_.panel;
    if (!panel)
        return;
    panel->initOperation();
    panel->Command1->setFocus();
    panel->initStatus();
}

void StationShell::loadBlankPages()
{
    frmOperation *panel = station_.panel;
    if (!panel)
        return;
    for (PageLoader *loader : {panel->WbBrowser2, panel->WbBrowser1, panel->WebBrowserTst})
        loader->load(QStringLiteral("about:blank"));
}
