/*
 * Puts pictures on the station's windows: the latest picture with its caption, the thumbnails and
 * the list of recent pictures. A stored or chosen file is decoded from the store's current path,
 * while a newly filed shot arrives already decoded and also moves the thumbnail list on. Both
 * routes report trouble through one helper that clears the current path, so that path stays set
 * only after a successful display. A picture shown this way is also handed to the thumbnail cache
 * under its path. The live picture bypasses the current path, the caption and the cache.
 */
#include "store/picture_display.h"

#include "station/prompter.h"
#include "station/station.h"
#include "store/image_store.h"
#include "store/imaging.h"
#include "store/thumbnail_list.h"

namespace {

const QString kFormatError = QStringLiteral("Data Format Error, It cann't display?");

// Small images are made at least as wide as the thumbnail windows show them.
int thumbnailWidth(const Station &station)
{
    // Zero or a negative width counts as not set and gives 160.
    return station.thumbnailWidth > 0 ? station.thumbnailWidth : 160;
}

bool failDisplay(Station &station)
{
    station.state.setStatus(kFormatError);
    // The log line is built from the current path, so it must be written before the path is
    // cleared below.
    station.writeErrorLog(QStringLiteral("[FileName:") + station.store.currentPicturePath +
                          QStringLiteral("] ") + kFormatError);
    station.store.currentPicturePath.clear();
    return false;
}

// The newest filed pictures (slots 0..5) with the small images kept of them.
void publishRecent(Station &station)
{
    ThumbnailList &list = station.thumbs;
    std::vector<RecentPicture> recent;
    for (int slot = 0; slot < StationState::kRecentPictures; ++slot) {
        if (!list.shown[size_t(slot)])
            continue;
        const QString &path = list.paths[size_t(slot)];
        const std::optional<ThumbnailCache::FileStamp> stamp = list.images.stampNow(path);
        // A file without a stamp is left out, so the list can be shorter than the slots and a
        // position in it need not equal the slot number.
        if (stamp)
            recent.push_back({path, list.images.kept(path, *stamp, 0)});
    }
    station.state.setRecent(std::move(recent));
}

} // namespace

bool showPicture(Station &station)
{
    ImageStoreState &store = station.store;
    const QString name = image_store::pictureName(store.currentPicturePath);
    if (name.isEmpty())
        return failDisplay(station);
    // The caption is set before decoding, so it already names the new picture even if the decode
    // then fails.
    station.state.setLatestCaption(image_store::stampDate(name) + QLatin1Char(' ') +
                                   image_store::stampTime(name));
    const std::optional<QImage> picture = imaging::decodeJpegFile(store.currentPicturePath);
    if (!picture)
        return failDisplay(station);
    station.state.showLatestPicture(*picture, store.currentPicturePath);
    station.thumbs.images.remember(store.currentPicturePath, *picture, thumbnailWidth(station));
    return true;
}

void drawThumbnails(Station &station, int first)
{
    const std::vector<DrawnThumbnail> drawn =
        prepareThumbnails(station.thumbs, first, thumbnailWidth(station));
    StationState::Thumbnails shown;
    std::array<bool, StationState::kThumbnailWindows> windows{};
    for (const DrawnThumbnail &t : drawn) {
        for (const QString &line : t.view.logLines)
            station.writeErrorLog(line);
        // Windows count from 1 and the arrays from 0: window 1 fills index 0. A window number of 0
        // would wrap to a huge index.
        const size_t w = size_t(t.window - 1);
        shown[w] = {t.view.caption, t.picture, !t.view.logLines.isEmpty()};
        windows[w] = true;
    }
    station.state.showThumbnails(shown, windows);
}

namespace {
bool showFiled(Station &station, const image_store::Kept &kept, const QImage *picture)
{
    ImageStoreState &store = station.store;
    store.currentPicturePath = kept.current();
    const QString name = image_store::pictureName(kept.raw);
    if (name.isEmpty())
        return failDisplay(station);
    station.state.setLatestCaption(image_store::stampDate(name) + QLatin1Char(' ') +
                                   image_store::stampTime(name));
    if (!picture)
        return failDisplay(station);
    // The specific reason goes to the log first; failDisplay then adds its general line, so a
    // failed edit copy with a reason leaves two entries.
    if (kept.editFailed && !kept.why.isEmpty())
        station.writeErrorLog(QStringLiteral("File Save Error [") + kept.failedAt +
                              QStringLiteral("] ") + kept.why);
    // The window shows what was loaded, flipped and stamped even when the
    // edit copy could not be written; only a written copy can be read again.
    station.state.showLatestPicture(*picture,
                                    kept.editFailed ? QString() : store.currentPicturePath);
    if (kept.editFailed)
        return failDisplay(station);
    // The next thumbnail draw finds this one without decoding it again.
    station.thumbs.images.remember(store.currentPicturePath, *picture, thumbnailWidth(station));
    return true;
}
} // namespace

// The thumbnails and the recent list are brought up to date even when showing the picture failed;
// only the return value tells the difference.
bool presentNewPicture(Station &station, const image_store::Kept &kept, const QImage *picture)
{
    const bool shown = showFiled(station, kept, picture);
    shiftThumbnailList(station.thumbs);
    setThumbnail(station.thumbs, 0, kept.raw, station.values.LrFlg, station.store.editDayFolder,
                 station.log);
    drawThumbnails(station, 1);
    publishRecent(station);
    return shown;
}

bool showLivePicture(Station &station, const QString &path)
{
    std::optional<QImage> picture = imaging::decodeJpegFile(path);
    if (!picture) {
        // Only the status changes here: failDisplay would also clear the current path, which the
        // live picture does not own.
        station.state.setStatus(kFormatError);
        return false;
    }
    station.state.showLatestPicture(*picture, path);
    return true;
}

void openPictureFile(Station &station, QWidget *parent)
{
    // Cleared before the dialog opens, so it stays false after a cancel too, while the current
    // path is then kept.
    station.store.fromCapture = false;
    const QString file = station.prompter.openFile(parent, QStringLiteral("Open picture file"),
                                                   QStringLiteral("Jpeg picture file (*.jpg)"),
                                                   station.state.dataFolder());
    if (file.isEmpty())
        return;
    station.store.currentPicturePath = file;
    showPicture(station);
}
