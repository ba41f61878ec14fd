#pragma once
// Where the daily sky products live: products/ in the data folder, one set
// of files per day, named after the day (yyyymmdd).

#include <QDate>
#include <QString>

namespace product_files {

QString folder(const QString &dataFolder);
QString keogram(const QString &dataFolder, const QDate &day);   // yyyymmdd_keogram.jpg
QString cloudCsv(const QString &dataFolder, const QDate &day);  // yyyymmdd_cloud.csv
QString cloudPlot(const QString &dataFolder, const QDate &day); // yyyymmdd_cloud.png
QString timelapse(const QString &dataFolder, const QDate &day); // yyyymmdd_timelapse.mp4
// The pictures the video was made from, as handed to ffmpeg.
QString timelapseList(const QString &dataFolder, const QDate &day); // yyyymmdd_timelapse.txt

// Makes products/ where it is missing (one level; the data folder must be
// there). Empty: ready; otherwise why not.
QString prepareFolder(const QString &dataFolder);

} // namespace product_files
