#pragma once
// The settings of the sky products (group Products), read afresh at the
// start of each day; text that does not parse gives the default.

#include "products/cloud_cover.h"
#include "products/sky_disc.h"

#include <QString>
#include <optional>

class SettingsStore;

struct ProductSettings {
    // From DiscCenter ("x,y" in picture pixels) and DiscRadius, when both are
    // set and sensible; otherwise the disc is found in the pictures.
    std::optional<SkyDisc> disc;
    SkyOrientation orientation;
    CoverSettings cover;
    QString maskFile; // the obstruction mask, a PNG; empty: none

    static ProductSettings read(const SettingsStore &store);
};
