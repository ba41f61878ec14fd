#pragma once
// Putting pictures on show: the latest picture (showPicture, with the edit
// step for captures and downloads), the six thumbnails (drawThumbnails) and
// the Open menu entry. All of it goes into the station state, which the
// picture windows follow; the picture work runs even when the windows have
// been closed, so a capture is still edited and filed.

#include <QString>

class QImage;
namespace image_store {
struct EditCopy;
}

class QWidget;
struct Station;

// Shows the current picture path as the latest picture; with the
// from-capture flag the edit step runs first. On failure the status line and
// the log say "Data Format Error, It cann't display?" and the current path
// is emptied; the raw copy stays.
// `decoded` is the picture already decoded from the file's bytes (a capture),
// taken over by the display:
// the file is then not read back. `editError` receives why an edit copy could
// not be written. `prepared` is the edit copy already made from `decoded`
// (mirrored and stamped, with its bytes), which is then only written.
bool showPicture(Station &station, QImage *decoded = nullptr, QString *editError = nullptr,
                 const image_store::EditCopy *prepared = nullptr);

// Redraws the six thumbnails from slots first..first+5.
void drawThumbnails(Station &station, int first);

// After a capture or download has been filed at `path`: show (and edit) it,
// then move it into the thumbnail list and redraw the thumbnails, in the
// station's fixed order, and make it the newest of the recent pictures.
// The result is showPicture's.
bool presentNewPicture(Station &station, const QString &path, QImage *decoded = nullptr,
                       QString *editError = nullptr,
                       const image_store::EditCopy *prepared = nullptr);

// The camera's live picture as the latest picture, and nothing else:
// caption, current path and thumbnails stay, nothing is edited or filed.
bool showLivePicture(Station &station, const QString &path);

// The Open menu entry after its layout check: ask for a file in the data
// folder and show it without editing, filing or touching the thumbnails.
void openPictureFile(Station &station, QWidget *parent);
