#pragma once
// The station's main loop. After start-up it runs passes for the rest of
// the program's life, on the UI thread, and between them sleeps in the
// event loop until the next moment a pass can matter: the next minute, the
// panel clock's next second, the ledger's next write try, or at once when
// Start, Stop, a new schedule, the data folder or the end wakes it. It
// knows no widget: it changes the station state, which the windows follow,
// reaches the windows only through StationWindows, to build them, and arms
// through the station's controller.
//
//   run():  1. startStation
//           2. automatic Start when the countdown expired
//           3. show the frame count
//           4. for ever: one pass, then events until the next wake
//
//   startStation: 1. the main window  2. thumbnail list and current picture
//   emptied  3. the panel set up  4. Start on, Stop off, schedule unlocked
//   5. menu state 2  6. "Tarvel Starting"  7. blank pages  8. auto flag off,
//   from-capture flag on  9. sunrise and sunset  10. three display settings
//   forced.
//
//   A shot: "Recording Now...", Stop and the menus off, 1 s pause, fetch the
//   camera's picture and check that it is a whole JPEG, write full.jpg, file
//   it in the day folder under the due minute's name, 300 ms pause, show and
//   edit it, thumbnails, count +1, ledger row, then a cool-down until the
//   minute is over (at most 60 x 980 ms) so that no minute is shot twice.
//   A failed fetch is logged and tried again within the same minute; a try
//   whose fetch would start after the minute has ended is not made.
//
//   Every due minute gets its row in the day's frame ledger, once: a minute
//   that had its row before the program started is not shot again.
//
//   The sky products (keogram, cloud cover, time-lapse) are told of each
//   filed picture, of each minute the ledger settles, and of "End Time".
//
// It ends when the main window has closed (Station::ending) or, in tests,
// when stopWhen says so.

#include "camera/camera_http.h"
#include "store/image_store.h"

#include <QByteArray>
#include <QDateTime>
#include <functional>
#include <memory>

struct Station;
class MinuteLedger;
class SkyProducts;
class ShotWorker;
class DiskReserve;
class QObject;
namespace imaging {
class ShotBuffers;
}

class RecordingLoop {
public:
    explicit RecordingLoop(Station &station);
    ~RecordingLoop();

    void run();
    void startStation();
    void pass();

    SkyProducts &products() const { return *products_; }
    DiskReserve &diskReserve() const { return *reserve_; }

    // Checked after every pass; lets a test end the loop at a virtual moment.
    std::function<bool()> stopWhen;
    // Run once startStation is done, before the automatic Start.
    std::function<void()> afterStartStation;
    // How a shot fetches the camera's picture; a test may watch the calls.
    std::function<FetchResult(const QString &url, const DownloadOptions &options)> fetch =
        [](const QString &url, const DownloadOptions &options) { return fetchBody(url, options); };
    // The archive's: a capture filed (the copy the shot left, its minute and
    // cloud cover), and a day's window over.
    std::function<void(const QString &path, const QDateTime &due, double cloud)> pictureFiled;
    std::function<void(const QDate &day)> windowEnded;

private:
    bool shouldStop() const;
    void listenForWakes();
    // When the sleep after a pass ends, on the clock's elapsedMs().
    qint64 nextWake() const;
    bool isDueStill(const QDateTime &due) const;
    void shoot(const QDateTime &due);
    void writeLivePicture(const QByteArray &jpeg);
    image_store::Filing fileShot(const QDateTime &due, const QByteArray &jpeg);
    void recordFiled(const QDateTime &due, const image_store::Filing &filing,
                     const image_store::Kept &kept, double cloud);
    void endOfWindow();
    void coolDown(const QDateTime &due);
    void checkDiskSpaceAtShot();

    Station &station_;
    std::unique_ptr<MinuteLedger> ledger_;
    std::unique_ptr<SkyProducts> products_;
    // Before the worker, which may still use them as it ends.
    std::unique_ptr<imaging::ShotBuffers> buffers_;
    std::unique_ptr<ShotWorker> worker_;
    std::unique_ptr<DiskReserve> reserve_;
    bool inPass_ = false;
    bool shotInPass_ = false; // the last pass shot or tried its minute
    bool fetchFailedInPass_ = false; // and its fetch failed
    QDateTime passAt_;        // the last pass's clock reading
    qint64 passSteady_ = 0;   // and elapsedMs() beside it
    qint64 sleepEnd_ = 0;     // when the sleep after it ends, on elapsedMs()
    std::unique_ptr<QObject> wakes_; // the wake connections while run() runs
    bool liveFailing_ = false;       // the live picture could not be written last time
    bool dataFolderMissing_ = false; // "DataSavePath ERROR" said for this streak
    bool lowSpace_ = false;          // under the low-space mark at the last shot
};
