#pragma once
// The thumbnail list, held by the station: 11 slots of path and shown flag,
// slot 0 the newest picture, and the small images already made of them.

#include "station/thumbnail_cache.h"

#include <QString>
#include <array>

struct ThumbnailList {
    static constexpr int kSlots = 11;
    std::array<QString, kSlots> paths;
    std::array<bool, kSlots> shown{};
    ThumbnailCache images; // small images of the last draw and of pictures just shown
};
