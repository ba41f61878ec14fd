#pragma once
// Putting pictures on show: a picture just filed (presentNewPicture), a
// stored one (showPicture), the six thumbnails (drawThumbnails), the live
// picture and the Open menu entry. All of it goes into the station state,
// which the picture windows follow; it writes and deletes no picture file:
// filing has done that and says what it kept.

#include <QString>

class QImage;
namespace image_store {
struct Kept;
}

class QWidget;
struct Station;

// Shows the current picture path as the latest picture, as it is on disk.
// On failure the status line and the log say "Data Format Error, It cann't
// display?" and the current path is emptied.
bool showPicture(Station &station);

// Redraws the six thumbnails from slots first..first+5.
void drawThumbnails(Station &station, int first);

// After a capture or download has been filed and edited: its caption, and
// `picture` (as edited; null when the file did not decode) as the latest
// picture; then it moves into the thumbnail list, the thumbnails are
// redrawn and it is the newest of the recent pictures. A missing edit copy
// is logged with its reason and shown as a display failure. True when shown.
bool presentNewPicture(Station &station, const image_store::Kept &kept, const QImage *picture);

// The camera's live picture as the latest picture, and nothing else:
// caption, current path and thumbnails stay, nothing is edited or filed.
bool showLivePicture(Station &station, const QString &path);

// The Open menu entry after its layout check: ask for a file in the data
// folder and show it without editing, filing or touching the thumbnails.
void openPictureFile(Station &station, QWidget *parent);
