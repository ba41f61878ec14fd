#pragma once
// Where each of the station's files goes in the bucket, under the station's
// prefix:
//
//   <Station>/<yyyymmdd>/<name>.jpg        a kept capture (raw, or the edit
//                                          copy when the raw one is deleted)
//   <Station>/<yyyymmdd>/Edit/<name>.jpg   the edit copy when both are kept
//   <Station>/ledger/<yyyymmdd>.csv        the day's frame ledger
//   <Station>/products/<file>              the day's sky products
//   <Station>/manifest/<yyyymmdd>.json     the day's catalog
//   <Station>/latest.json                  the newest picture and the queue
//
// Keys are made only from names of a fixed shape (digits, '_', a known
// suffix), so no file outside the data folder's own layout is ever sent and
// no key leaves the station's prefix.

#include <QDate>
#include <QString>
#include <functional>
#include <vector>

namespace archive_keys {

// A station prefix: letters, digits, '.', '_' and '-', not starting with
// '.', at most 63 characters. Anything else cannot be used.
bool validStation(const QString &station);
// The host name made into a valid prefix ("station" when nothing is left).
QString stationFromHostName(const QString &hostName);

struct File {
    QString key;
    QString path; // absolute, inside the data folder
    QDate day;    // the day it belongs to
    bool picture = false;
};

// The upload(s) a filed capture needs, as the disk holds it now: its raw
// and edit copies, whichever exist. Empty for a path that is not a capture
// in the data folder's layout.
std::vector<File> captureFiles(const QString &dataFolder, const QString &station,
                               const QString &capturePath);

// Every file of the data folder that belongs in the archive: captures of
// all days, ledgers, products. With `onlyDay`, that day's only; a day whose
// pictures `skipPictures` (given the day and its two folders) turns down is
// not listed, which spares a long-running station a look at every picture
// it ever took.
struct ScanOptions {
    QDate onlyDay;
    std::function<bool(const QDate &day, const QString &dayFolder, const QString &editFolder)>
        skipPictures;
};
std::vector<File> scan(const QString &dataFolder, const QString &station,
                       const ScanOptions &options = {});

// The day's files among `scan`'s: what the day's manifest lists.
QString manifestKey(const QString &station, const QDate &day);
QString latestKey(const QString &station);
QString dayName(const QDate &day); // yyyyMMdd

// The date in a capture name yyyymmdd_hhmmss_ff.jpg, a ledger yyyymmdd.csv
// or a product yyyymmdd_*; invalid for anything else.
QDate dayOfName(const QString &name);
bool isCaptureName(const QString &name);
bool isProductName(const QString &name);

} // namespace archive_keys
