#pragma once
// The frame ledger: one CSV file per day, ledger/yyyymmdd.csv in the data
// folder, with one row per due minute of the recording window saying what
// became of it, so anyone can tell which minutes of a day are missing and why.
//
//   minute,outcome,file,bytes,attempts,detail,cloud
//   09:10,filed,20050603/20050603_091000_00.jpg,48213,1,,37.5
//   09:20,failed,,,3,HTTP 503,
//   09:30,missed,,,0,not running,
//
// `file` is relative to the data folder, with "/" between its parts; `cloud`
// is the picture's cloud cover in percent. Lines are appended one at a time;
// a torn last line (a power cut mid-append) is cut off again when the file is
// opened. A day begun before the cloud column existed keeps its six columns
// to the end, so that no file mixes the two widths.

#include "station/trusted_write.h"

#include <QByteArray>
#include <QDate>
#include <QString>
#include <optional>
#include <vector>

namespace ledger {

inline constexpr char kHeader[] = "minute,outcome,file,bytes,attempts,detail,cloud";
inline constexpr char kHeaderWithoutCloud[] = "minute,outcome,file,bytes,attempts,detail";

struct Row {
    int minute = 0;  // of the day, 0..1439
    QString outcome; // "filed", "failed" or "missed"
    QString file;
    qint64 bytes = -1; // -1: none
    int attempts = 0;
    QString detail;
    double cloud = -1; // percent; < 0: none
};

// A minute of the day as the ledger writes it, "09:10", and back; the day's
// other tables (the cloud figures) use the same form.
QByteArray minuteText(int minute);
std::optional<int> parseMinute(QByteArrayView text);

// One line without its line end. Commas and line breaks inside a field
// become ";" and " ", so a row always has its seven fields (six without the
// cloud column). Both widths parse.
QByteArray formatRow(const Row &row, bool cloudColumn = true);
std::optional<Row> parseRow(QByteArrayView line);

QString ledgerPath(const QString &dataFolder, const QDate &day);

struct Opened {
    std::vector<Row> rows;
    bool repaired = false;   // a torn last line was cut off
    bool cloudColumn = true; // false: the file has the six-column header
    QString error;           // empty: the file is ready for appends
};
// Makes the ledger folder and the file with its header where missing, cuts
// off a torn last line, and returns the rows already there.
Opened open(const QString &path);

// Appends one row to a file that open() has made ready, in that file's width.
trusted_write::Outcome append(const QString &path, const Row &row, bool cloudColumn = true);

} // namespace ledger
