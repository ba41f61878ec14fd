#include "store/picture_display.h"

#include "app/station.h"
#include "panel/operation_panel.h"
#include "shell/main_window.h"
#include "shell/prompter.h"
#include "store/document_window.h"
#include "store/image_store.h"
#include "store/imaging.h"
#include "store/thumbnail_window.h"

#include <QLabel>
#include <QMdiSubWindow>

namespace {

const QString kFormatError = QStringLiteral("Data Format Error, It cann't display?");

// The widest picture area among the thumbnail windows: small images are
// made at least that wide.
int thumbnailWidth(const Station &station)
{
    int w = 0;
    if (station.main)
        for (int slot = 0; slot < 6; ++slot)
            if (frmSamneil *t = station.main->thumbnail(slot))
                w = std::max(w, t->Image1->width());
    return w > 0 ? w : 160;
}

bool failDisplay(Station &station)
{
    station.log.setStatus(kFormatError);
    station.writeErrorLog(QStringLiteral("[FileName:") + station.store.currentPicturePath +
                          QStringLiteral("] ") + kFormatError);
    station.store.currentPicturePath.clear();
    return false;
}

} // namespace

bool showPicture(Station &station, QImage *decoded, QString *editError)
{
    ImageStoreState &store = station.store;
    const QString name = image_store::pictureName(store.currentPicturePath);
    if (name.isEmpty())
        return failDisplay(station);

    frmDocument *document = station.main ? station.main->document() : nullptr;
    if (QMdiSubWindow *frame = station.main ? station.main->documentWindow() : nullptr)
        frame->setWindowTitle(image_store::stampDate(name) + QLatin1Char(' ') +
                              image_store::stampTime(name));
    if (document)
        document->applyDisplayOptions();

    std::optional<QImage> picture = decoded ? std::optional<QImage>(std::move(*decoded))
                                            : imaging::decodeJpegFile(store.currentPicturePath);
    if (!picture)
        return failDisplay(station);
    QString whyNot;
    const bool edited =
        !store.fromCapture || image_store::runEditStep(*picture, station.values, store, &whyNot);
    if (!whyNot.isEmpty()) {
        station.writeErrorLog(QStringLiteral("File Save Error [") + store.currentPicturePath +
                              QStringLiteral("] ") + whyNot);
        if (editError)
            *editError = whyNot;
    }
    // The window shows what was loaded, flipped and stamped even when the
    // edit copy could not be written.
    if (document)
        document->setPicture(*picture);
    if (!edited)
        return failDisplay(station);

    // The next thumbnail draw finds this one without decoding it again.
    const int w = thumbnailWidth(station);
    const QImage &fitted = document ? document->fittedPicture() : QImage();
    station.thumbs.images.remember(store.currentPicturePath,
                                   fitted.width() >= w ? fitted : *picture, w);
    return true;
}

void drawThumbnails(Station &station, int first)
{
    const std::vector<DrawnThumbnail> drawn =
        prepareThumbnails(station.thumbs, first, thumbnailWidth(station));
    for (const DrawnThumbnail &t : drawn) {
        for (const QString &line : t.view.logLines)
            station.writeErrorLog(line);
        frmSamneil *window = station.main ? station.main->thumbnail(t.window - 1) : nullptr;
        if (!window)
            continue;
        window->setCaption(t.view.caption);
        window->setPicture(t.picture);
        if (!t.view.logLines.isEmpty())
            window->Label1->clear();
    }
}

bool presentNewPicture(Station &station, const QString &path, QImage *decoded, QString *editError)
{
    station.store.currentPicturePath = path;
    station.store.fromCapture = true;
    const bool shown = showPicture(station, decoded, editError);
    shiftThumbnailList(station.thumbs);
    setThumbnail(station.thumbs, 0, path, station.values.LrFlg, station.store.editDayFolder,
                 station.log);
    drawThumbnails(station, 1);
    return shown;
}

bool showLivePicture(Station &station, const QString &path)
{
    frmDocument *document = station.main ? station.main->document() : nullptr;
    if (!document)
        return false;
    std::optional<QImage> picture = imaging::decodeJpegFile(path);
    if (!picture) {
        station.log.setStatus(kFormatError);
        return false;
    }
    document->setPicture(*picture);
    return true;
}

void openPictureFile(Station &station, QWidget *parent)
{
    station.store.fromCapture = false;
    const QString start = station.panel ? station.panel->dataFolder() : QString();
    const QString file =
        station.prompter.openFile(parent, QStringLiteral("Open picture file"),
                                  QStringLiteral("Jpeg picture file (*.jpg)"), start);
    if (file.isEmpty())
        return;
    station.store.currentPicturePath = file;
    showPicture(station);
}
