#include "products/sky_products.h"

#include "products/product_files.h"
#include "settings/module_values.h"
#include "settings/settings_store.h"
#include "station/error_log.h"
#include "station/trusted_write.h"
#include "store/imaging.h"

#include <QBuffer>
#include <QFile>
#include <QFileInfo>

namespace {

constexpr char kCloudHeader[] = "minute,cloud_percent\n";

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

} // namespace

SkyProducts::SkyProducts(ProductsContext context, QObject *parent)
    : QObject(parent), ctx_(std::move(context)), timelapse_(ctx_.log)
{
}

SkyProducts::~SkyProducts()
{
    flush();
}

double SkyProducts::pictureFiled(const QDateTime &due, const QImage &picture)
{
    if (picture.isNull() || picture.depth() != 32)
        return -1;
    switchDay(due.date());
    followLayout();
    // Found once a day; again when the camera's picture size changes. A
    // picture in which none is found (night) uses the inscribed circle, and
    // the next one is searched again.
    if (!discFromSettings_ && (!disc_.valid() || discSize_ != picture.size())) {
        disc_ = findSkyDisc(picture);
        discSize_ = picture.size();
    }
    const SkyDisc disc = disc_.valid() ? disc_ : inscribedDisc(picture);
    const int minute = minuteOf(due);
    keogram_.setColumn(minute, meridianColumn(picture, disc, settings_.orientation.northAngle,
                                              Keogram::kSkyHeight));
    keogramDirty_ = true;

    const SolarPosition sun =
        solarPositionAt(due, ctx_.values.Latitude, ctx_.values.Longitude, ctx_.values.Tz);
    const CloudCover cover = measureCloudCover(
        picture, disc, sunSpot(disc, settings_.orientation, sun, settings_.sunMaskDegrees),
        settings_.cloudThreshold);
    if (cover.percent >= 0) {
        const bool later = cover_.empty() || cover_.rbegin()->first < minute;
        cover_[minute] = cover.percent;
        if (later)
            plot_.add(minute, cover.percent);
        else // a minute lived twice (clock stepped back)
            plot_.reset(keogram_.layout(), cover_);
        unwrittenCover_.push_back(minute);
        coverDirty_ = true;
    }
    queueFlush();
    return cover.percent;
}

void SkyProducts::minuteSettled(const QDate &day, const ledger::Row &row)
{
    if (row.outcome != QLatin1String("failed") && row.outcome != QLatin1String("missed"))
        return;
    switchDay(day);
    followLayout();
    keogram_.setGap(row.minute);
    keogramDirty_ = true;
    queueFlush();
}

void SkyProducts::windowEnded(const QDate &day)
{
    switchDay(day);
    flush();
    timelapse_.make(folder_, day);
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
    discFromSettings_ = settings_.disc.has_value();
    disc_ = settings_.disc.value_or(SkyDisc{});
    discSize_ = QSize();
    keogram_ = Keogram();
    keogram_.setLayout(KeogramLayout::of(ctx_.rec));
    cover_.clear();
    unwrittenCover_.clear();
    keogramDirty_ = coverDirty_ = false;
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
        QByteArray whole = text->left(end);
        for (const QByteArray &line : whole.split('\n')) {
            const QList<QByteArray> f = line.split(',');
            bool ok = false;
            const double percent = f.size() == 2 ? f[1].toDouble(&ok) : -1;
            if (const std::optional<int> m =
                    f.size() == 2 ? ledger::parseMinute(f[0]) : std::nullopt;
                m && ok)
                cover_[*m] = percent;
        }
        // A torn last line (a power cut mid-append) is cut off.
        if (end != text->size()) {
            if (whole.isEmpty())
                whole = kCloudHeader;
            report(csv, trusted_write::writeFile(csv, {whole}));
        }
    }
    plot_.reset(keogram_.layout(), cover_);
    // The plot follows the file it was drawn from.
    coverDirty_ = !cover_.empty() && !QFileInfo::exists(product_files::cloudPlot(folder_, day_));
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
    plot_.reset(layout, cover_);
    keogramDirty_ = true;
    coverDirty_ = !cover_.empty();
}

void SkyProducts::queueFlush()
{
    if (flushQueued_)
        return;
    flushQueued_ = true;
    QMetaObject::invokeMethod(
        this, [this] { flush(); }, Qt::QueuedConnection);
}

void SkyProducts::flush()
{
    flushQueued_ = false;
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
    if (keogramDirty_) {
        if (keogram_.image().isNull()) {
            keogramDirty_ = false;
        } else {
            // Written often and easily made again: no sync to the medium.
            const QString path = product_files::keogram(folder_, day_);
            const trusted_write::Outcome written = imaging::saveJpeg(
                keogram_.image(), path, imaging::jpegSaveFormat(JpegType::Jpeg444, 24), {}, false);
            report(path, written);
            keogramDirty_ = !written;
        }
    }
    if (!unwrittenCover_.empty()) {
        const QString path = product_files::cloudCsv(folder_, day_);
        trusted_write::Outcome written;
        if (QFileInfo(path).size() <= 0)
            written = trusted_write::writeFile(path, {QByteArrayView(kCloudHeader)});
        size_t done = 0;
        while (written && done < unwrittenCover_.size()) {
            const int m = unwrittenCover_[done];
            written = trusted_write::appendLine(
                path, ledger::minuteText(m) + ',' + QByteArray::number(cover_[m], 'f', 1) + '\n');
            done += bool(written);
        }
        unwrittenCover_.erase(unwrittenCover_.begin(), unwrittenCover_.begin() + qsizetype(done));
        report(path, written);
    }
    if (coverDirty_) {
        const QString path = product_files::cloudPlot(folder_, day_);
        QByteArray png;
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        trusted_write::Outcome written;
        // A palette picture: a third of the bytes to compress, half the time.
        const QImage indexed = plot_.image().convertToFormat(QImage::Format_Indexed8,
                                                             Qt::ThresholdDither | Qt::AvoidDither);
        if (!indexed.save(&buffer, "PNG"))
            written.error = QStringLiteral("PNG encoder failed");
        else
            written = trusted_write::writeFile(path, {QByteArrayView(png)});
        report(path, written);
        coverDirty_ = !written;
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
