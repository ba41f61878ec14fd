#include "recording/recording_loop.h"

#include "app/station.h"
#include "panel/folder_list.h"
#include "panel/operation_panel.h"
#include "panel/up_down.h"
#include "shell/clock.h"
#include "shell/main_window.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

RecordingLoop::RecordingLoop(Station &station) : station_(station) {}

RecordingLoop::~RecordingLoop() = default;

void RecordingLoop::startStation()
{
    main_ = std::make_unique<frmMain>(station_);
    station_.main = main_.get();
    main_->show();

    // TODO: empty the thumbnail list (clearThumbnailList) with the image store.
    station_.store.currentPicturePath.clear();

    frmOperation *panel = station_.panel;
    panel->initOperation();
    panel->Command1->setFocus();
    panel->initStatus();

    panel->Command1->setEnabled(true);
    panel->Command2->setEnabled(false);
    for (int i : {0, 1, 2, 3, 5}) {
        panel->Text1[static_cast<size_t>(i)]->setEnabled(true);
        panel->UpDown1[static_cast<size_t>(i)]->setEnabled(true);
    }
    panel->Dir1[0]->setEnabled(true);
    panel->Command3[0]->setEnabled(true);

    main_->setMenu(2);
    station_.writeErrorLog(QStringLiteral("Tarvel Starting"));

    // TODO: load "about:blank" into WbBrowser2, WbBrowser1 and WebBrowserTst.
    station_.autoFlag = false;
    station_.store.fromCapture = true;
    // TODO: computeSunTimes for today at the site.

    // The display and save settings start the same way on every run,
    // whatever was stored.
    station_.values.DateFlg = false;
    station_.values.LrFlg = false;
    station_.values.JpegTyp = 98;

    // TODO: the picture view's fixed display options, and the sync timer
    // Tim_sync (10 000 ms, left off).
}

bool RecordingLoop::shouldStop() const
{
    return station_.ending || (stopWhen && stopWhen());
}

void RecordingLoop::run()
{
    startStation();
    if (station_.rec.recording && station_.panel)
        station_.panel->Command1_Click();
    if (station_.panel)
        station_.panel->NumberOfRec();

    while (!shouldStop()) {
        pass();
        station_.clock.processEvents();
        if (shouldStop())
            break;
        station_.clock.pause(100);
    }
}

void RecordingLoop::pass()
{
    // Events handled inside a pass must never start another one.
    if (inPass_ || !station_.panel)
        return;
    inPass_ = true;
    if (!station_.rec.recording) {
        station_.panel->Label11->clear();
    }
    // TODO: the shot in a due minute and the end of the window.
    inPass_ = false;
}
