#pragma once
// Who may read the station page. It listens on loopback unless the Web
// settings name another address; then every request must carry the token
// (?token=... or "Authorization: Bearer ..."), which is made at random the
// first time and kept in the settings store, never logged and never shown
// on the page.

#include <QString>
#include <QStringList>
#include <optional>

class SettingsStore;

struct WebOptions {
    QString bind = QStringLiteral("127.0.0.1");
    int port = 8180;   // 0: any free port (tests)
    QString token;     // empty: no token asked
    QStringList hosts; // names beside the bind address a Host header may give
    QString tokenFile; // where the token is kept, for the log
};

namespace web_access {

// 127.0.0.0/8, ::1 and "localhost".
bool isLoopback(const QString &address);

// The Web settings: none when the page is switched off (Port 0) or the port
// is no number, or when Bind is empty or no address (then `why` says so).
// A non-loopback address gets its token, made and stored the first time in
// the settings file in use, which is first made readable by its owner only.
std::optional<WebOptions> readOptions(SettingsStore &settings, QString *why = nullptr);

// 32 random bytes from the system's generator, as 64 hex digits.
QString makeToken();

// Compares in time independent of where the texts differ.
bool tokenMatches(const QString &expected, const QString &given);

// The token a request carries: the "token" query value, the Bearer one, or
// the page's cookie (set when a page is opened with ?token=).
QString tokenOf(const QString &queryToken, const QString &authorization,
                const QString &cookie = {});
inline constexpr char kTokenCookie[] = "tarvel_token";

} // namespace web_access
