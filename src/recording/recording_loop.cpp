#include "recording/recording_loop.h"

#include "app/station.h"
#include "camera/page_loader.h"
#include "panel/folder_list.h"
#include "panel/operation_panel.h"
#include "panel/up_down.h"
#include "recording/minute_ledger.h"
#include "recording/pass_decision.h"
#include "recording/sun_times.h"
#include "shell/clock.h"
#include "shell/main_window.h"
#include "store/document_window.h"
#include "store/image_store.h"
#include "store/imaging.h"
#include "store/picture_display.h"
#include "store/thumbnail_list.h"
#include "store/trusted_write.h"

#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include <algorithm>
#include <future>
#include <system_error>

#ifdef __GLIBC__
#include <malloc.h>
#endif

namespace {

std::future<imaging::Decoded> decodeBeside(const QByteArray &jpeg)
{
    try {
        return std::async(std::launch::async, [jpeg] { return imaging::decodePicture(jpeg); });
    } catch (const std::system_error &) {
        // No thread to be had: decode here instead.
        std::promise<imaging::Decoded> done;
        done.set_value(imaging::decodePicture(jpeg));
        return done.get_future();
    }
}

// A shot's large buffers (the body, the decoded picture, the encoder's
// output) are freed again within the next shot. Left to itself glibc keeps
// them: it raises its mmap threshold to the largest block freed so far, and
// the threads that decode and encode each get an arena of their own, whose
// freed memory stays with it (malloc_trim never shrinks such a heap). So
// blocks of a megabyte and more are mapped and unmapped, and those threads
// share the one heap.
void returnLargeBlocks()
{
#ifdef __GLIBC__
    static const bool set =
        mallopt(M_MMAP_THRESHOLD, 1024 * 1024) != 0 && mallopt(M_ARENA_MAX, 1) != 0;
    Q_UNUSED(set);
#endif
}

} // namespace

RecordingLoop::RecordingLoop(Station &station)
    : station_(station), ledger_(std::make_unique<MinuteLedger>(station.log, [&station] {
          return station.panel ? station.panel->dataFolder() : QString();
      }))
{
    returnLargeBlocks();
}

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
    if (station_.panel)
        station_.panel->takeSchedule();
    ledger_->startUp(station_.clock.now(), station_.rec);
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
    ledger_->finish();
}

void RecordingLoop::pass()
{
    // Events handled inside a pass must never start another one.
    if (inPass_ || !station_.panel)
        return;
    inPass_ = true;
    const QDateTime now = station_.clock.now();
    ledger_->catchUp(now, station_.rec,
                     station_.rec.recording ? QStringLiteral("busy") : QStringLiteral("stopped"));
    switch (decidePass(now.time(), station_.rec)) {
    case PassAction::Idle:
        station_.panel->Label11->clear();
        break;
    case PassAction::Shoot:
        // The picture is named after the minute the pass decided to shoot,
        // however late in it (or after it) the fetch comes back.
        shoot(QDateTime(now.date(), QTime(now.time().hour(), now.time().minute())));
        break;
    case PassAction::EndOfWindow:
        endOfWindow();
        break;
    case PassAction::Wait:
        break;
    }
    inPass_ = false;
}

void RecordingLoop::shoot(const QDateTime &due)
{
    frmOperation *panel = station_.panel;
    station_.rec.shooting = true;
    station_.log.setStatus(QStringLiteral("Recording Now..."));
    panel->Command2->setEnabled(false);
    if (station_.main)
        station_.main->setMenu(3);
    station_.clock.pause(1000);

    // Only a whole JPEG is a picture: an error page, a cut-short body or a
    // refused header is a failed fetch like a refused connection, retried
    // within the minute. The one decode serves the check, the display and
    // the edit step. It runs on a worker from the bytes in memory, and it,
    // the live picture and the filing all fall within the 300 ms pause after
    // the fetch; nothing is written before the bytes are known to be a picture.
    FetchResult fetched = fetchBody(livePictureUrl(panel->baseUrl()), station_.download);
    const QDateTime pauseStart = station_.clock.now();
    imaging::Decoded picture;
    QString failure = fetched.error;
    if (fetched.ok()) {
        picture = decodeBeside(fetched.body).get();
        failure = picture.error;
    }
    const bool fetchedPicture = failure.isEmpty();
    if (fetchedPicture) {
        writeLivePicture(fetched.body);
        const image_store::Filing filing = fileShot(due, fetched.body);
        fetched.body = QByteArray(); // on disk now, twice
        station_.store.fromCapture = true;
        // On the virtual clock the work above took no time: still 300 ms.
        const qint64 spent = std::clamp<qint64>(pauseStart.msecsTo(station_.clock.now()), 0, 300);
        station_.clock.pause(int(300 - spent));
        if (filing.ok()) {
            QString editError;
            presentNewPicture(station_, filing.path, &picture.image, &editError);
            ++station_.rec.capturedFrames;
            recordFiled(due, filing, editError);
        } else {
            ledger_->attemptFailed(due, filing.error);
        }
        picture = {}; // not held through the cool-down
        // Stop stays usable through the cool-down; it ends the cool-down.
        panel->Command2->setEnabled(true);
        coolDown(due);
    } else {
        station_.writeErrorLog(QStringLiteral("DownLoad Error"));
        if (fetched.ok())
            station_.writeErrorLog(QStringLiteral("DownLoad Error: ") + failure);
        station_.log.setStatus(QStringLiteral("DownLoad Error ?"));
        ledger_->attemptFailed(due, failure);
    }
    station_.rec.shooting = false;
    if (station_.ending)
        return;

    station_.rec.shotTaken = true;
    panel->NumberOfRec();
    if (station_.panel)
        station_.panel->checkDiskSpaceAtShot();
    // Stopped during the cool-down: Stop has already set the idle state.
    if (!station_.rec.recording)
        return;
    panel->Command2->setEnabled(true);
    if (station_.main)
        station_.main->setMenu(1);
    // A failed fetch stays on the status line until the next shot, so the
    // operator sees that the last picture is missing.
    if (!fetchedPicture)
        return;
    station_.log.setStatus(QStringLiteral("Recording Standby"));
}

void RecordingLoop::writeLivePicture(const QByteArray &jpeg)
{
    // The live picture is a scratch copy: when it cannot be written the
    // capture is still filed from memory.
    auto write = [&] {
        return trusted_write::writeFile(station_.panel->livePicturePath(), {QByteArrayView(jpeg)});
    };
    trusted_write::Outcome written = write();
    if (!written && station_.log.moveToFallback(written.error))
        written = write();
    if (!written && !liveFailing_)
        station_.writeErrorLog(QStringLiteral("File Save Error [") +
                               station_.panel->livePicturePath() + QStringLiteral("] ") +
                               written.error);
    liveFailing_ = !written;
}

image_store::Filing RecordingLoop::fileShot(const QDateTime &due, const QByteArray &jpeg)
{
    image_store::Filing out;
    const QString dataFolder = station_.panel->dataFolder();
    const image_store::PreparedFolders folders =
        image_store::prepareDayFolders(dataFolder, due.date(), station_.store);
    if (folders.dataFolderMissing) {
        // Tried again at every due minute; said once until it is back.
        if (!dataFolderMissing_)
            station_.writeErrorLog(QStringLiteral("DataSavePath ERROR"));
        dataFolderMissing_ = true;
        out.error = QStringLiteral("DataSavePath ERROR");
        return out;
    }
    dataFolderMissing_ = false;
    // Each folder on its own: a broken edit folder never keeps the raw copy
    // from being filed.
    for (const image_store::FolderFailure &f : folders.failures)
        station_.writeErrorLog(QStringLiteral("File Save Error [") + f.folder +
                               QStringLiteral("] ") + f.error);
    if (!folders.dayFolderReady) {
        out.error = QStringLiteral("File Save Error: ") + folders.failures.front().error;
        return out;
    }
    out = image_store::fileCapture(jpeg, due, station_.store);
    if (!out.ok()) {
        station_.writeErrorLog(QStringLiteral("File Save Error [") + station_.store.dayFolder +
                               image_store::captureName(due) + QStringLiteral("] ") + out.error);
        out.error = QStringLiteral("File Save Error: ") + out.error;
    } else if (out.frame > 0) {
        station_.writeErrorLog(QStringLiteral("File Exists [") + station_.store.dayFolder +
                               image_store::captureName(due) + QStringLiteral("] saved as [") +
                               out.path + QLatin1Char(']'));
    }
    return out;
}

void RecordingLoop::recordFiled(const QDateTime &due, const image_store::Filing &filing,
                                const QString &editError)
{
    // The ledger names the copy that is left: the raw copy, or the edit copy
    // once the raw copy has been deleted.
    QString copy = filing.path;
    if (!QFileInfo::exists(copy)) {
        const QString edit = image_store::editCopyPath(station_.store.editDayFolder, filing.path);
        if (QFileInfo::exists(edit))
            copy = edit;
    }
    QStringList detail;
    if (filing.frame > 0)
        detail << QStringLiteral("name in use");
    if (!editError.isEmpty())
        detail << QStringLiteral("no edit copy: ") + editError;
    ledger_->filed(due, copy, detail.join(QStringLiteral("; ")));
}

void RecordingLoop::coolDown(const QDateTime &due)
{
    // Until the shot's minute is over, so that no minute is shot twice and
    // none is skipped for timing alone; at most the 60 pauses of old.
    const QDateTime minuteEnd = due.addSecs(60);
    for (int i = 0; i < 60; ++i) {
        station_.clock.processEvents();
        const QDateTime now = station_.clock.now();
        // A clock stepped back has left the minute too.
        if (!station_.rec.recording || station_.ending || now >= minuteEnd || now < due)
            break;
        station_.clock.pause(int(std::min<qint64>(980, now.msecsTo(minuteEnd))));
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
