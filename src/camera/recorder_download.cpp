#include "camera/recorder_download.h"

#include "camera/camera_http.h"
#include "camera/file_sync.h"
#include "camera/page_loader.h"
#include "camera/search_query.h"
#include "station/station.h"
#include "store/image_store.h"
#include "store/imaging.h"
#include "store/picture_display.h"

#include <cmath>

namespace {

const QString kBlank = QStringLiteral("about:blank");
const QString kNoData = QStringLiteral("ダウンロードするファイルがありません");
const QString kComplete = QStringLiteral("ダウンロードを完了しました");
const QString kNoMore = QStringLiteral("これ以上ダウンロードするファイルが見つかりません");
const QString kBadInterval = QStringLiteral("録画間隔が正しくないため、ダウンロードを中止しました");

QString handlingText(const QString &fileName)
{
    return QStringLiteral("DownLoad File : ") + fileName + QStringLiteral(" ...");
}

// The step in whole minutes; none unless it is a positive number.
std::optional<int> stepMinutes(double v)
{
    if (!std::isfinite(v) || v < 1 || v > 1e6)
        return std::nullopt;
    return int(std::lround(v));
}

} // namespace

RecorderDownload::RecorderDownload(Station &station, PageLoader &loader, DownloadRunPanel panel,
                                   QObject *parent)
    : QObject(parent), station_(station), loader_(loader), panel_(std::move(panel))
{
    connect(&loader_, &PageLoader::documentComplete, this, &RecorderDownload::pageComplete);
}

void RecorderDownload::Test_DL()
{
    ++generation_;
    running_ = true;
    pendingUrl_.clear();
    steps_ = 0;
    count_ = 0;
    panel_.showCount(0);
    reference_ = search_ = station_.clock.now();
    // Downloads go into the current day folder; a folder that cannot be
    // made lets each download fail and be skipped.
    image_store::prepareDayFolders(panel_.dataFolder(), reference_.date(), station_.store);
    searchStep();
}

void RecorderDownload::searchStep()
{
    const std::optional<int> n = stepMinutes(panel_.intervalValue());
    if (!n) {
        station_.state.setStatus(kBadInterval);
        endRun();
        return;
    }
    const QDateTime next = search_.addSecs(-60 * qint64(*n));
    if (steps_ >= kMaxSteps || next < reference_.addSecs(-kMaxReachSecs)) {
        station_.state.setStatus(kNoMore);
        endRun();
        return;
    }
    search_ = next;
    ++steps_;
    const QString query = recorder_search::searchQuery(search_);
    station_.state.setStatus(query);
    pendingUrl_ = recorder_search::searchUrl(panel_.baseUrl(), query);
    loader_.load(pendingUrl_);
}

void RecorderDownload::pageComplete(const QString &url, const QString &text)
{
    // Only the search this run is waiting for: the blank pages loaded at
    // start-up and after "NO_DATA" leave the panel alone.
    if (!running_ || pendingUrl_.isEmpty() || url != pendingUrl_)
        return;
    pendingUrl_.clear();
    const quint64 run = generation_;

    station_.state.setStopEnabled(false);
    bool pageFlag = false;

    const recorder_search::SearchReply reply = recorder_search::parseSearchReply(text);
    using Kind = recorder_search::SearchReply::Kind;
    if (reply.kind == Kind::Empty) {
        // Nothing to handle; a blank search page leads one interval back.
        searchStep();
        if (run == generation_ && running_)
            restoreStop();
        return;
    }
    if (reply.kind == Kind::NoData) {
        station_.state.setStatus(kNoData);
        loader_.load(kBlank);
        endRun();
        return;
    }

    const recorder_search::PictureStamp press = recorder_search::stampOf(reference_);
    for (const recorder_search::SearchRecord &record : reply.records) {
        station_.state.setStatus(handlingText(record.fileName));
        if (record.stamp && *record.stamp > press) {
            station_.state.setStatus(kComplete);
            endRun();
            return;
        }
        // No name: nothing to write the picture to, and a check of it would
        // list the whole day folder.
        if (record.fileName.isEmpty())
            continue;
        const QString folder = station_.store.dayFolder;
        const bool present = file_sync::Sync_file(station_, record.fileName);
        if (run != generation_)
            return; // a new run started while events ran
        if (present)
            continue;
        if (!DownloadFile(recorder_search::pictureUrl(panel_.baseUrl(), record.path), folder,
                          record.fileName, station_.download))
            continue;
        pageFlag = true;
        station_.store.fromCapture = true;
        fileDownloaded(folder + record.fileName);
        if (run != generation_)
            return;
        ++count_;
        panel_.showCount(count_);
    }

    if (pageFlag) {
        endRun();
        return;
    }
    searchStep();
    if (run == generation_ && running_)
        restoreStop();
}

void RecorderDownload::fileDownloaded(const QString &path)
{
    station_.store.currentPicturePath = path;
    std::optional<QImage> picture = imaging::decodeJpegFile(path);
    image_store::Kept kept;
    kept.raw = path;
    if (picture)
        kept = image_store::runEditStep(*picture, station_.values, station_.store);
    presentNewPicture(station_, kept, picture ? &*picture : nullptr);
}

void RecorderDownload::endRun()
{
    running_ = false;
    pendingUrl_.clear();
    restoreStop();
    emit runEnded();
}

void RecorderDownload::restoreStop()
{
    // Stop belongs to the recording state: usable while recording is armed,
    // but not in the middle of a shot, which enables it itself when done.
    station_.state.setStopEnabled(station_.rec.recording && !station_.rec.shooting);
}
