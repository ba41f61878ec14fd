#pragma once
// The frame ledger: one CSV file per day, ledger/yyyymmdd.csv in the data
// folder, with one row per due minute of the recording window saying what
// became of it, so anyone can tell which minutes of a day are missing and why.
//
//   minute,outcome,file,bytes,attempts,detail,cloud,utc,sun_altitude,
//       thin_percent,opaque_percent,oktas,sun_obscured,quality
//   09:10,filed,20050603/20050603_091000_00.jpg,48213,1,,37.5,
//       2005-06-03T00:10:00Z,52.4,5.1,32.4,3,0,ok
//   09:20,failed,,,3,HTTP 503,,,,,,,,
//
// `file` is relative to the data folder, with "/" between its parts; `cloud`
// is the picture's cloud cover in percent, the fields after it what the sky
// products said of it (see SkyFields). Lines are appended one at a time; a
// torn last line (a power cut mid-append) is cut off again when the file is
// opened. A day begun by an older version, with six or seven columns, keeps
// its width to the end, so that no file mixes two widths.

#include "station/trusted_write.h"

#include <QByteArray>
#include <QDate>
#include <QList>
#include <QString>
#include <optional>
#include <vector>

namespace ledger {

inline constexpr char kHeader[] =
    "minute,outcome,file,bytes,attempts,detail,cloud,utc,sun_altitude,"
    "thin_percent,opaque_percent,oktas,sun_obscured,quality";
inline constexpr char kHeaderWithoutCloud[] = "minute,outcome,file,bytes,attempts,detail";
inline constexpr char kHeaderCloudOnly[] = "minute,outcome,file,bytes,attempts,detail,cloud";
// The sky fields, as the ledger and the day's cloud figures name them.
inline constexpr char kSkyHeader[] =
    "utc,sun_altitude,thin_percent,opaque_percent,oktas,sun_obscured,quality";

// What the sky products said of a filed picture; all empty for a minute
// without one.
struct SkyFields {
    QString utc;                       // the due minute in UTC, ISO 8601
    std::optional<double> sunAltitude; // degrees
    double thin = -1, opaque = -1;     // percent of the counted sky; < 0: none
    int oktas = -1;                    // 0..8; < 0: none
    int sunObscured = -1;              // 0 or 1; < 0: the sun is down or not known
    QString quality;                   // ok, twilight, night, no reference, dome
    bool operator==(const SkyFields &) const = default;
};

// The columns a ledger file has: six and seven are older versions'.
enum class Width { Six = 6, Seven = 7, Full = 14 };

struct Row {
    int minute = 0;  // of the day, 0..1439
    QString outcome; // "filed", "failed" or "missed"
    QString file;
    qint64 bytes = -1; // -1: none
    int attempts = 0;
    QString detail;
    double cloud = -1; // percent; < 0: none
    SkyFields sky = {};
};

// A minute of the day as the ledger writes it, "09:10", and back; the day's
// other tables (the cloud figures) use the same form.
QByteArray minuteText(int minute);
std::optional<int> parseMinute(QByteArrayView text);

// One line without its line end. Commas and line breaks inside a field
// become ";" and " ", so a row always has all its fields: the full width, or
// six without the cloud column. Every width parses.
QByteArray formatRow(const Row &row, bool cloudColumn = true);
QByteArray formatRow(const Row &row, Width width);
std::optional<Row> parseRow(QByteArrayView line);

// The seven sky fields joined by commas, in kSkyHeader's order, and back
// (the fields from `first` on); nullopt when one does not parse.
QByteArray formatSky(const SkyFields &sky);
std::optional<SkyFields> parseSky(const QList<QByteArray> &fields, qsizetype first);

QString ledgerPath(const QString &dataFolder, const QDate &day);

struct Opened {
    std::vector<Row> rows;
    bool repaired = false;   // a torn last line was cut off
    bool cloudColumn = true; // false: the file has the six-column header
    Width width = Width::Full;
    QString error; // empty: the file is ready for appends
};
// Makes the ledger folder and the file with its header where missing, cuts
// off a torn last line, and returns the rows already there.
Opened open(const QString &path);

// Appends one row to a file that open() has made ready: six columns without
// the cloud column, otherwise in the width of the file's header.
trusted_write::Outcome append(const QString &path, const Row &row, bool cloudColumn = true);

} // namespace ledger
