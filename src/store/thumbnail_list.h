#pragma once
// The paths behind the six thumbnail windows: 11 slots, slot 0 the newest
// picture. After every capture the list shifts, slot 0 takes the new picture
// and windows 1..6 show slots 1..6. What a window shows for a slot is worked
// out here without any widget; the windows only put it on screen.

#include "station/thumbnail_list.h"

#include <QString>
#include <QStringList>
#include <array>
#include <vector>

class ErrorLog;

// Slots 0..9 emptied; slot 10 is changed only by setThumbnail.
void clearThumbnailList(ThumbnailList &list);
// Slot i takes slot i-1 for i = 9..1; slot 0 is emptied; the old slot 9 is
// dropped and slot 10 is not touched.
void shiftThumbnailList(ThumbnailList &list);
// Stores a picture in a slot (0..10). With LrFlg the slot shows the edit
// copy in the edit day folder instead of the given path. An out-of-range
// slot is logged and refused.
bool setThumbnail(ThumbnailList &list, int slot, const QString &path, bool LrFlg,
                  const QString &editDayFolder, ErrorLog &log);

// What thumbnail window `window` (1..6) shows for `slot`.
struct ThumbnailView {
    QString caption;
    bool showPicture = false; // load the slot's file into the picture area
    QString path;             // the slot's path
    QStringList logLines;     // written to the error log, in this order
};
ThumbnailView thumbnailView(const ThumbnailList &list, int slot, int window, bool fileExists);

// One thumbnail window's content for a draw: what thumbnailView says, plus
// the small picture when there is one to show.
struct DrawnThumbnail {
    int window = 0; // 1..6
    ThumbnailView view;
    QImage picture; // null: clear the picture area
};
// The small image of the file at `path`: the one kept if the file is
// unchanged, otherwise decoded at a reduced scale at least minWidth wide and
// kept. A null image when the file cannot be decoded.
QImage loadThumbnail(ThumbnailCache &cache, const QString &path,
                     const ThumbnailCache::FileStamp &stamp, int minWidth);

// The six windows' content for slots first..first+5 (slots past 10 are
// skipped). Every shown slot's file is checked (the kernel's reports on its
// folder, or stat()); pictures come from the list's small-image cache or a
// scaled decode at least minWidth wide. Images of pictures in no slot from 0
// to first+5 are forgotten.
std::vector<DrawnThumbnail> prepareThumbnails(ThumbnailList &list, int first, int minWidth);
