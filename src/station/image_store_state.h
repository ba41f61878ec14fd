#pragma once

#include <QString>

// Where pictures go and which one is shown next.
struct ImageStoreState {
    QString dayFolder;     // ends in a separator once prepared
    QString editDayFolder; // no trailing separator
    QString currentPicturePath;
    bool fromCapture = true; // edit and file the picture shown next
};
