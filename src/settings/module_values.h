#pragma once

#include <QtGlobal>

// The edit copy's JPEG variant; JpegTyp stores its number, and any other
// number read from the file is kept as it stands (and saved as 4:4:4).
enum class JpegType : qint16 {
    Jpeg444 = 10, // "Jpeg(4.4.4)"
    Exif = 98,    // "Jpeg(EXIF)"
};

// Module values mirrored from the settings store, with the store's defaults.
struct ModuleValues {
    double Latitude = 35.738;
    double Longitude = 139.315;
    qint16 Tz = 540;                      // minutes ahead of UT
    qint16 Quality = 24;                  // compression factor: 2, 24 or 56
    JpegType JpegTyp = JpegType::Jpeg444; // stored as 10 or 98
    qint16 Delay = 15;                    // seconds; kept, not acted on
    qint16 AdjTime = 1;                   // calibration check box: 1 on, 0 off
    bool LrFlg = false;                   // make a mirrored edit copy
    bool DateFlg = false;                 // stamp date and time on the edit copy
    bool RawFlg = false;                  // keep the raw copy
};
