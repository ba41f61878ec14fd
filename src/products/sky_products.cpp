#include "products/sky_products.h"

#include "products/product_files.h"
#include "settings/module_values.h"
#include "settings/settings_store.h"
#include "station/error_log.h"
#include "station/trusted_write.h"
#include "store/imaging.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImageReader>

#include <cmath>
#include <numbers>
#include <utility>

namespace {

constexpr char kCloudHeader[] = "minute,utc,sun_altitude,cloud_percent,thin_percent,"
                                "opaque_percent,oktas,sun_obscured,quality\n";
constexpr char kOldCloudHeader[] = "minute,cloud_percent";
// A disc found again may move this share of the picture's width, and its
// radius change this share of itself, before it is refused.
constexpr double kDiscMove = 0.02;
constexpr double kDiscResize = 0.03;
// A mask larger than this is refused before it is decoded.
constexpr qint64 kMaskMaxBytes = 64 << 20;
constexpr int kMaskMaxSide = 16384;
// Clear minutes learnt before the reference is written to its file.
constexpr int kSaveEvery = 10;
// Minutes of the day between two encodings of the keogram and the plot.
constexpr int kPictureEvery = 5;
// Share of neighbouring blocks with a sharp step that a clear sky stays under.
constexpr double kClearTexture = 0.01;
// The bluest twentieth of a clear sky is bluer than this, even in hazy air;
// a veil of cirrostratus or an overcast is not.
constexpr double kClearBluest = 0.8;
// A clear minute's cell this far above what is known is not learnt: a
// patch of cloud the checks above missed.
constexpr double kRefuseAbove = 0.25;

int minuteOf(const QDateTime &t)
{
    return t.time().hour() * 60 + t.time().minute();
}

std::optional<QByteArray> readAll(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return std::nullopt;
    QByteArray all = f.readAll();
    if (f.error() != QFileDevice::NoError)
        return std::nullopt;
    return all;
}

QByteArray cloudLine(int minute, const SkyReading &r)
{
    QList<QByteArray> f = ledger::formatSky(r.sky).split(',');
    f.insert(2, r.cloud >= 0 ? QByteArray::number(r.cloud, 'f', 1) : QByteArray());
    return ledger::minuteText(minute) + ',' + f.join(',') + '\n';
}

// A line of the day's figures in either width; nullopt for a header or junk.
std::optional<std::pair<int, SkyReading>> parseCloudLine(const QByteArray &line)
{
    QList<QByteArray> f = line.split(',');
    const std::optional<int> minute = ledger::parseMinute(f.value(0));
    if (!minute || (f.size() != 2 && f.size() != 9))
        return std::nullopt;
    SkyReading r;
    const QByteArray cloud = f.size() == 2 ? f[1] : f[3];
    if (!cloud.isEmpty()) {
        bool ok = false;
        r.cloud = cloud.toDouble(&ok);
        if (!ok || r.cloud < 0 || r.cloud > 100)
            return std::nullopt;
    }
    if (f.size() == 9) {
        f.removeAt(3);
        const std::optional<ledger::SkyFields> sky = ledger::parseSky(f, 1);
        if (!sky)
            return std::nullopt;
        r.sky = *sky;
    }
    return std::pair{*minute, r};
}

bool sameDisc(const SkyDisc &a, const SkyDisc &b, int width)
{
    return std::hypot(a.cx - b.cx, a.cy - b.cy) <= kDiscMove * width &&
           std::fabs(a.radius - b.radius) <= kDiscResize * b.radius;
}

} // namespace

SkyProducts::SkyProducts(ProductsContext context, QObject *parent)
    : QObject(parent), ctx_(std::move(context)), timelapse_(ctx_.log)
{
    // Before the first shot, while the station starts up.
    QMetaObject::invokeMethod(
        this, [this] { prepare(); }, Qt::QueuedConnection);
}

void SkyProducts::prepare()
{
    // What a run makes once is made before its first shot: the kept disc's
    // grid, and the fonts the keogram and the plot are lettered in. A shot
    // finds them made when its sky, settings and window are those of now.
    if (day_.isValid())
        return;
    const ProductSettings settings = ProductSettings::read(ctx_.settings);
    if (!settings.disc) {
        loadState();
        // With a mask the grid waits for the mask, read with the first
        // picture; a size no camera makes is a damaged file's.
        if (disc_.valid() && !discSize_.isEmpty() && discSize_.width() <= kMaskMaxSide &&
            discSize_.height() <= kMaskMaxSide && settings.maskFile.isEmpty())
            grid_ = SkyGrid(disc_, discSize_, settings.orientation,
                            settings.cover.horizonDegrees, QImage());
    }
    // Letters need the window system's fonts: none in a program without it.
    if (!qobject_cast<QGuiApplication *>(QCoreApplication::instance()))
        return;
    const KeogramLayout layout = KeogramLayout::of(ctx_.rec);
    Keogram keogram;
    keogram.setLayout(layout);
    keogram.setDay(QDate(2000, 1, 1));
    CloudPlot plot;
    plot.reset(layout, {}, QDate(2000, 1, 1));
}

SkyProducts::~SkyProducts()
{
    if (referenceDirty_)
        unsavedClearMinutes_ = kSaveEvery;
    flush();
}

std::map<int, PlotPoint> SkyProducts::points() const
{
    std::map<int, PlotPoint> out;
    for (size_t minute = 0; minute < cover_.size(); ++minute)
        if (cover_[minute].read && cover_[minute].point.cloud >= 0)
            out[int(minute)] = cover_[minute].point;
    return out;
}

void SkyProducts::setCover(int minute, const SkyReading &reading)
{
    if (minute < 0 || minute >= 24 * 60)
        return;
    if (cover_.empty())
        cover_.resize(24 * 60);
    cover_[size_t(minute)] = {pointOf(reading), true};
    latestCover_ = std::max(latestCover_, minute);
}

PlotPoint SkyProducts::pointOf(const SkyReading &r)
{
    return {r.cloud, r.sky.opaque, r.sky.oktas};
}

ledger::SkyFields SkyProducts::skyOf(const QDateTime &due) const
{
    return last_.first == due ? last_.second : ledger::SkyFields{};
}

double SkyProducts::pictureFiled(const QDateTime &due, const QImage &picture)
{
    if (picture.isNull() || picture.depth() != 32)
        return -1;
    switchDay(due.date());
    followLayout();
    const SolarPosition sun =
        solarPositionAt(due, ctx_.values.Latitude, ctx_.values.Longitude, ctx_.values.Tz);
    updateDisc(picture, sun);
    const SkyDisc disc =
        disc_.valid() && discSize_ == picture.size() ? disc_ : inscribedDisc(picture);
    const int minute = minuteOf(due);
    latestMinute_ = minute;
    loadMask(picture.size());
    std::vector<QRgb> column =
        meridianColumn(picture, disc, settings_.orientation.northAngle, Keogram::kSkyHeight);
    const QImage &mask = mask_.size() == picture.size() ? mask_ : QImage();
    keogram_.setMasked(meridianMasked(mask, disc, settings_.orientation.northAngle));
    chart_.setup({disc, picture.size(), settings_.orientation, settings_.cover.horizonDegrees,
                  settings_.cover.sunMaskDegrees, mask, day_, keogram_.layout().firstDue(),
                  keogram_.layout().end, ctx_.values.Latitude, ctx_.values.Longitude,
                  ctx_.values.Tz});
    chart_.offer(picture, sun.altitude);
    keogram_.setColumn(minute, std::move(column));
    keogramDirty_ = true;

    SkyReading reading;
    reading.sky.utc = QDateTime(due.date(), due.time(), Qt::UTC)
                          .addSecs(-qint64(ctx_.values.Tz) * 60)
                          .toString(Qt::ISODate);
    reading.sky.sunAltitude = std::round(sun.altitude * 100) / 100;
    if (sun.altitude < kNight) {
        reading.sky.quality = QStringLiteral("night");
    } else if (sun.altitude < kDaylight) {
        // The sky's colour is the sun's, not the cloud's: kept for the
        // keogram and the video, not measured.
        reading.sky.quality = QStringLiteral("twilight");
    } else {
        if (grid_.disc.cx != disc.cx || grid_.disc.cy != disc.cy ||
            grid_.disc.radius != disc.radius || grid_.picture != picture.size() ||
            !(grid_.orientation == settings_.orientation) ||
            grid_.horizonDegrees != settings_.cover.horizonDegrees || !grid_.valid() ||
            gridMaskChanges_ != maskChanges_) {
            grid_ = SkyGrid(disc, picture.size(), settings_.orientation,
                            settings_.cover.horizonDegrees, mask_);
            gridMaskChanges_ = maskChanges_;
        }
        ClearSkySums sums;
        const qint64 at = due.toSecsSinceEpoch() / 60;
        const CoverResult c = measureCover(picture, grid_, sun, settings_.cover, &reference_,
                                           &sums, dome_.keeps(at));
        dome_.add(c, at);
        if (c.cloud >= 0) {
            reading.cloud = c.cloud;
            reading.sky.thin = c.thin;
            reading.sky.opaque = c.opaque;
            reading.sky.oktas = oktasOf(c.cloud);
            reading.sky.sunObscured = c.sunObscured;
            // Dust or drops on the dome: the cover is kept, and flagged.
            reading.sky.quality = dome_.suspect() ? QStringLiteral("dome")
                                  : c.reference   ? QStringLiteral("ok")
                                                  : QStringLiteral("no reference");
            // A clear minute, judged apart from the reference so that it
            // follows the air from day to day: a smooth sky with some of it
            // blue, and the sun shining (an overcast is smooth too).
            // A dome that adds its own light would teach the reference its dirt.
            const bool clear = c.texture < kClearTexture && c.bluest < kClearBluest &&
                               c.sunVisible == 1 && !dome_.suspect();
            if (clear) {
                reference_.learn(sums, kRefuseAbove);
                referenceDirty_ = true;
                ++unsavedClearMinutes_;
            }
        }
    }
    last_ = {due, reading.sky};
    const bool later = latestCover_ < minute;
    const bool replaced = size_t(minute) < cover_.size() && cover_[size_t(minute)].read;
    setCover(minute, reading);
    if (later && reading.cloud >= 0)
        plot_.add(minute, pointOf(reading));
    else if (!later || replaced) // a minute lived twice (clock stepped back)
        plot_.reset(keogram_.layout(), points(), day_);
    unwrittenCover_.emplace_back(minute, reading);
    // The plot shows the day's night as blank: it is drawn all the same.
    coverDirty_ = true;
    queueFlush();
    return reading.cloud;
}

void SkyProducts::updateDisc(const QImage &picture, const SolarPosition &sun)
{
    loadState();
    if (discFromSettings_)
        return;
    if (disc_.valid() && discSize_ != picture.size()) {
        // Another camera or another size: nothing to compare with.
        disc_ = SkyDisc{};
        refused_.reset();
        discCheckedToday_ = false;
    }
    // Only a daylit sky shows the disc's true edge: town glow or the moon
    // on one side of a night sky would move it.
    if (discCheckedToday_ || sun.altitude < kDaylight)
        return;
    const SkyDisc found = findSkyDisc(picture);
    if (!found.valid())
        return;
    discCheckedToday_ = true;
    const QString where = ctx_.stateFolder ? QDir(ctx_.stateFolder()).filePath(
                                                 QStringLiteral("products/sky_disc.txt"))
                                           : QStringLiteral("sky_disc.txt");
    if (disc_.valid() && !sameDisc(found, disc_, picture.width())) {
        if (!refused_ || !sameDisc(found, *refused_, picture.width())) {
            refused_ = found;
            ctx_.log.writeErrorLog(
                QStringLiteral("Products Error [%1] sky disc refused: centre %2,%3 radius %4, "
                               "kept %5,%6 radius %7")
                    .arg(where)
                    .arg(found.cx, 0, 'f', 1)
                    .arg(found.cy, 0, 'f', 1)
                    .arg(found.radius, 0, 'f', 1)
                    .arg(disc_.cx, 0, 'f', 1)
                    .arg(disc_.cy, 0, 'f', 1)
                    .arg(disc_.radius, 0, 'f', 1));
            saveDisc();
            return;
        }
        // Found the same way on two days: the camera has moved.
        ctx_.log.writeErrorLog(
            QStringLiteral("Products [%1] sky disc moved: centre %2,%3 radius %4")
                .arg(where)
                .arg(found.cx, 0, 'f', 1)
                .arg(found.cy, 0, 'f', 1)
                .arg(found.radius, 0, 'f', 1));
    }
    const bool same = disc_.valid() && std::hypot(found.cx - disc_.cx, found.cy - disc_.cy) < 1 &&
                      std::fabs(found.radius - disc_.radius) < 1;
    refused_.reset();
    // Within a pixel it is yesterday's disc: the day's grid stays as it is.
    if (same)
        return;
    disc_ = found;
    discSize_ = picture.size();
    saveDisc();
}

void SkyProducts::loadState()
{
    if (stateLoaded_)
        return;
    stateLoaded_ = true;
    if (!ctx_.stateFolder || ctx_.stateFolder().isEmpty())
        return;
    const QDir dir(QDir(ctx_.stateFolder()).filePath(QStringLiteral("products")));
    if (const std::optional<QByteArray> text =
            readAll(dir.filePath(QStringLiteral("clear_sky.csv"))))
        if (std::optional<ClearSkyReference> r = ClearSkyReference::parse(*text))
            reference_ = *r;
    if (discFromSettings_)
        return;
    const std::optional<QByteArray> text = readAll(dir.filePath(QStringLiteral("sky_disc.txt")));
    if (!text)
        return;
    auto discOf = [](const QByteArray &line, QSize *size) -> std::optional<SkyDisc> {
        const QList<QByteArray> f = line.trimmed().split(',');
        if (f.size() != 5)
            return std::nullopt;
        double v[5];
        for (int i = 0; i < 5; ++i) {
            bool ok = false;
            v[i] = f[i].toDouble(&ok);
            if (!ok || !(v[i] >= 0 && v[i] < 1e6))
                return std::nullopt;
        }
        if (v[2] <= 0)
            return std::nullopt;
        if (size)
            *size = QSize(int(v[3]), int(v[4]));
        return SkyDisc{v[0], v[1], v[2]};
    };
    const QList<QByteArray> lines = text->split('\n');
    QSize size;
    if (const std::optional<SkyDisc> d = discOf(lines.value(0), &size)) {
        disc_ = *d;
        discSize_ = size;
    }
    if (lines.value(1).startsWith("refused,"))
        refused_ = discOf(lines[1].mid(8), nullptr);
}

void SkyProducts::saveDisc()
{
    if (!ctx_.stateFolder || ctx_.stateFolder().isEmpty() || !disc_.valid())
        return;
    const QDir state(ctx_.stateFolder());
    if (!state.exists() || !state.mkpath(QStringLiteral("products")))
        return;
    auto line = [&](const SkyDisc &d) {
        return QByteArray::number(d.cx, 'f', 2) + ',' + QByteArray::number(d.cy, 'f', 2) + ',' +
               QByteArray::number(d.radius, 'f', 2) + ',' + QByteArray::number(discSize_.width()) +
               ',' + QByteArray::number(discSize_.height()) + '\n';
    };
    QByteArray text = line(disc_);
    if (refused_)
        text += "refused," + line(*refused_);
    const QString path = state.filePath(QStringLiteral("products/sky_disc.txt"));
    report(path, trusted_write::writeFile(path, {QByteArrayView(text)}));
}

void SkyProducts::loadMask(QSize size)
{
    // Read again when the setting or the file changes, so that a mask made
    // or mended while the station runs counts from the next picture on.
    const QString &path = settings_.maskFile;
    if (path.isEmpty()) {
        if (!mask_.isNull() || !maskRead_.isEmpty())
            ++maskChanges_;
        mask_ = QImage();
        maskRead_.clear();
        return;
    }
    const QFileInfo file(path);
    const QString read = path + '\n' + QString::number(size.width()) + 'x' +
                         QString::number(size.height()) + '\n' +
                         QString::number(file.size()) + '\n' +
                         QString::number(file.lastModified().toMSecsSinceEpoch());
    if (maskRead_ == read)
        return;
    maskRead_ = read;
    ++maskChanges_;
    mask_ = QImage();
    // Read only as a PNG, and only when it is of a sane size.
    QString why;
    QImageReader reader(path, "png");
    reader.setDecideFormatFromContent(false);
    if (!file.isFile())
        why = QStringLiteral("no such file");
    else if (file.size() > kMaskMaxBytes)
        why = QStringLiteral("file too large");
    else if (!reader.canRead())
        why = QStringLiteral("not a PNG");
    else if (reader.size().width() > kMaskMaxSide || reader.size().height() > kMaskMaxSide)
        why = QStringLiteral("picture too large");
    else if (reader.size() != size)
        why = QStringLiteral("%1x%2, the pictures are %3x%4")
                  .arg(reader.size().width())
                  .arg(reader.size().height())
                  .arg(size.width())
                  .arg(size.height());
    else if (!reader.read(&mask_))
        why = reader.errorString();
    if (why.isEmpty())
        return;
    mask_ = QImage();
    ctx_.log.writeErrorLog(QStringLiteral("Products Error [") + path +
                           QStringLiteral("] mask not used: ") + why);
}

void SkyProducts::minuteSettled(const QDate &day, const ledger::Row &row)
{
    if (row.outcome != QLatin1String("failed") && row.outcome != QLatin1String("missed"))
        return;
    switchDay(day);
    followLayout();
    keogram_.setGap(row.minute);
    keogramDirty_ = true;
    latestMinute_ = row.minute;
    queueFlush();
}

void SkyProducts::windowEnded(const QDate &day)
{
    switchDay(day);
    flush();
    ended_ = day;
    timelapse_.make(folder_, day);
}

void SkyProducts::passAt(const QDateTime &now, bool recording)
{
    if (!day_.isValid() || now.date() <= day_ || ended_ == day_)
        return;
    const bool toMidnight = keogram_.layout().end >= 24 * 60 - 1;
    if (recording || toMidnight)
        windowEnded(day_);
}

void SkyProducts::switchDay(const QDate &day)
{
    const QString folder = ctx_.dataFolder ? ctx_.dataFolder() : QString();
    if (day == day_ && folder == folder_)
        return;
    flush();
    day_ = day;
    folder_ = folder;
    loadDay();
}

void SkyProducts::loadDay()
{
    settings_ = ProductSettings::read(ctx_.settings);
    if (discFromSettings_ && !settings_.disc) {
        // The settings' disc is gone: the one kept in the state is read.
        disc_ = SkyDisc{};
        stateLoaded_ = false;
    }
    discFromSettings_ = settings_.disc.has_value();
    if (discFromSettings_) {
        disc_ = *settings_.disc;
        discSize_ = QSize();
    }
    discCheckedToday_ = discFromSettings_;
    if (mask_.isNull())
        maskRead_.clear(); // a mask refused is tried, and logged, again each day
    keogram_ = Keogram();
    keogram_.setLayout(KeogramLayout::of(ctx_.rec));
    keogram_.setDay(day_);
    keogram_.setHorizon(settings_.cover.horizonDegrees);
    plot_.setSite(ctx_.values.Latitude, ctx_.values.Longitude, ctx_.values.Tz);
    chartImage_ = QImage(); // the day before's
    cover_.clear();
    latestCover_ = -1;
    unwrittenCover_.clear();
    keogramDirty_ = coverDirty_ = false;
    imagesMinute_ = -kPictureEvery;
    if (folder_.isEmpty())
        return;

    // What the day holds so far, after a restart.
    std::vector<int> filed, gaps;
    if (const std::optional<QByteArray> text = readAll(ledger::ledgerPath(folder_, day_))) {
        for (const QByteArray &line : text->split('\n'))
            if (const std::optional<ledger::Row> row = ledger::parseRow(line)) {
                if (row->outcome == QLatin1String("filed"))
                    filed.push_back(row->minute);
                else
                    gaps.push_back(row->minute);
            }
    }
    const std::optional<QImage> earlier =
        imaging::decodeJpegFile(product_files::keogram(folder_, day_));
    if (earlier)
        keogram_.adopt(*earlier, filed);
    // Pictures whose columns are lost show as gaps until the day ends.
    for (int m : filed)
        if (!keogram_.hasColumn(m))
            keogram_.setGap(m);
    for (int m : gaps)
        keogram_.setGap(m);

    const QString csv = product_files::cloudCsv(folder_, day_);
    if (const std::optional<QByteArray> text = readAll(csv)) {
        const qsizetype end = text->lastIndexOf('\n') + 1;
        const QByteArray whole = text->left(end);
        std::map<int, SkyReading> fromFile;
        for (const QByteArray &line : whole.split('\n'))
            if (const auto parsed = parseCloudLine(line))
                fromFile[parsed->first] = parsed->second;
        for (const auto &[minute, r] : fromFile)
            setCover(minute, r);
        // A torn last line (a power cut mid-append) is cut off; a file begun
        // by an older version is written again in today's columns.
        const bool old = text->startsWith(kOldCloudHeader) && !text->startsWith(kCloudHeader);
        if (end != text->size() || old) {
            QByteArray again = kCloudHeader;
            for (const auto &[minute, r] : fromFile)
                again += cloudLine(minute, r);
            report(csv, trusted_write::writeFile(csv, {QByteArrayView(again)}));
        }
    }
    plot_.reset(keogram_.layout(), points(), day_);
    // The plot follows the file it was drawn from.
    coverDirty_ = latestCover_ >= 0 && !QFileInfo::exists(product_files::cloudPlot(folder_, day_));
    // Rewritten once in today's layout, which may differ from the file's.
    keogramDirty_ = !filed.empty() || !gaps.empty();
}

void SkyProducts::followLayout()
{
    // The schedule may change during the day: both pictures follow it.
    const KeogramLayout layout = KeogramLayout::of(ctx_.rec);
    if (layout == keogram_.layout() && !plot_.image().isNull())
        return;
    keogram_.setLayout(layout);
    plot_.reset(layout, points(), day_);
    keogramDirty_ = true;
    coverDirty_ = latestCover_ >= 0;
}

void SkyProducts::queueFlush()
{
    if (flushQueued_)
        return;
    flushQueued_ = true;
    QMetaObject::invokeMethod(
        this, [this] { write(false); }, Qt::QueuedConnection);
}

void SkyProducts::flush()
{
    write(true);
}

void SkyProducts::write(bool force)
{
    flushQueued_ = false;
    if (force)
        collectPictures(true);
    if (referenceDirty_ && unsavedClearMinutes_ >= kSaveEvery && ctx_.stateFolder &&
        !ctx_.stateFolder().isEmpty() &&
        QDir(ctx_.stateFolder()).mkpath(QStringLiteral("products"))) {
        const QString path =
            QDir(ctx_.stateFolder()).filePath(QStringLiteral("products/clear_sky.csv"));
        const trusted_write::Outcome written =
            trusted_write::writeFile(path, {QByteArrayView(reference_.text())});
        report(path, written);
        if (written) {
            referenceDirty_ = false;
            unsavedClearMinutes_ = 0;
        }
    }
    if (!day_.isValid() || (!keogramDirty_ && !coverDirty_ && unwrittenCover_.empty()))
        return;
    // Without a data folder the loop has said "DataSavePath ERROR"; the
    // products wait for it to come back.
    if (folder_.isEmpty() || !QFileInfo(folder_).isDir())
        return;
    if (const QString why = product_files::prepareFolder(folder_); !why.isEmpty()) {
        report(product_files::folder(folder_), {why});
        return;
    }
    // The pictures are encoded afresh each time: at most every few minutes
    // of the day, and whenever the day's files must be complete.
    const bool pictures =
        force || latestMinute_ < imagesMinute_ || latestMinute_ - imagesMinute_ >= kPictureEvery;
    if (pictures && (keogramDirty_ || coverDirty_) && !encoding_.valid())
        imagesMinute_ = latestMinute_;
    if (!unwrittenCover_.empty()) {
        const QString path = product_files::cloudCsv(folder_, day_);
        trusted_write::Outcome written;
        if (QFileInfo(path).size() <= 0)
            written = trusted_write::writeFile(path, {QByteArrayView(kCloudHeader)});
        size_t done = 0;
        while (written && done < unwrittenCover_.size()) {
            const auto &[m, reading] = unwrittenCover_[done];
            written = trusted_write::appendLine(path, cloudLine(m, reading));
            done += bool(written);
        }
        unwrittenCover_.erase(unwrittenCover_.begin(), unwrittenCover_.begin() + qsizetype(done));
        report(path, written);
    }
    // The pictures are encoded beside the loop: a shot never waits for them.
    // One encoding at a time; a forced write waits for it and encodes at once.
    collectPictures(force);
    if (pictures && (keogramDirty_ || coverDirty_) && !encoding_.valid()) {
        Pictures job;
        if (keogramDirty_ && !keogram_.image().isNull()) {
            job.keogram = keogram_.image();
            job.keogramPath = product_files::keogram(folder_, day_);
        }
        if (coverDirty_ && !plot_.image().isNull()) {
            job.plot = plot_.image();
            // Drawn beside the loop, from a copy.
            if (chart_.changed())
                job.chart = chart_;
            chart_.drawn();
            job.chartImage = chartImage_;
            job.plotPath = product_files::cloudPlot(folder_, day_);
        }
        keogramDirty_ = coverDirty_ = false;
        if (force) {
            encodePictures(job);
            finishPictures(job);
        } else {
            encoding_ = std::async(std::launch::async, [job]() mutable {
                encodePictures(job);
                return job;
            });
        }
    }
}

void SkyProducts::encodePictures(Pictures &job)
{
    // Each picture is let go of once written: the finished job waits for
    // the next write to be collected, and the next shot would otherwise
    // copy the day's keogram and plot to add its minute to them.
    if (!job.keogram.isNull())
        // Written often and easily made again: no sync to the medium.
        job.keogramWritten = imaging::saveJpeg(std::exchange(job.keogram, QImage()),
                                               job.keogramPath,
                                               imaging::jpegSaveFormat(JpegType::Jpeg444, 24), {}, false);
    if (job.plot.isNull())
        return;
    if (job.chart)
        job.chartImage = job.chart->draw();
    job.chart.reset();
    CloudPlot::addChart(job.plot, job.chartImage);
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    // A palette picture: a third of the bytes to compress, half the time.
    const QImage indexed =
        std::exchange(job.plot, QImage())
            .convertToFormat(QImage::Format_Indexed8, CloudPlot::palette(),
                             Qt::ThresholdDither | Qt::AvoidDither);
    // Light compression: a few kilobytes more, a few milliseconds less.
    if (!indexed.save(&buffer, "PNG", 80))
        job.plotWritten.error = QStringLiteral("PNG encoder failed");
    else
        job.plotWritten = trusted_write::writeFile(job.plotPath, {QByteArrayView(png)});
}

void SkyProducts::collectPictures(bool wait)
{
    if (!encoding_.valid())
        return;
    if (!wait && encoding_.wait_for(std::chrono::seconds(0)) != std::future_status::ready)
        return;
    finishPictures(encoding_.get());
}

void SkyProducts::finishPictures(const Pictures &job)
{
    // A picture not written is written again next time.
    if (!job.keogramPath.isEmpty()) {
        report(job.keogramPath, job.keogramWritten);
        keogramDirty_ = keogramDirty_ || !job.keogramWritten;
    }
    if (!job.plotPath.isEmpty()) {
        chartImage_ = job.chartImage;
        report(job.plotPath, job.plotWritten);
        coverDirty_ = coverDirty_ || !job.plotWritten;
    }
}

void SkyProducts::report(const QString &path, const trusted_write::Outcome &outcome)
{
    if (outcome) {
        failing_ = false;
        return;
    }
    if (!failing_)
        ctx_.log.writeErrorLog(QStringLiteral("Products Error [") + path + QStringLiteral("] ") +
                               outcome.error);
    failing_ = true;
}
