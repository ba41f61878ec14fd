/*
 * Turns the data folder's layout into pairs of object key and local path. A name must match a
 * fixed pattern and hold a real calendar date before a key is built from it, so a stray file is
 * passed over without an error. scan collects the day folders and sends each capture name through
 * captureFiles, which alone decides between raw and edit copy; ledgers and products it adds
 * itself. Nothing is remembered between calls: the disk is looked at afresh, so two calls can
 * differ while the station is writing.
 */
#include "archive/archive_keys.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>

namespace archive_keys {
namespace {

const QString DateFormat = QStringLiteral("yyyyMMdd");

// The pattern alone would let 20261399 through; parsing it as a date turns it down.
bool isDayName(const QString &name)
{
    static const QRegularExpression re(QStringLiteral("^\\d{8}$"));
    return re.match(name).hasMatch() && QDate::fromString(name, DateFormat).isValid();
}

bool isLedgerName(const QString &name)
{
    static const QRegularExpression re(QStringLiteral("^\\d{8}\\.csv$"));
    return re.match(name).hasMatch() && dayOfName(name).isValid();
}

// A regular file (not a link that could lead out of the data folder).
bool plainFile(const QFileInfo &info)
{
    return info.isFile() && !info.isSymLink();
}

// Sorted names without their folder. A folder that does not exist gives an empty list, so callers
// need not check for it first.
QStringList filesIn(const QString &folder)
{
    return QDir(folder).entryList(QDir::Files | QDir::NoSymLinks, QDir::Name);
}

} // namespace

bool validStation(const QString &station)
{
    static const QRegularExpression re(QStringLiteral("^[A-Za-z0-9_-][A-Za-z0-9._-]{0,62}$"));
    return re.match(station).hasMatch();
}

// Unusable characters are dropped, not replaced: "Süd-Cam 3" becomes "Sd-Cam3". A name with
// nothing usable ends up empty, fails validStation and falls back to the fixed word.
QString stationFromHostName(const QString &hostName)
{
    QString out;
    for (const QChar c : hostName)
        if (c.isLetterOrNumber() && c.unicode() < 128)
            out += c;
        else if (c == QLatin1Char('-') || c == QLatin1Char('_') || c == QLatin1Char('.'))
            out += c;
    // validStation refuses a leading dot, so "..roof" becomes "roof". This runs before the cut to
    // 63, so stripped dots do not use up the length.
    while (out.startsWith(QLatin1Char('.')))
        out.remove(0, 1);
    out.truncate(63);
    return validStation(out) ? out : QStringLiteral("station");
}

QString dayName(const QDate &day)
{
    return day.toString(DateFormat);
}

// Reads the first eight characters only and leaves the rest unchecked: "20261201_061500_01.jpg"
// gives 1 December 2026, "20261301.csv" an invalid date. The shape of the whole name is for the
// callers to check.
QDate dayOfName(const QString &name)
{
    if (name.size() < 8)
        return {};
    for (int i = 0; i < 8; ++i)
        if (!name.at(i).isDigit())
            return {};
    return QDate::fromString(name.left(8), DateFormat);
}

bool isCaptureName(const QString &name)
{
    static const QRegularExpression re(QStringLiteral("^\\d{8}_\\d{6}_\\d{2}\\.jpg$"));
    return re.match(name).hasMatch() && dayOfName(name).isValid();
}

// Only one underscore fits the pattern, so a capture name, which has two, can never pass as a
// product.
bool isProductName(const QString &name)
{
    // The time-lapse's frame list is the station's own working file.
    static const QRegularExpression re(
        QStringLiteral("^\\d{8}_[a-z0-9]+\\.(jpg|png|csv|mp4|json)$"));
    return re.match(name).hasMatch() && dayOfName(name).isValid();
}

QString manifestKey(const QString &station, const QDate &day)
{
    return station + QStringLiteral("/manifest/") + dayName(day) + QStringLiteral(".json");
}

QString latestKey(const QString &station)
{
    return station + QStringLiteral("/latest.json");
}

// Only the file name of `capturePath` counts; both folders are rebuilt from its date, so the path
// of either copy gives the same result. The raw copy comes first when it exists, and
// Archiver::pictureFiled relies on that order.
std::vector<File> captureFiles(const QString &dataFolder, const QString &station,
                               const QString &capturePath)
{
    std::vector<File> out;
    const QString name = QFileInfo(capturePath).fileName();
    if (!isCaptureName(name) || !validStation(station) || dataFolder.isEmpty())
        return out;
    const QDate day = dayOfName(name);
    const QString dn = dayName(day);
    const QDir data(dataFolder);
    const QFileInfo raw(data.filePath(dn + QLatin1Char('/') + name));
    const QFileInfo edit(data.filePath(QStringLiteral("Edit/") + dn + QLatin1Char('/') + name));
    const bool hasRaw = plainFile(raw);
    const bool hasEdit = plainFile(edit);
    const QString base = station + QLatin1Char('/') + dn + QLatin1Char('/');
    if (hasRaw)
        out.push_back({base + name, raw.absoluteFilePath(), day, true});
    // With both copies on disk the edit goes to <Station>/20261201/Edit/<name>; alone it takes the
    // raw copy's key, <Station>/20261201/<name>.
    if (hasEdit)
        out.push_back({base + (hasRaw ? QStringLiteral("Edit/") : QString()) + name,
                       edit.absoluteFilePath(), day, true});
    return out;
}

std::vector<File> scan(const QString &dataFolder, const QString &station,
                       const ScanOptions &options)
{
    std::vector<File> out;
    if (dataFolder.isEmpty() || !validStation(station))
        return out;
    const QDir data(dataFolder);
    QStringList days;
    for (const QString &d : data.entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name))
        if (isDayName(d))
            days << d;
    // A day whose raw folder is gone can still have edit copies, so the days under Edit are merged
    // in, each listed once.
    for (const QString &d : QDir(data.filePath(QStringLiteral("Edit")))
                                .entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name))
        if (isDayName(d) && !days.contains(d))
            days << d;
    days.sort();
    for (const QString &d : days) {
        const QDate day = dayOfName(d);
        if (options.onlyDay.isValid() && day != options.onlyDay)
            continue;
        if (options.skipPictures &&
            options.skipPictures(day, data.filePath(d), data.filePath(QStringLiteral("Edit/") + d)))
            continue;
        QStringList names = filesIn(data.filePath(d));
        // A name present in both folders must appear once here, because captureFiles already
        // returns both copies for it; twice would list each key twice.
        for (const QString &e : filesIn(data.filePath(QStringLiteral("Edit/") + d)))
            if (!names.contains(e))
                names << e;
        names.sort();
        for (const QString &n : names) {
            // A capture belongs to the day folder it is filed in.
            if (!isCaptureName(n) || !n.startsWith(d))
                continue;
            for (File &f :
                 captureFiles(dataFolder, station, data.filePath(d + QLatin1Char('/') + n)))
                out.push_back(std::move(f));
        }
    }
    auto wanted = [&](const QString &name) {
        return !options.onlyDay.isValid() || dayOfName(name) == options.onlyDay;
    };
    for (const QString &n : filesIn(data.filePath(QStringLiteral("ledger"))))
        if (isLedgerName(n) && wanted(n))
            out.push_back(
                {station + QStringLiteral("/ledger/") + n,
                 QFileInfo(data.filePath(QStringLiteral("ledger/") + n)).absoluteFilePath(),
                 dayOfName(n), false});
    for (const QString &n : filesIn(data.filePath(QStringLiteral("products"))))
        if (isProductName(n) && wanted(n))
            out.push_back(
                {station + QStringLiteral("/products/") + n,
                 QFileInfo(data.filePath(QStringLiteral("products/") + n)).absoluteFilePath(),
                 dayOfName(n), false});
    return out;
}

} // namespace archive_keys
