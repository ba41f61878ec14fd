/*
 * Turns ledger rows into CSV lines and back, and keeps each day's file fit for appending. open()
 * comes first: it creates or repairs the file, takes the width from its header and parses the
 * rows. append() then formats one row in a matching width and hands it to
 * trusted_write::appendLine. An absent number is -1 or nullopt in memory and an empty field in the
 * file, so columns keep their places.
 */
#include "store/frame_ledger.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace ledger {
namespace {

// The reader splits at each comma and knows no quoting, so separators inside a text have to be
// replaced before writing. The change is not undone on reading: "a,b" comes back as "a;b".
QByteArray field(const QString &text)
{
    QString clean = text;
    clean.replace(QLatin1Char(','), QLatin1Char(';'));
    clean.replace(QLatin1Char('\r'), QLatin1Char(' '));
    clean.replace(QLatin1Char('\n'), QLatin1Char(' '));
    return clean.toUtf8();
}

Width widthOf(const QByteArray &headerLine)
{
    // Trimmed because a line from readLine() still has its line end, which would spoil the
    // comparison. A header that matches neither older form counts as full width.
    const QByteArray h = headerLine.trimmed();
    if (h == kHeaderWithoutCloud)
        return Width::Six;
    if (h == kHeaderCloudOnly)
        return Width::Seven;
    return Width::Full;
}

} // namespace

QByteArray minuteText(int minute)
{
    // 550 gives 9 and 10, so "09:10".
    return QByteArray::number(minute / 60).rightJustified(2, '0') + ':' +
           QByteArray::number(minute % 60).rightJustified(2, '0');
}

std::optional<int> parseMinute(QByteArrayView text)
{
    // The length is checked first, so the index and the slices below stay within the text. "9:10"
    // is refused; "09:10" gives 9 * 60 + 10 = 550.
    if (text.size() != 5 || text[2] != ':')
        return std::nullopt;
    bool okH = false, okM = false;
    const int h = text.first(2).toInt(&okH);
    const int m = text.sliced(3).toInt(&okM);
    if (!okH || !okM || h < 0 || h > 23 || m < 0 || m > 59)
        return std::nullopt;
    return h * 60 + m;
}

QByteArray formatRow(const Row &row, bool cloudColumn)
{
    return formatRow(row, cloudColumn ? Width::Full : Width::Six);
}

// Writes seven fields with six commas even when all are empty, so that with the seven fields
// before them a row reaches the 14 of Width::Full.
QByteArray formatSky(const SkyFields &sky)
{
    QByteArray line = field(sky.utc);
    line += ',' + (sky.sunAltitude ? QByteArray::number(*sky.sunAltitude, 'f', 2) : QByteArray());
    line += ',' + (sky.thin >= 0 ? QByteArray::number(sky.thin, 'f', 1) : QByteArray());
    line += ',' + (sky.opaque >= 0 ? QByteArray::number(sky.opaque, 'f', 1) : QByteArray());
    line += ',' + (sky.oktas >= 0 ? QByteArray::number(sky.oktas) : QByteArray());
    line += ',' + (sky.sunObscured >= 0 ? QByteArray::number(sky.sunObscured) : QByteArray());
    line += ',' + field(sky.quality);
    return line;
}

std::optional<SkyFields> parseSky(const QList<QByteArray> &f, qsizetype first)
{
    // Checked before the indexing below, which reaches up to first + 6.
    if (f.size() < first + 7)
        return std::nullopt;
    SkyFields sky;
    bool ok = true;
    // An empty text gives `none` and is no error. A bad or out-of-range number clears the shared
    // ok, which is looked at once after all the fields have been read.
    auto number = [&](const QByteArray &text, double low, double high, double none) {
        if (text.isEmpty())
            return none;
        bool good = false;
        const double v = text.toDouble(&good);
        ok = ok && good && v >= low && v <= high;
        return v;
    };
    sky.utc = QString::fromUtf8(f[first]);
    // Zero is a real altitude, so an empty field leaves the optional unset instead of passing
    // through `none`.
    if (!f[first + 1].isEmpty())
        sky.sunAltitude = number(f[first + 1], -90, 90, 0);
    sky.thin = number(f[first + 2], 0, 100, -1);
    sky.opaque = number(f[first + 3], 0, 100, -1);
    sky.oktas = int(number(f[first + 4], 0, 8, -1));
    sky.sunObscured = int(number(f[first + 5], 0, 1, -1));
    sky.quality = QString::fromUtf8(f[first + 6]);
    if (!ok)
        return std::nullopt;
    return sky;
}

QByteArray formatRow(const Row &row, Width width)
{
    QByteArray line = minuteText(row.minute);
    line += ',' + field(row.outcome);
    line += ',' + field(row.file);
    line += ',' + (row.bytes >= 0 ? QByteArray::number(row.bytes) : QByteArray());
    line += ',' + QByteArray::number(row.attempts);
    line += ',' + field(row.detail);
    // Each wider form only adds columns at the end, so the first six mean the same in every width.
    if (width != Width::Six)
        line += ',' + (row.cloud >= 0 ? QByteArray::number(row.cloud, 'f', 1) : QByteArray());
    if (width == Width::Full)
        line += ',' + formatSky(row.sky);
    return line;
}

std::optional<Row> parseRow(QByteArrayView line)
{
    const QList<QByteArray> f = line.toByteArray().split(',');
    // Only the three known widths pass, so f[0] to f[5] exist from here on.
    if (f.size() != int(Width::Six) && f.size() != int(Width::Seven) &&
        f.size() != int(Width::Full))
        return std::nullopt;
    const std::optional<int> minute = parseMinute(f[0]);
    bool okA = false;
    Row row;
    row.attempts = f[4].toInt(&okA);
    if (!minute || !okA)
        return std::nullopt;
    row.minute = *minute;
    row.outcome = QString::fromUtf8(f[1]);
    row.file = QString::fromUtf8(f[2]);
    bool okB = false;
    // An empty field is the -1 of a row without a file; a text that is not a number refuses the
    // whole row.
    row.bytes = f[3].isEmpty() ? -1 : f[3].toLongLong(&okB);
    if (!f[3].isEmpty() && !okB)
        return std::nullopt;
    row.detail = QString::fromUtf8(f[5]);
    // An empty cloud field leaves the default of -1, while a written figure must lie within 0 to
    // 100.
    if (f.size() >= 7 && !f[6].isEmpty()) {
        bool okC = false;
        row.cloud = f[6].toDouble(&okC);
        if (!okC || row.cloud < 0 || row.cloud > 100)
            return std::nullopt;
    }
    if (f.size() == int(Width::Full)) {
        const std::optional<SkyFields> sky = parseSky(f, 7);
        if (!sky)
            return std::nullopt;
        row.sky = *sky;
    }
    return row;
}

QString ledgerPath(const QString &dataFolder, const QDate &day)
{
    return QDir(dataFolder)
        .filePath(QStringLiteral("ledger/") + day.toString(QStringLiteral("yyyyMMdd")) +
                  QStringLiteral(".csv"));
}

Opened open(const QString &path)
{
    Opened out;
    const QFileInfo info(path);
    // mkdir makes one level only, so the data folder itself must exist already.
    if (!info.dir().exists() && !QDir().mkdir(info.path())) {
        out.error = QStringLiteral("cannot create folder");
        return out;
    }
    QFile file(path);
    if (!file.exists()) {
        // A new file gets the full header, which agrees with the default width and cloudColumn in
        // `out`.
        const QByteArray header = QByteArray(kHeader) + '\n';
        const trusted_write::Outcome made = trusted_write::appendLine(path, header);
        if (!made)
            out.error = made.error;
        return out;
    }
    if (!file.open(QIODevice::ReadWrite)) {
        out.error = file.errorString();
        return out;
    }
    const QByteArray all = file.readAll();
    qsizetype end = all.size();
    if (!all.isEmpty() && !all.endsWith('\n')) {
        // Whatever follows the last line end is half a row; an empty file
        // (its header could not be written) is only made again.
        end = all.lastIndexOf('\n') + 1;
        // If the file ends in "09:20,fai", that piece goes and the last complete line stays.
        // Without the cut the next row would be joined to the piece.
        if (!file.resize(end)) {
            out.error = file.errorString();
            return out;
        }
        out.repaired = true;
    }
    file.close();
    // Either the file was empty or it held only part of a header. No rows can be lost here, so it
    // starts again with the full header.
    if (end == 0) {
        const trusted_write::Outcome made =
            trusted_write::appendLine(path, QByteArray(kHeader) + '\n');
        if (!made)
            out.error = made.error;
        return out;
    }
    out.width = widthOf(all.left(all.indexOf('\n')));
    out.cloudColumn = out.width != Width::Six;
    // The header and the empty piece after the last line end are no rows, and parseRow refuses
    // both. A damaged line is passed over too, without an error.
    for (const QByteArray &line : all.left(end).split('\n'))
        if (std::optional<Row> row = parseRow(line))
            out.rows.push_back(*row);
    return out;
}

trusted_write::Outcome append(const QString &path, const Row &row, bool cloudColumn)
{
    Width width = Width::Six;
    if (cloudColumn) {
        // The header says; one short read a minute.
        QFile file(path);
        // An unreadable file counts as full width; the append then reports its own error if it
        // cannot open the file either.
        width = file.open(QIODevice::ReadOnly) ? widthOf(file.readLine(512)) : Width::Full;
    }
    // The line end goes out in the same call as the row, because open() takes a line without one
    // for a torn row.
    return trusted_write::appendLine(path, formatRow(row, width) + '\n');
}

} // namespace ledger
