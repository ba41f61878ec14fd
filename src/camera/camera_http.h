#pragma once
// The camera as the station reaches it over HTTP: the base URL built from the
// panel's address fields, the URLs of the requests, and the two blocking
// transfers: fetchBody, which brings a shot's picture into memory (the loop
// checks that it is a whole JPEG and files it through the trusted write),
// and DownloadFile, which writes a picture straight into a file (the
// recorder download and the camera's Live button).

#include "station/download_options.h"

#include <QByteArray>
#include <QString>

// "http://" + ip + ":" + port, both used verbatim (no trimming, no checks).
QString getBaseUrl(const QString &ip, const QString &port);

// "http://host:/path": the camera's port field was left empty. HTTP clients
// would quietly use port 80; such a request must fail, not go elsewhere.
bool hasEmptyPort(const QString &url);

// base + "/Images/full.jpg": the camera's current picture.
QString livePictureUrl(const QString &base);
// base + "/cgi/live_s_hide2.cgi?rec=1" (on) or "?rec=0" (off).
QString recordingSwitchUrl(const QString &base, bool on);

// No picture body is larger: a bigger reply is refused before it fills memory.
constexpr qint64 kMaxBodyBytes = 64LL * 1024 * 1024;

// One GET, the whole body in memory. Blocks without running the event loop.
struct FetchResult {
    QByteArray body;
    // Why there is no body: "connect refused", "timeout", "HTTP 503",
    // "truncated", "too large", "cancelled", or libcurl's own words.
    QString error;
    bool ok() const { return error.isEmpty(); }
};
FetchResult fetchBody(const QString &url, const DownloadOptions &options = {});

// fetchBody reads a body into the memory of the last one, whose pages are
// there already. Between a station's fetches, a minute apart, that memory
// need not be held: it is given back once the body is filed, and made ready
// again, as large as the last body and each page written once, in the pause
// before the next fetch. The bytes never depend on either.
void prepareBodyRoom();
void releaseBodyRoom();

// Makes a running transfer give up within a second, and every later one at
// once: the program is stopping. Safe to call from a signal handler.
void abortTransfers();
// Lets transfers run again (a test that stopped one).
void allowTransfers();

// Fetches `url` into folder + fileName (the folder string ends with its
// separator). Blocks without running the event loop. True only when a 2xx
// reply's whole body arrived and now is the file, exactly; on any failure
// (no connection, time-out, cut-short body, non-2xx status, a folder that is
// missing, a URL that cannot be used) the result is False and the destination
// file is left as it was. Shows and logs nothing: callers report.
bool DownloadFile(const QString &url, const QString &folder, const QString &fileName,
                  const DownloadOptions &options = {});
