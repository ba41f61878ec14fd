#pragma once
// Who may read the station page. It listens on loopback unless the Web
// settings name another address; then every request must carry the token
// (?token=... or "Authorization: Bearer ..."), which is made at random the
// first time and kept in the settings store, never logged and never shown
// on the page.

#include <QString>
#include <optional>

class SettingsStore;

struct WebOptions {
    QString bind = QStringLiteral("127.0.0.1");
    int port = 8180; // 0: any free port (tests)
    QString token;   // empty: no token asked
};

namespace web_access {

// 127.0.0.0/8, ::1 and "localhost".
bool isLoopback(const QString &address);

// The Web settings: none when the page is switched off (Port 0) or the port
// is no number. A non-loopback address gets its token, made and stored the
// first time.
std::optional<WebOptions> readOptions(SettingsStore &settings);

// 32 random bytes from the system's generator, as 64 hex digits.
QString makeToken();

// Compares in time independent of where the texts differ.
bool tokenMatches(const QString &expected, const QString &given);

// The token a request carries: the "token" query value, or the Bearer one.
QString tokenOf(const QString &queryToken, const QString &authorization);

} // namespace web_access
