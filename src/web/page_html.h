#pragma once
// The station page itself: one HTML document, its style sheet and its
// scripts as files of their own, so the page's security policy allows no
// inline script or style at all. The page fetches /api/status when it
// loads and every 10 s after, and redraws from the JSON without reloading.
// The past days' pages share the style sheet and the small days.js, which
// shows a ledger cell's reason when it is tapped.

#include <QByteArray>

namespace web_page {
QByteArray html();
QByteArray css();
QByteArray script();
QByteArray dayScript();
} // namespace web_page
