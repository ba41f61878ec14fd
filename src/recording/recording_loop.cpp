#include "recording/recording_loop.h"

#include "app/station.h"
#include "camera/page_loader.h"
#include "panel/folder_list.h"
#include "panel/operation_panel.h"
#include "panel/up_down.h"
#include "recording/pass_decision.h"
#include "recording/sun_times.h"
#include "shell/clock.h"
#include "shell/main_window.h"
#include "store/document_window.h"
#include "store/image_store.h"
#include "store/picture_display.h"
#include "store/thumbnail_list.h"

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

    clearThumbnailList(station_.thumbs);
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

    for (PageLoader *loader : {panel->WbBrowser2, panel->WbBrowser1, panel->WebBrowserTst})
        loader->load(QStringLiteral("about:blank"));
    station_.autoFlag = false;
    station_.store.fromCapture = true;
    const SunTimes sun = computeSunTimes(station_.clock.now().date(), station_.values.Latitude,
                                         station_.values.Longitude, station_.values.Tz);
    station_.sun = {sun.sunriseWindow, sun.sunsetWindow};

    // The display and save settings start the same way on every run,
    // whatever was stored.
    station_.values.DateFlg = false;
    station_.values.LrFlg = false;
    station_.values.JpegTyp = 98;

    if (frmDocument *document = main_->document())
        document->applyDisplayOptions();
    // The sync timer Tim_sync was set up off with the panel; nothing starts it.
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
    switch (decidePass(station_.clock.now().time(), station_.rec)) {
    case PassAction::Idle:
        station_.panel->Label11->clear();
        break;
    case PassAction::Shoot:
        shoot();
        break;
    case PassAction::EndOfWindow:
        endOfWindow();
        break;
    case PassAction::Wait:
        break;
    }
    inPass_ = false;
}

void RecordingLoop::shoot()
{
    frmOperation *panel = station_.panel;
    station_.rec.shooting = true;
    station_.log.setStatus(QStringLiteral("Recording Now..."));
    panel->Command2->setEnabled(false);
    if (station_.main)
        station_.main->setMenu(3);
    station_.clock.pause(1000);

    const bool fetched = panel->fetchLivePicture();
    if (fetched) {
        const QDateTime now = station_.clock.now();
        // A picture that cannot be filed is said so, with its path, and not
        // counted: the station must not report pictures it does not have.
        auto fileSaveError = [this](const QString &path) {
            station_.writeErrorLog(QStringLiteral("File Save Error [") + path + QLatin1Char(']'));
        };
        std::optional<QString> raw;
        if (!image_store::prepareDayFolders(panel->dataFolder(), now.date(), station_.store))
            fileSaveError(station_.store.dayFolder);
        else if (!(raw =
                       image_store::fileLiveCapture(panel->livePicturePath(), now, station_.store)))
            fileSaveError(station_.store.dayFolder + image_store::captureName(now));
        station_.store.fromCapture = true;
        // The shot keeps its length either way, so the minute is not shot twice.
        station_.clock.pause(300);
        if (raw) {
            presentNewPicture(station_, *raw);
            ++station_.rec.capturedFrames;
        }
        coolDown();
    } else {
        station_.writeErrorLog(QStringLiteral("DownLoad Error"));
        station_.log.setStatus(QStringLiteral("DownLoad Error ?"));
    }
    station_.rec.shooting = false;
    if (station_.ending)
        return;

    station_.rec.shotTaken = true;
    panel->NumberOfRec();
    panel->Command2->setEnabled(true);
    if (station_.main)
        station_.main->setMenu(1);
    // A failed fetch stays on the status line until the next shot, so the
    // operator sees that the last picture is missing.
    if (!fetched)
        return;
    station_.log.setStatus(QStringLiteral("Recording Standby"));
}

void RecordingLoop::coolDown()
{
    // A little over a minute in all, so the next pass falls into a later minute.
    for (int i = 0; i < 60; ++i) {
        station_.clock.processEvents();
        station_.clock.pause(980);
        if (!station_.rec.recording || station_.ending)
            break;
    }
}

void RecordingLoop::endOfWindow()
{
    station_.rec.shotTaken = false;
    station_.writeErrorLog(QStringLiteral("End Time"));
    station_.rec.capturedFrames = 0;
}
