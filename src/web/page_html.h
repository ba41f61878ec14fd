#pragma once
// The station page itself: one HTML document with its style and script
// inline, no other assets. It fetches /api/status when it loads and every
// 10 s after, and redraws from the JSON without reloading.

#include <QByteArray>

namespace web_page {
QByteArray html();
} // namespace web_page
