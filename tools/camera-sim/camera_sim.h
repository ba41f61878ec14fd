#pragma once
// A simulated network camera for tests, benchmarks and the demo. It serves on
// 127.0.0.1 only (never any other address) what the station's camera answers:
//
//   GET /Images/full.jpg            the current sky picture (JPEG, every one different;
//                                   optionally a known-truth sky, see truth_sky.h)
//   GET /cgi/live_s_hide2.cgi?rec=1|0   recording on/off: remembered, small HTML page
//   GET /cgi/conf_sys_inp.cgi?i_year=..&i_mon=..&i_day=..&i_hour=..&i_min=..&i_sec=..
//                                   clock setting: the fields are remembered
//   GET /cgi/srch.cgi?srch_type=0&s_mode=0&dl=1&ar0=on&from_year=Y&from_mon=M&from_day=D
//        &from_hour=h&from_min=m&from_sec=s&from_frame=f&maxnum=n
//                                   recorder search (Y = year-2000, M and D count from 0)
//   GET /<recorded picture's path>  a recorded picture
//
// Every request is logged, and faults (refused connection, no answer, slow or
// cut-short body, 404, 500, a body that is no JPEG) can be set for one path or
// for all, once or until cleared. All members are thread-safe; the server runs
// on its own threads, so a test may call a blocking client on its own thread.
//
// Search replies: records of three fields, each field terminated by ",":
//   "<yyyy/MM/dd hh:mm:ss>,<frame>,<path>,"  (the reader uses only the path)
// wrapped in a small HTML page; the markup and line breaks are set by
// SearchLayout. With SearchDirection::Backward (the default) a search lists
// the recordings at or before the requested time, newest first, at most
// maxnum of them, and the reply is "NO_DATA" when there is none.
// With SearchDirection::Forward it lists those at or after that time, oldest
// first, "NO_DATA" when there is none.

#include "sky_picture.h"
#include "truth_sky.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>

#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace camsim {

enum class Fault {
    None,
    Refuse,            // the port stops listening: connections are refused (whole server)
    Hang,              // the request is read and never answered (until stop or clearFaults)
    SlowBody,          // the normal reply, sent at slowBodyRate() bytes per second
    NotFound,          // HTTP 404 with an HTML body
    ServerError,       // HTTP 500 with an HTML body
    TruncatedBody,     // Content-Length of the normal reply, half the body, then close
    TruncatedNoLength, // no Content-Length: half the body, then a clean close
    NotJpeg,           // HTTP 200 with an HTML page instead of the normal reply
};

struct RequestRecord {
    QString method;
    QString target; // path with query, as sent
    QDateTime time;
    // The request's header lines (name, value), ordered by name.
    std::vector<std::pair<QString, QString>> headers;

    QString path() const { return target.section(QLatin1Char('?'), 0, 0); }
    QString query() const { return target.section(QLatin1Char('?'), 1); }
};

// The six fields of the last clock request; -1 for a field that was absent
// or not a number.
struct ClockFields {
    int year = -1, mon = -1, day = -1, hour = -1, min = -1, sec = -1;
};

// One picture in the recorder.
struct Recording {
    QDateTime time;  // local time of the picture, whole seconds
    int frame = 0;   // frame number within the second, 0..99
    QString path;    // path on the camera, without the leading "/"
    QByteArray body; // JPEG served at "/" + path; empty: a small generated picture
};

enum class SearchDirection { Backward, Forward };

struct SearchLayout {
    QByteArray head = "<html>\r\n<head><title>Search</title></head>\r\n<body>\r\n";
    QByteArray tail = "</body>\r\n</html>\r\n";
    QByteArray afterField;               // after the "," of a record's first and second field
    QByteArray afterRecord = "<br>\r\n"; // after each record's last ","
    QByteArray trailer;                  // after the last record (text after the last ",")
    QByteArray noData = "NO_DATA";       // the whole text of an empty reply
    QByteArray contentType = "text/html";
};

// The recorder's picture name, 22 characters: yyyymmdd_hhmmss_ff.jpg.
QString recordingName(const QDateTime &time, int frame);
// The default path of a recording: "sd/yyyymmdd/hh/" + recordingName().
QString recordingPath(const QDateTime &time, int frame);
// The reply page for these records (already chosen and ordered).
QByteArray formatSearchReply(const std::vector<Recording> &records, const SearchLayout &layout);

class CameraSim {
public:
    explicit CameraSim(const PictureOptions &picture = {});
    ~CameraSim(); // stops the server

    CameraSim(const CameraSim &) = delete;
    CameraSim &operator=(const CameraSim &) = delete;

    // Listens on 127.0.0.1:port (0: a free port). False if it cannot bind.
    bool start(int port = 0);
    // Quick even with hanging requests: they are released first.
    void stop();
    bool isRunning() const;
    int port() const;
    QString baseUrl() const; // "http://127.0.0.1:<port>"

    // --- faults -------------------------------------------------------------
    // `path` is a request path without query ("/Images/full.jpg"); empty: every
    // path. `times` < 0: until cleared; otherwise for that many requests.
    // A path's own fault comes before the global one. Refuse always applies to
    // the whole server and lasts until clearFaults() or setFault(Fault::None).
    void setFault(Fault fault, const QString &path = {}, int times = -1);
    void clearFaults();
    void setSlowBodyRate(int bytesPerSecond); // default 20000

    // --- request log --------------------------------------------------------
    std::vector<RequestRecord> requests() const;
    int requestCount(const QString &path) const; // requests whose path is `path`
    void clearRequests();

    // --- camera state -------------------------------------------------------
    std::vector<int> recCommands() const;    // every rec= value received, in order
    std::optional<bool> recordingOn() const; // after the last rec= request
    std::optional<ClockFields> clockFields() const;

    // --- live picture -------------------------------------------------------
    // Replaces the generated picture (new size, quality, noise, pool).
    void setPictureOptions(const PictureOptions &picture);
    // Serves `body` at `path` instead of its normal reply; empty body: back to normal.
    void setStaticReply(const QString &path, const QByteArray &body,
                        const QByteArray &contentType = "image/jpeg");
    quint64 picturesServed() const;
    // From now on the live picture is this known-truth sky (at the picture
    // options' size and quality, with its counter and time) instead of the
    // generated one; nullopt: back to the generated one.
    void setTruthSky(const std::optional<TruthSky> &sky);
    // The cloud share in percent of the last truth picture served; -1: none.
    double lastTruthPercent() const;
    QByteArray lastPicture() const; // the last full.jpg body handed out

    // --- recorder -----------------------------------------------------------
    void addRecording(const QDateTime &time, int frame = 0);
    void addRecording(const Recording &recording); // an empty path gets recordingPath()
    // One recording every stepSeconds from `from` up to and including `to`.
    void addRecordingSpan(const QDateTime &from, const QDateTime &to, int stepSeconds);
    void clearRecordings();
    std::vector<Recording> recordings() const;           // oldest first
    QByteArray recordingBody(const QString &path) const; // as served; empty if none
    void setSearchLayout(const SearchLayout &layout);
    void setSearchDirection(SearchDirection direction);

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};

} // namespace camsim
