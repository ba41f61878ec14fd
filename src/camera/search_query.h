#pragma once
// The recorder search on the wire: the query the station sends to
// "/cgi/srch.cgi" and how it reads the reply page's text. Pure functions,
// no I/O.
//
// Reply text: fields each terminated by ","; every three fields are one
// record whose third field is the picture's path on the camera. Text after
// the last "," and an incomplete last group are ignored. "NO_DATA" anywhere
// means the recorder has nothing to offer.

#include <QDateTime>
#include <QString>
#include <array>
#include <optional>
#include <vector>

namespace recorder_search {

// The twelve name=value pairs for a search from `from`, e.g. for
// 3 June 2005 13:35:20: "srch_type=0&s_mode=0&dl=1&ar0=on&from_year=5
// &from_mon=5&from_day=2&from_hour=13&from_min=35&from_sec=20&from_frame=0&maxnum=2".
QString searchQuery(const QDateTime &from);

// base + "/cgi/srch.cgi?" + query.
QString searchUrl(const QString &base, const QString &query);

// base + "/" + path, the path unchanged.
QString pictureUrl(const QString &base, const QString &path);

// Year, month, day, hour, minute, second, frame: compared field by field.
using PictureStamp = std::array<int, 7>;

// The stamp of a moment, frame 0.
PictureStamp stampOf(const QDateTime &t);

// The stamp read from the fixed positions of a 22-character picture name
// (yyyymmdd_hhmmss_ff.jpg); nothing for any other length or when a field is
// not a number.
std::optional<PictureStamp> stampFromName(const QString &name);

struct SearchRecord {
    QString path;     // third field, without the blanks and line breaks around it
    QString fileName; // after the path's last "/"; empty without one
    std::optional<PictureStamp> stamp;
};

struct SearchReply {
    enum class Kind { Empty, NoData, Records };
    Kind kind = Kind::Empty;
    std::vector<SearchRecord> records; // only for Records; may be empty
};

SearchReply parseSearchReply(const QString &text);

} // namespace recorder_search
