#pragma once
// A download run: fetches the recorder's pictures that today's day folder
// lacks, newest interval first, and presents each like a live capture.
//
// 1. Test_DL: count 0, R = S = now, today's folders prepared.
// 2. Search step: S moves back N minutes (N = the interval-minutes field);
//    the query goes to the status line and loads in the page loader.
// 3. Page handler, on the completion of that search load only:
//    "NO_DATA" ends the run; otherwise each record is checked against the
//    day folder (Sync_file), fetched if missing and presented. A listed
//    picture newer than R ends the run (the recorder lists forward from S,
//    so it has reached the press). A page that brought a picture ends the
//    run; one that brought nothing leads to the next step.
// The run is bounded: kMaxSteps steps or S more than a day before R.
// When a run ends, Stop follows the recording state again.

#include <QDateTime>
#include <QObject>
#include <QString>
#include <functional>

struct Station;
class PageLoader;

// What the run reads from and shows on the operation panel. Stop follows
// the station state.
struct DownloadRunPanel {
    std::function<QString()> baseUrl;      // from the camera address fields
    std::function<double()> intervalValue; // the interval-minutes field's numeric value
    std::function<QString()> dataFolder;   // the folder list's current path
    std::function<void(int)> showCount;    // lbl_dlcnt
};

class RecorderDownload : public QObject {
    Q_OBJECT
public:
    static constexpr int kMaxSteps = 288;          // a day at 5-minute steps
    static constexpr qint64 kMaxReachSecs = 86400; // S at most a day before R

    RecorderDownload(Station &station, PageLoader &loader, DownloadRunPanel panel,
                     QObject *parent = nullptr);

    // Starts a run; a run still going is replaced.
    void Test_DL();

    bool isRunning() const { return running_; }
    int downloadedCount() const { return count_; }
    int stepCount() const { return steps_; }
    QDateTime referenceTime() const { return reference_; }
    QDateTime searchTime() const { return search_; }

signals:
    void runEnded();

private:
    // A downloaded picture is edited and filed like a capture, then shown.
    void fileDownloaded(const QString &path);
    void searchStep();
    void pageComplete(const QString &url, const QString &text);
    void endRun();
    void restoreStop();

    Station &station_;
    PageLoader &loader_;
    DownloadRunPanel panel_;

    bool running_ = false;
    quint64 generation_ = 0; // a new run makes a handler still running stop
    QString pendingUrl_;     // the search being loaded; empty when none
    QDateTime reference_;    // R
    QDateTime search_;       // S
    int steps_ = 0;
    int count_ = 0;
};
