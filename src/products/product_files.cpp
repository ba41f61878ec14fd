/*
 * Builds the paths of a day's product files from one shared pattern and creates their folder on
 * request. Building a path does not touch the disk, so prepareFolder has to succeed before
 * anything is written there.
 */
#include "products/product_files.h"

#include <QDir>
#include <QFileInfo>

namespace product_files {
namespace {

QString dayFile(const QString &dataFolder, const QDate &day, const char *suffix)
{
    // 5 March 2024 with "_cloud.csv" gives products/20240305_cloud.csv under the data folder.
    return folder(dataFolder) + QLatin1Char('/') + day.toString(QStringLiteral("yyyyMMdd")) +
           QLatin1String(suffix);
}

} // namespace

QString folder(const QString &dataFolder)
{
    return QDir(dataFolder).filePath(QStringLiteral("products"));
}

QString keogram(const QString &dataFolder, const QDate &day)
{
    return dayFile(dataFolder, day, "_keogram.jpg");
}

QString cloudCsv(const QString &dataFolder, const QDate &day)
{
    return dayFile(dataFolder, day, "_cloud.csv");
}

QString cloudPlot(const QString &dataFolder, const QDate &day)
{
    return dayFile(dataFolder, day, "_cloud.png");
}

QString timelapse(const QString &dataFolder, const QDate &day)
{
    return dayFile(dataFolder, day, "_timelapse.mp4");
}

QString timelapseList(const QString &dataFolder, const QDate &day)
{
    return dayFile(dataFolder, day, "_timelapse.txt");
}

QString prepareFolder(const QString &dataFolder)
{
    // A missing data folder is reported, not created.
    if (dataFolder.isEmpty() || !QFileInfo(dataFolder).isDir())
        return QStringLiteral("no data folder");
    const QString path = folder(dataFolder);
    const QFileInfo info(path);
    // Tested before exists(), which is true for a folder as well and would report a usable one as
    // being in the way.
    if (info.isDir())
        return {};
    if (info.exists())
        return QStringLiteral("a file of that name is in the way");
    if (!QDir().mkdir(path))
        return QStringLiteral("cannot create folder");
    return {};
}

} // namespace product_files
