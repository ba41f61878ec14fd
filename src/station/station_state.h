#pragma once
// What the station is doing, in one place: the recording state, the panel's
// buttons and the menu state, the status line, the frame count, the pictures
// on show, free space, today's ledger and the last log lines. It changes only
// through the operations below. Each emits the signal of its kind, and then
// changed(); the windows follow the signals (one update function each), and
// the station makes the web page's snapshot afresh after every change. A
// value set to what it already is emits nothing; putting pictures on show
// always emits, since a window made anew must get them too. UI thread only.

#include "station/recording_state.h"

#include <QDate>
#include <QDateTime>
#include <QImage>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <array>
#include <optional>
#include <vector>

// The menus as the recording state has them; the value is the state that
// the main window's setMenu takes (1, 2 or 3).
enum class MenuState : int { None = 0, Standby = 1, Idle = 2, Shooting = 3 };

// The panel's Start and Stop, the lock on the schedule, the data folder and
// the camera frame, and the menu state (None before the first).
struct StationControls {
    bool startEnabled = true;
    bool stopEnabled = false;
    bool scheduleLocked = false;
    MenuState menu = MenuState::None;
    bool operator==(const StationControls &) const = default;
};

// What one thumbnail window shows.
struct ThumbnailShown {
    QString caption;
    QImage picture;       // null: the picture area is cleared
    bool missing = false; // "Not Found→": the window's text line is cleared too
};

// One of the newest filed pictures (thumbnail slots 0..5) and its small image.
struct RecentPicture {
    QString path;
    QImage small; // null when none has been made
};

// One settled due minute of the ledger.
struct LedgerCell {
    int minute = 0;  // of the day, 0..1439
    QString outcome; // "filed", "failed" or "missed"
    QString file;    // relative to the data folder
    QString detail;
};

// Days the disk reserve deleted since the program started, and the last one.
struct ExpiryCounters {
    qint64 daysForReserve = 0;  // free space was under the reserve
    qint64 daysForKeepDays = 0; // older than KeepDays
    qint64 files = 0;
    qint64 bytes = 0;
    qint64 failures = 0; // day folders that could not be deleted
    QDate lastDay;       // null before the first
    QDateTime lastAt;
};

// Totals since the program started.
struct StationCounters {
    qint64 filed = 0;
    qint64 failedMinutes = 0;
    qint64 missedMinutes = 0;
    qint64 downloadErrors = 0;
    ExpiryCounters expiry;
};

class StationState : public QObject {
    Q_OBJECT
public:
    static constexpr int kRecentLogLines = 50;
    static constexpr int kRecentPictures = 6;
    static constexpr int kThumbnailWindows = 6;

    // --- the recording state (recordingChanged)
    const RecordingState &rec() const { return rec_; }
    void setRecording(bool on);
    void setShotTaken(bool taken);
    void setSchedule(const QTime &start, const QTime &end, const QTime &interval);
    void setShooting(bool shooting);
    void countFrame();
    void resetFrameCount();
    // The serial time-out clock: nobody shows it, so it emits nothing.
    void tickSecondsCounter();
    void setSecondsCounter(qint16 value);

    // --- Start, Stop, the schedule lock and the menus (controlsChanged)
    const StationControls &controls() const { return controls_; }
    void setStartEnabled(bool on);
    void setStopEnabled(bool on);
    void setScheduleLocked(bool locked);
    void setMenu(MenuState state);

    // --- the status line (statusChanged)
    const QString &status() const { return status_; }
    void setStatus(const QString &text);

    // --- why an armed station is held idle, for the page (notRecordingChanged);
    // empty when nothing holds it
    const QString &notRecordingReason() const { return notRecordingReason_; }
    void setNotRecordingReason(const QString &reason);

    // --- the frame-count label (frameCountChanged): " 12 sheet", or empty
    const QString &frameCountText() const { return frameCountText_; }
    void showFrameCount(); // NumberOfRec
    void clearFrameCount();

    // --- the latest-picture window (latestCaptionChanged, latestPictureChanged)
    const QString &latestCaption() const { return latestCaption_; }
    void setLatestCaption(const QString &caption);
    // A picture of more than twice the pixels a view of the bound's size
    // shows is kept as that view shows it (fitted in, proportions kept,
    // smooth); the window sets the bound to its view's size. With an empty
    // bound (no view) a picture that has a file is not kept at all, and one
    // without is kept as given. `file` is where the picture can be read again
    // in full; empty when nowhere.
    const QImage &latestPicture() const { return latestPicture_; }
    void showLatestPicture(const QImage &picture, const QString &file = {});
    void setLatestPictureBound(const QSize &bound) { latestBound_ = bound; }
    const QString &latestPictureFile() const { return latestFile_; }
    // True when a view of `view`'s size would show more of the latest
    // picture's pixels than are kept.
    bool latestPictureNeedsMore(const QSize &view) const;

    // --- the six thumbnail windows (thumbnailsChanged)
    using Thumbnails = std::array<ThumbnailShown, kThumbnailWindows>;
    const Thumbnails &thumbnails() const { return thumbnails_; }
    // Windows 1..6 as drawThumbnails left them; `drawn` marks those it drew.
    void showThumbnails(const Thumbnails &shown, const std::array<bool, kThumbnailWindows> &drawn);

    // --- the newest filed pictures, newest first (recentChanged)
    const std::vector<RecentPicture> &recent() const { return recent_; }
    void setRecent(std::vector<RecentPicture> pictures);

    // --- what the engine reads of the operator's settings (inputsChanged)
    const QString &dataFolder() const { return dataFolder_; }
    void setDataFolder(const QString &path);
    const QString &cameraIp() const { return cameraIp_; }
    const QString &cameraPort() const { return cameraPort_; }
    void setCameraAddress(const QString &ip, const QString &port);

    // --- free space of the data folder's volume (freeSpaceChanged, lowSpaceWarned)
    const std::optional<qint64> &freeBytes() const { return freeBytes_; }
    void setFreeBytes(const std::optional<qint64> &bytes);
    // Free space is under the mark: the panel beeps and shows the warning.
    void warnLowSpace();

    // --- the ledger's today and the totals (ledgerChanged)
    const QDate &ledgerDay() const { return ledgerDay_; }
    // Implicitly shared, so a snapshot's copy costs nothing.
    const QList<LedgerCell> &ledger() const { return ledger_; }
    // The rows a day's ledger already holds, as it is opened.
    void openLedgerDay(const QDate &day, QList<LedgerCell> cells);
    // A row written now, at `when`.
    void addLedgerCell(const QDate &day, const LedgerCell &cell, const QDateTime &when);
    void countDownloadError();
    // The disk reserve deleted `files` pictures of `day` (the whole day unless
    // `partOfDay`), or could not delete a day folder (countExpiryFailure).
    void countExpiry(const QDate &day, bool forKeepDays, bool partOfDay, qint64 files, qint64 bytes,
                     const QDateTime &when);
    void countExpiryFailure();
    const StationCounters &counters() const { return counters_; }
    const QDateTime &lastFiledAt() const { return lastFiledAt_; }

    // --- the last log lines, oldest first (logged)
    const QStringList &recentLog() const { return recentLog_; }
    void appendLog(const QString &line);

signals:
    void recordingChanged();
    void controlsChanged();
    void statusChanged(const QString &text);
    void notRecordingChanged(const QString &reason);
    void frameCountChanged(const QString &text);
    void latestCaptionChanged(const QString &caption);
    void latestPictureChanged();
    void thumbnailsChanged(const std::array<bool, StationState::kThumbnailWindows> &drawn);
    void recentChanged();
    void inputsChanged();
    void freeSpaceChanged();
    void lowSpaceWarned();
    void ledgerChanged();
    void logged(const QString &line);
    void changed();

private:
    RecordingState rec_;
    StationControls controls_;
    QString status_;
    QString notRecordingReason_;
    QString frameCountText_ = QStringLiteral("Sheet");
    QString latestCaption_;
    QImage latestPicture_;
    QSize latestFullSize_;
    QSize latestBound_;
    QString latestFile_;
    Thumbnails thumbnails_;
    std::vector<RecentPicture> recent_;
    QString dataFolder_;
    QString cameraIp_;
    QString cameraPort_;
    std::optional<qint64> freeBytes_;
    void reserveLedgerDay();

    QDate ledgerDay_;
    QList<LedgerCell> ledger_;
    StationCounters counters_;
    QDateTime lastFiledAt_;
    QStringList recentLog_;
};
