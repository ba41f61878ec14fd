#include "store/frame_ledger.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace ledger {
namespace {

QByteArray field(const QString &text)
{
    QString clean = text;
    clean.replace(QLatin1Char(','), QLatin1Char(';'));
    clean.replace(QLatin1Char('\r'), QLatin1Char(' '));
    clean.replace(QLatin1Char('\n'), QLatin1Char(' '));
    return clean.toUtf8();
}

} // namespace

QByteArray minuteText(int minute)
{
    return QByteArray::number(minute / 60).rightJustified(2, '0') + ':' +
           QByteArray::number(minute % 60).rightJustified(2, '0');
}

std::optional<int> parseMinute(QByteArrayView text)
{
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
    QByteArray line = minuteText(row.minute);
    line += ',' + field(row.outcome);
    line += ',' + field(row.file);
    line += ',' + (row.bytes >= 0 ? QByteArray::number(row.bytes) : QByteArray());
    line += ',' + QByteArray::number(row.attempts);
    line += ',' + field(row.detail);
    if (cloudColumn)
        line += ',' + (row.cloud >= 0 ? QByteArray::number(row.cloud, 'f', 1) : QByteArray());
    return line;
}

std::optional<Row> parseRow(QByteArrayView line)
{
    const QList<QByteArray> f = line.toByteArray().split(',');
    if (f.size() != 6 && f.size() != 7)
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
    row.bytes = f[3].isEmpty() ? -1 : f[3].toLongLong(&okB);
    if (!f[3].isEmpty() && !okB)
        return std::nullopt;
    row.detail = QString::fromUtf8(f[5]);
    if (f.size() == 7 && !f[6].isEmpty()) {
        bool okC = false;
        row.cloud = f[6].toDouble(&okC);
        if (!okC || row.cloud < 0 || row.cloud > 100)
            return std::nullopt;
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
    if (!info.dir().exists() && !QDir().mkdir(info.path())) {
        out.error = QStringLiteral("cannot create folder");
        return out;
    }
    QFile file(path);
    if (!file.exists()) {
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
        if (!file.resize(end)) {
            out.error = file.errorString();
            return out;
        }
        out.repaired = true;
    }
    file.close();
    if (end == 0) {
        const trusted_write::Outcome made =
            trusted_write::appendLine(path, QByteArray(kHeader) + '\n');
        if (!made)
            out.error = made.error;
        return out;
    }
    out.cloudColumn = all.left(all.indexOf('\n')).trimmed() != kHeaderWithoutCloud;
    for (const QByteArray &line : all.left(end).split('\n'))
        if (std::optional<Row> row = parseRow(line))
            out.rows.push_back(*row);
    return out;
}

trusted_write::Outcome append(const QString &path, const Row &row, bool cloudColumn)
{
    return trusted_write::appendLine(path, formatRow(row, cloudColumn) + '\n');
}

} // namespace ledger
