#pragma once

#include <QtGlobal>

// Module values mirrored from the settings store, with the store's defaults.
struct ModuleValues {
    double Latitude = 35.738;
    double Longitude = 139.315;
    qint16 Tz = 540;      // minutes ahead of UT
    qint16 Quality = 24;  // compression factor: 2, 24 or 56
    qint16 JpegTyp = 10;  // 10 "Jpeg(4.4.4)", 98 "Jpeg(EXIF)"
    qint16 Delay = 15;    // seconds; kept, not acted on
    qint16 AdjTime = 1;   // calibration check box: 1 on, 0 off
    bool LrFlg = false;   // make a mirrored edit copy
    bool DateFlg = false; // stamp date and time on the edit copy
    bool RawFlg = false;  // keep the raw copy
};
