#include "recording/recording_loop.h"

#include "archive/disk_reserve.h"
#include "archive/station_reserve.h"
#include "camera/camera_http.h"
#include "products/sky_products.h"
#include "recording/minute_ledger.h"
#include "recording/pass_decision.h"
#include "recording/station_controller.h"
#include "station/clock.h"
#include "station/station.h"
#include "station/station_windows.h"
#include "station/sun_times.h"
#include "station/trusted_write.h"
#include "store/disk_space.h"
#include "store/image_store.h"
#include "store/imaging.h"
#include "store/picture_display.h"
#include "store/thumbnail_list.h"

#include <QFileInfo>
#include <QObject>
#include <QScopeGuard>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>

#ifdef __GLIBC__
#include <malloc.h>
#endif

// One thread for a shot's picture work, kept as long as the loop: the fonts
// the stamp is drawn with are cached per thread, and a thread of its own for
// each shot would load them again every time. Without a thread the work
// runs where it is asked for.
class ShotWorker {
public:
    ShotWorker()
    {
        try {
            thread_ = std::thread([this] { serve(); });
        } catch (const std::system_error &) {
        }
    }
    ~ShotWorker()
    {
        {
            const std::lock_guard lock(mutex_);
            ending_ = true;
        }
        ready_.notify_one();
        if (thread_.joinable())
            thread_.join();
    }

    template <typename Work> auto run(Work work) -> std::future<decltype(work())>
    {
        auto task = std::make_shared<std::packaged_task<decltype(work())()>>(std::move(work));
        auto done = task->get_future();
        if (!thread_.joinable()) {
            (*task)();
            return done;
        }
        {
            const std::lock_guard lock(mutex_);
            jobs_.push_back([task] { (*task)(); });
        }
        ready_.notify_one();
        return done;
    }

private:
    void serve()
    {
        for (;;) {
            std::function<void()> job;
            {
                std::unique_lock lock(mutex_);
                ready_.wait(lock, [this] { return ending_ || !jobs_.empty(); });
                if (jobs_.empty())
                    return;
                job = std::move(jobs_.front());
                jobs_.pop_front();
            }
            job();
        }
    }

    std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<std::function<void()>> jobs_;
    bool ending_ = false;
    std::thread thread_;
};

namespace {

LedgerCell cellOf(const ledger::Row &row)
{
    return {row.minute, row.outcome, row.file, row.detail};
}

// The day's video waits while a shot works: ffmpeg would take the cores and
// the caches the shot's picture work needs. It goes on once the edit copy
// is written, or whenever the shot ends otherwise.
class VideoHold {
public:
    explicit VideoHold(SkyProducts &products) : products_(&products) { products.holdVideo(true); }
    ~VideoHold() { release(); }
    VideoHold(const VideoHold &) = delete;
    VideoHold &operator=(const VideoHold &) = delete;
    void release()
    {
        if (products_)
            products_->holdVideo(false);
        products_ = nullptr;
    }

private:
    SkyProducts *products_;
};

struct EditedPicture {
    QImage picture; // mirrored and stamped when there is an edit copy
    image_store::EditCopy copy;
};

// Of itself glibc hands back only the top of its heap; freed pages below a
// block still in use stay with the program. Over months of shots and page
// requests that is a high-water mark that only rises. Giving them back
// costs microseconds.
void giveBackFreePages()
{
#ifdef __GLIBC__
    malloc_trim(0);
#endif
}

// Between a failed fetch and the next try in its minute.
constexpr qint64 kRetryAfterMs = 100;

// The longest sleep of a loop that no panel clock wakes.
constexpr qint64 kSleepWithoutTicksMs = 4000;

// How often an armed or idle station gives them back. Each time costs the
// pages the next paints fault in again: once a minute, beside the trim
// after every shot, is enough to keep the mark from creeping.
constexpr qint64 kTrimEveryMs = 60000;

} // namespace

RecordingLoop::RecordingLoop(Station &station)
    : station_(station),
      ledger_(std::make_unique<MinuteLedger>(station.log, station.clock,
                                             [&station] { return station.state.dataFolder(); }))
{
    ledger_->onOpened = [this](const QDate &day, const std::vector<ledger::Row> &rows) {
        QList<LedgerCell> cells;
        cells.reserve(qsizetype(rows.size()));
        for (const ledger::Row &row : rows)
            cells.push_back(cellOf(row));
        station_.state.openLedgerDay(day, std::move(cells));
    };
    ledger_->onWritten = [this](const QDate &day, const ledger::Row &row) {
        station_.state.addLedgerCell(day, cellOf(row), station_.clock.now());
    };
    products_ = std::make_unique<SkyProducts>(
        ProductsContext{station.log, station.settings, station.values, station.rec,
                        [&station] { return station.state.dataFolder(); },
                        [&station] { return station.programFolder(); }});
    ledger_->settled = [this](const QDate &day, const ledger::Row &row) {
        products_->minuteSettled(day, row);
    };
    buffers_ = std::make_unique<imaging::ShotBuffers>();
    worker_ = std::make_unique<ShotWorker>();
    reserve_ = stationDiskReserve(station);
}

RecordingLoop::~RecordingLoop() = default;

void RecordingLoop::startStation()
{
    StationWindows *windows = station_.windows;
    if (windows)
        windows->openMainWindow();

    clearThumbnailList(station_.thumbs);
    station_.store.currentPicturePath.clear();

    StationController *controller = station_.controller;
    if (windows) {
        windows->setUpPanel();
    } else if (controller) {
        controller->initOperation();
        controller->initStatus();
    }

    StationState &state = station_.state;
    state.setStartEnabled(true);
    state.setStopEnabled(false);
    state.setScheduleLocked(false);

    state.setMenu(MenuState::Idle);
    station_.writeErrorLog(QStringLiteral("Tarvel Starting"));

    if (windows)
        windows->loadBlankPages();
    station_.autoFlag = false;
    station_.store.fromCapture = true;
    const SunTimes sun = computeSunTimes(station_.clock.now().date(), station_.values.Latitude,
                                         station_.values.Longitude, station_.values.Tz);
    station_.sun = {sun.sunriseWindow, sun.sunsetWindow};

    // With a person at the station the display and save settings start the
    // same way on every run, whatever was stored; left alone, a station
    // would otherwise never make an edit copy, as nobody can tick them.
    if (!station_.unattended) {
        station_.values.DateFlg = false;
        station_.values.LrFlg = false;
        station_.values.JpegTyp = JpegType::Exif;
    }
    // The picture view applies its fixed display options itself, before
    // every picture; the sync timer Tim_sync was set up off with the panel
    // and nothing starts it.
}

bool RecordingLoop::isDueStill(const QDateTime &due) const
{
    const QDateTime now = station_.clock.now();
    return due <= now && now < due.addSecs(60);
}

bool RecordingLoop::shouldStop() const
{
    return station_.ending || (stopWhen && stopWhen());
}

void RecordingLoop::run()
{
    startStation();
    if (afterStartStation)
        afterStartStation();
    StationController *controller = station_.controller;
    if (controller)
        controller->takeSchedule();
    ledger_->startUp(station_.rec);
    if (station_.rec.recording && controller)
        controller->start();
    station_.state.showFrameCount();
    listenForWakes();

    qint64 lastTrim = station_.clock.elapsedMs();
    while (!shouldStop()) {
        pass();
        station_.snapshots.stampEvents();
        if (shouldStop())
            break;
        if (station_.clock.elapsedMs() - lastTrim >= kTrimEveryMs) {
            giveBackFreePages();
            lastTrim = station_.clock.elapsedMs();
        }
        sleepEnd_ = nextWake();
        station_.clock.sleepUntil(sleepEnd_);
        station_.snapshots.stampEvents();
    }
    wakes_.reset();
    ledger_->finish();
    products_->flush();
}

void RecordingLoop::listenForWakes()
{
    // Whatever changes what a pass would do ends the sleep at once: Start,
    // Stop, a new schedule, the data folder; each of the panel clock's
    // seconds too, so the loop sees the clock as the panel shows it. What a
    // pass changes itself (and what its cool-down hears of) it has seen.
    // A tick ends only a sleep that would outlast the second: not the short
    // one before a fetch is tried again, which the tick a shot held up
    // would otherwise cut.
    wakes_ = std::make_unique<QObject>();
    const auto wake = [this] {
        if (!inPass_)
            station_.clock.wake();
    };
    QObject::connect(&station_.state, &StationState::recordingChanged, wakes_.get(), wake);
    QObject::connect(&station_.state, &StationState::inputsChanged, wakes_.get(), wake);
    if (station_.controller)
        QObject::connect(station_.controller, &StationController::ticked, wakes_.get(), [this] {
            if (!inPass_ && sleepEnd_ - station_.clock.elapsedMs() >= 1000)
                station_.clock.wake();
        });
}

qint64 RecordingLoop::nextWake() const
{
    // After a shot its minute is over and the next one may have begun: the
    // next pass comes at once. A failed fetch is tried again after a short
    // sleep, as it always was, so that the status line and the page show
    // the failure in between.
    if (shotInPass_)
        return station_.clock.elapsedMs() + (fetchFailedInPass_ ? kRetryAfterMs : 0);
    // Nothing the loop does changes within a minute: the next one may be due,
    // settled or a new day.
    const QTime now = passAt_.time();
    qint64 at = passSteady_ + 60000 - (now.second() * 1000 + now.msec());
    // A ticking panel clock wakes the loop on every second, the new minute's
    // first among them; the loop's own timer then only stands in for a tick
    // that does not come, and never wakes it a second time.
    // Without one it wakes itself every few seconds all the same: a clock
    // stepped in its sleep is seen soon, and the page's heartbeat never
    // says the station is busy.
    const StationController *controller = station_.controller;
    if (controller && controller->clockRunning())
        at += 1000;
    else
        at = std::min(at, passSteady_ + kSleepWithoutTicksMs);
    if (const std::optional<qint64> retry = ledger_->nextWriteTry())
        at = std::min(at, *retry);
    return at;
}

void RecordingLoop::pass()
{
    // Events handled inside a pass must never start another one.
    if (inPass_)
        return;
    inPass_ = true;
    shotInPass_ = false;
    fetchFailedInPass_ = false;
    // One reading of the clock a pass: each costs a look at the time zone.
    const QDateTime now = station_.clock.now();
    passAt_ = now;
    passSteady_ = station_.clock.elapsedMs();
    ledger_->catchUp(station_.rec, now);
    products_->passAt(now, station_.rec.recording);
    switch (decidePass(now.time(), station_.rec)) {
    case PassAction::Idle:
        station_.state.clearFrameCount();
        break;
    case PassAction::Shoot:
        // Settled by the run before this one: it is not shot twice.
        if (ledger_->settledBeforeStart(now))
            break;
        // The picture is named after the minute the pass decided to shoot,
        // however late in it (or after it) the fetch comes back.
        shotInPass_ = true;
        {
            const qint64 errorsBefore = station_.state.counters().downloadErrors;
            shoot(QDateTime(now.date(), QTime(now.time().hour(), now.time().minute())));
            fetchFailedInPass_ = station_.state.counters().downloadErrors != errorsBefore;
        }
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
    StationState &state = station_.state;
    const QString statusBefore = state.status();
    state.setShooting(true);
    state.setStatus(QStringLiteral("Recording Now..."));
    state.setStopEnabled(false);
    state.setMenu(MenuState::Shooting);
    // The decoded picture's buffer and the body's are mapped and faulted in
    // during the pause, on the worker, for a picture like the last one; the
    // encoder's once the body is filed and gone. What the shot does not take
    // is given back before the cool-down, or when the shot ends otherwise:
    // nothing is held between shots.
    auto giveBack = [this] {
        worker_->run([this] {
            buffers_->release();
            releaseBodyRoom();
        });
    };
    const auto givenBack = qScopeGuard(giveBack);
    std::future<void> room = worker_->run([] { prepareBodyRoom(); });
    worker_->run([this] { buffers_->preparePicture(); });
    station_.clock.pause(1000);
    // Ready long before on the real clock; a clock that does not wait
    // (a test's) must not let the fetch start before it.
    room.wait_for(std::chrono::seconds(1));
    // A fetch starts only inside its minute: a later picture would carry
    // this minute's name. The new minute is shot in its own right.
    if (!isDueStill(due)) {
        ledger_->minuteOver(due);
        state.setStatus(statusBefore);
        state.setShooting(false);
        if (station_.rec.recording && !station_.ending) {
            state.setStopEnabled(true);
            state.setMenu(MenuState::Standby);
        }
        return;
    }
    VideoHold videoWaits(*products_);

    // Only a whole JPEG is a picture: an error page, a cut-short body or a
    // refused header is a failed fetch like a refused connection, retried
    // within the minute. The one decode serves the check, the display and
    // the edit step. It runs on a worker from the bytes in memory; it, the
    // live picture, the filing and the making of the edit copy all fall
    // within the 300 ms pause after the fetch, and only the edit copy's
    // write comes after it. Nothing is written before the bytes are known
    // to be a picture.
    FetchResult fetched =
        fetch(livePictureUrl(getBaseUrl(state.cameraIp(), state.cameraPort())), station_.download);
    const QDateTime pauseStart = station_.clock.now();
    imaging::Decoded picture;
    QString failure = fetched.error;
    if (fetched.ok()) {
        const QByteArray &body = fetched.body;
        picture = worker_->run([&body, &b = *buffers_] { return imaging::decodePicture(body, b); })
                      .get();
        failure = picture.error;
    }
    const bool fetchedPicture = failure.isEmpty();
    if (fetchedPicture) {
        writeLivePicture(fetched.body);
        const image_store::Filing filing = fileShot(due, fetched.body);
        fetched.body = QByteArray(); // on disk now, twice
        releaseBodyRoom();
        station_.store.fromCapture = true;
        double cloud = -1;
        std::future<EditedPicture> editing;
        if (filing.ok()) {
            // Measured as the camera took it, before the edit step mirrors it.
            cloud = products_->pictureFiled(due, picture.image);
            editing = worker_->run([image = std::move(picture.image), values = station_.values,
                                    raw = filing.path, folder = station_.store.editDayFolder,
                                    &b = *buffers_]() mutable {
                if (values.LrFlg)
                    b.prepareOutput();
                image_store::EditCopy copy =
                    image_store::makeEditCopy(image, values, raw, folder, &b);
                return EditedPicture{std::move(image), std::move(copy)};
            });
        }
        // On the virtual clock the work above took no time: still 300 ms.
        const qint64 spent = std::clamp<qint64>(pauseStart.msecsTo(station_.clock.now()), 0, 300);
        station_.clock.pause(int(300 - spent));
        if (filing.ok()) {
            EditedPicture edited = editing.get();
            const image_store::Kept kept =
                image_store::fileEditCopy(edited.copy, station_.values, filing.path);
            edited.copy.jpeg = QByteArray(); // written: not held beside the display's copies
            presentNewPicture(station_, kept, &edited.picture);
            state.countFrame();
            recordFiled(due, filing, kept, cloud);
        } else {
            ledger_->attemptFailed(due, filing.error);
        }
        picture = {}; // not held through the cool-down
        giveBack();
        videoWaits.release();
        // Stop stays usable through the cool-down; it ends the cool-down.
        state.setStopEnabled(true);
        coolDown(due);
    } else {
        // One line a try in the file; the journal hears of the minute.
        station_.log.writeFileOnly(QStringLiteral("DownLoad Error"));
        if (fetched.ok())
            station_.log.writeFileOnly(QStringLiteral("DownLoad Error: ") + failure);
        state.countDownloadError();
        state.setStatus(QStringLiteral("DownLoad Error ?"));
        ledger_->attemptFailed(due, failure);
    }
    state.setShooting(false);
    if (station_.ending)
        return;

    state.setShotTaken(true);
    state.showFrameCount();
    checkDiskSpaceAtShot();
    // Stopped during the cool-down: Stop has already set the idle state.
    if (!station_.rec.recording)
        return;
    state.setStopEnabled(true);
    state.setMenu(MenuState::Standby);
    // A failed fetch stays on the status line until the next shot, so the
    // operator sees that the last picture is missing.
    if (!fetchedPicture)
        return;
    state.setStatus(QStringLiteral("Recording Standby"));
}

void RecordingLoop::checkDiskSpaceAtShot()
{
    // The free-space label follows every shot; a fall under the low-space
    // mark shows the warning and is logged, once per crossing.
    const std::optional<qint64> bytes = disk_space::freeBytes(station_);
    station_.state.setFreeBytes(bytes);
    // Deletes on its own thread when due; returns at once.
    reserve_->check(station_.state.dataFolder(), bytes);
    const std::optional<qint64> megabytes =
        bytes ? std::optional<qint64>(disk_space::roundedMegabytes(*bytes)) : std::nullopt;
    const bool low = megabytes.value_or(0) < disk_space::LowSpaceMegabytes;
    const bool crossed = low && !lowSpace_;
    lowSpace_ = low;
    if (!crossed)
        return;
    station_.writeErrorLog(disk_space::lowSpaceLogLine(megabytes));
    station_.state.warnLowSpace();
}

void RecordingLoop::writeLivePicture(const QByteArray &jpeg)
{
    // The live picture is a scratch copy: when it cannot be written the
    // capture is still filed from memory.
    auto write = [&] {
        return trusted_write::writeFile(image_store::livePicturePath(station_.programFolder()),
                                        {QByteArrayView(jpeg)});
    };
    trusted_write::Outcome written = write();
    if (!written && station_.log.moveToFallback(written.error))
        written = write();
    if (!written && !liveFailing_)
        station_.writeErrorLog(QStringLiteral("File Save Error [") +
                               image_store::livePicturePath(station_.programFolder()) +
                               QStringLiteral("] ") + written.error);
    liveFailing_ = !written;
}

image_store::Filing RecordingLoop::fileShot(const QDateTime &due, const QByteArray &jpeg)
{
    image_store::Filing out;
    const QString dataFolder = station_.state.dataFolder();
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
    // from being filed. Without a day folder the minute fails, and the
    // journal hears of it once.
    for (const image_store::FolderFailure &f : folders.failures) {
        const QString line =
            QStringLiteral("File Save Error [") + f.folder + QStringLiteral("] ") + f.error;
        if (folders.dayFolderReady)
            station_.writeErrorLog(line);
        else
            station_.log.writeFileOnly(line);
    }
    if (!folders.dayFolderReady) {
        out.error = QStringLiteral("File Save Error: ") + folders.failures.front().error;
        return out;
    }
    out = image_store::fileCapture(jpeg, due, station_.store);
    if (!out.ok()) {
        station_.log.writeFileOnly(QStringLiteral("File Save Error [") + station_.store.dayFolder +
                                   image_store::captureName(due) + QStringLiteral("] ") +
                                   out.error);
        out.error = QStringLiteral("File Save Error: ") + out.error;
    } else if (out.frame > 0) {
        station_.writeErrorLog(QStringLiteral("File Exists [") + station_.store.dayFolder +
                               image_store::captureName(due) + QStringLiteral("] saved as [") +
                               out.path + QLatin1Char(']'));
    }
    return out;
}

void RecordingLoop::recordFiled(const QDateTime &due, const image_store::Filing &filing,
                                const image_store::Kept &kept, double cloud)
{
    // The ledger names the copy that is left.
    QStringList detail;
    if (filing.frame > 0)
        detail << QStringLiteral("name in use");
    if (!kept.why.isEmpty())
        detail << QStringLiteral("no edit copy: ") + kept.why;
    ledger_->filed(due, kept.copy(), detail.join(QStringLiteral("; ")), cloud, products_->skyOf(due));
    if (pictureFiled)
        pictureFiled(kept.copy(), due, cloud);
}

void RecordingLoop::coolDown(const QDateTime &due)
{
    // Until the shot's minute is over, so that no minute is shot twice and
    // none is skipped for timing alone; at most the 60 pauses of old.
    const QDateTime minuteEnd = due.addSecs(60);
    for (int i = 0; i < 60; ++i) {
        station_.snapshots.stampEvents();
        station_.clock.processEvents();
        const QDateTime now = station_.clock.now();
        // A clock stepped back has left the minute too.
        if (!station_.rec.recording || station_.ending || now >= minuteEnd || now < due)
            break;
        // Once the shot's buffers and the products' files are done with.
        if (i == 1)
            giveBackFreePages();
        station_.clock.pause(int(std::min<qint64>(980, now.msecsTo(minuteEnd))));
        if (!station_.rec.recording || station_.ending)
            break;
    }
}

void RecordingLoop::endOfWindow()
{
    station_.state.setShotTaken(false);
    station_.writeErrorLog(QStringLiteral("End Time"));
    station_.state.resetFrameCount();
    products_->windowEnded(station_.clock.now().date());
    if (windowEnded)
        windowEnded(station_.clock.now().date());
}
