/*
 * Stores each change to the station's state and passes it on through signals. A typical operation
 * compares the new value with the stored one, returns if they are equal, writes every field
 * concerned and only then emits, so a directly connected slot reads the finished state. The
 * specific signal goes out before changed(), so whoever takes a snapshot on changed() comes after
 * the listeners of that kind. The seconds counter is written without any signal, the low-space
 * warning changes no field, and the expiry totals emit changed() alone.
 */
#include "station/station_state.h"

void StationState::setRecording(bool on)
{
    // The equality test also ends a loop: a slot that sets the same value again while handling the
    // signal returns here.
    if (rec_.recording == on)
        return;
    rec_.recording = on;
    emit recordingChanged();
    emit changed();
}

void StationState::setShotTaken(bool taken)
{
    if (rec_.shotTaken == taken)
        return;
    rec_.shotTaken = taken;
    emit recordingChanged();
    emit changed();
}

void StationState::setSchedule(const QTime &start, const QTime &end, const QTime &interval)
{
    // The three times count as one value: a change to any of them stores all three and emits once,
    // so no listener sees a new start with an old end.
    if (rec_.startTime == start && rec_.endTime == end && rec_.interval == interval)
        return;
    rec_.startTime = start;
    rec_.endTime = end;
    rec_.interval = interval;
    emit recordingChanged();
    emit changed();
}

void StationState::setShooting(bool shooting)
{
    if (rec_.shooting == shooting)
        return;
    rec_.shooting = shooting;
    emit recordingChanged();
    emit changed();
}

void StationState::countFrame()
{
    // No equality test is needed, as a count always changes the value. The label's text stays as
    // it was until showFrameCount() is called.
    ++rec_.capturedFrames;
    emit recordingChanged();
    emit changed();
}

void StationState::resetFrameCount()
{
    if (rec_.capturedFrames == 0)
        return;
    rec_.capturedFrames = 0;
    emit recordingChanged();
    emit changed();
}

void StationState::tickSecondsCounter()
{
    ::tickSecondsCounter(rec_);
}

void StationState::setSecondsCounter(qint16 value)
{
    rec_.secondsCounter = value;
}

void StationState::setStartEnabled(bool on)
{
    if (controls_.startEnabled == on)
        return;
    controls_.startEnabled = on;
    emit controlsChanged();
    emit changed();
}

void StationState::setStopEnabled(bool on)
{
    if (controls_.stopEnabled == on)
        return;
    controls_.stopEnabled = on;
    emit controlsChanged();
    emit changed();
}

void StationState::setScheduleLocked(bool locked)
{
    if (controls_.scheduleLocked == locked)
        return;
    controls_.scheduleLocked = locked;
    emit controlsChanged();
    emit changed();
}

void StationState::setMenu(MenuState state)
{
    // None stands only for the time before the first menu state, so it is refused and can't be
    // returned to.
    if (state == MenuState::None || controls_.menu == state)
        return;
    controls_.menu = state;
    emit controlsChanged();
    emit changed();
}

void StationState::setStatus(const QString &text)
{
    if (status_ == text)
        return;
    status_ = text;
    emit statusChanged(status_);
    emit changed();
}

void StationState::showFrameCount()
{
    // The text is compared, not the number. The label begins as "Sheet", so even a count of 0
    // gives a new text, " 0 sheet", and emits.
    const QString text = QStringLiteral(" %1 sheet").arg(rec_.capturedFrames);
    if (frameCountText_ == text)
        return;
    frameCountText_ = text;
    emit frameCountChanged(frameCountText_);
    emit changed();
}

void StationState::clearFrameCount()
{
    if (frameCountText_.isEmpty())
        return;
    frameCountText_.clear();
    emit frameCountChanged(frameCountText_);
    emit changed();
}

void StationState::setLatestCaption(const QString &caption)
{
    latestCaption_ = caption;
    emit latestCaptionChanged(latestCaption_);
    emit changed();
}

void StationState::showLatestPicture(const QImage &picture, const QString &file)
{
    // The old one goes before the new copy is made.
    latestPicture_ = QImage();
    // The full size is kept even when the picture is shrunk or dropped, since
    // latestPictureNeedsMore() measures against it.
    latestFullSize_ = picture.size();
    latestFile_ = file;
    if (latestBound_.isEmpty()) {
        // No view has said its size (a station without windows): nothing
        // shows the picture, and a view that comes reads it from its file.
        if (file.isEmpty())
            latestPicture_ = picture;
    } else {
        // A picture not much larger than the view is kept as it is: its
        // copy would save little.
        const QSize fitted = picture.size().scaled(latestBound_, Qt::KeepAspectRatio);
        // With a bound of 800 x 600, a 4000 x 3000 picture has 12,000,000 pixels against a limit
        // of 960,000 and is scaled; one of 1000 x 750 has 750,000 and stays. A very long, thin
        // picture can be fitted to a side of 0, which would scale to nothing, so it is kept too.
        if (!fitted.isEmpty() && qint64(picture.width()) * picture.height() >
                                     2 * qint64(fitted.width()) * fitted.height())
            latestPicture_ =
                picture.scaled(fitted, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        else
            latestPicture_ = picture;
    }
    emit latestPictureChanged();
    emit changed();
}

bool StationState::latestPictureNeedsMore(const QSize &view) const
{
    // With no pixels kept, a view gains something only if a picture of known size can be read from
    // its file.
    if (latestPicture_.isNull())
        return !latestFullSize_.isEmpty() && !latestFile_.isEmpty() && !view.isEmpty();
    if (latestPicture_.size() == latestFullSize_)
        return false;
    // For a 4000 x 3000 picture kept at 800 x 600, a view of 1200 x 900 needs more, and one of 400
    // x 300 does not.
    const QSize wanted = latestFullSize_.scaled(view, Qt::KeepAspectRatio);
    return wanted.width() > latestPicture_.width() || wanted.height() > latestPicture_.height();
}

void StationState::showThumbnails(const Thumbnails &shown,
                                  const std::array<bool, kThumbnailWindows> &drawn)
{
    // Entries of windows not drawn are ignored, and their stored contents stay.
    for (int i = 0; i < kThumbnailWindows; ++i)
        if (drawn[size_t(i)])
            thumbnails_[size_t(i)] = shown[size_t(i)];
    emit thumbnailsChanged(drawn);
    emit changed();
}

void StationState::setRecent(std::vector<RecentPicture> pictures)
{
    // The list comes newest first, so the cut drops the oldest.
    if (pictures.size() > size_t(kRecentPictures))
        pictures.resize(size_t(kRecentPictures));
    recent_ = std::move(pictures);
    emit recentChanged();
    emit changed();
}

void StationState::setNotRecordingReason(const QString &reason)
{
    if (notRecordingReason_ == reason)
        return;
    notRecordingReason_ = reason;
    emit notRecordingChanged(notRecordingReason_);
    emit changed();
}

void StationState::setDataFolder(const QString &path)
{
    if (dataFolder_ == path)
        return;
    dataFolder_ = path;
    emit inputsChanged();
    emit changed();
}

void StationState::setCameraAddress(const QString &ip, const QString &port)
{
    if (cameraIp_ == ip && cameraPort_ == port)
        return;
    cameraIp_ = ip;
    cameraPort_ = port;
    emit inputsChanged();
    emit changed();
}

void StationState::setFreeBytes(const std::optional<qint64> &bytes)
{
    // An unknown amount equals only another unknown one, so losing or regaining the figure counts
    // as a change.
    if (freeBytes_ == bytes)
        return;
    freeBytes_ = bytes;
    emit freeSpaceChanged();
    emit changed();
}

void StationState::warnLowSpace()
{
    emit lowSpaceWarned();
}

void StationState::openLedgerDay(const QDate &day, QList<LedgerCell> cells)
{
    ledgerDay_ = day;
    ledger_ = std::move(cells);
    // The reserve must follow the move, which replaces the list together with its capacity. Rows
    // taken over here do not enter the counters.
    reserveLedgerDay();
    emit ledgerChanged();
    emit changed();
}

void StationState::addLedgerCell(const QDate &day, const LedgerCell &cell, const QDateTime &when)
{
    if (cell.outcome == QLatin1String("filed")) {
        ++counters_.filed;
        lastFiledAt_ = when;
    } else if (cell.outcome == QLatin1String("failed")) {
        ++counters_.failedMinutes;
    } else if (cell.outcome == QLatin1String("missed")) {
        ++counters_.missedMinutes;
    }
    // Rows of a day before the one shown only count.
    if (!ledgerDay_.isValid() || day > ledgerDay_) {
        ledgerDay_ = day;
        ledger_.clear();
        reserveLedgerDay();
    }
    if (day == ledgerDay_)
        ledger_.push_back(cell);
    // Emitted for a row of an earlier day as well, because the totals may have changed although
    // the list has not.
    emit ledgerChanged();
    emit changed();
}

// Room for every minute of the day at once: a list that grows cell by cell
// leaves its outgrown copies behind in the heap, day after day.
void StationState::reserveLedgerDay()
{
    ledger_.reserve(24 * 60);
}

void StationState::countDownloadError()
{
    ++counters_.downloadErrors;
    emit ledgerChanged();
    emit changed();
}

void StationState::countExpiry(const QDate &day, bool forKeepDays, bool partOfDay, qint64 files,
                               qint64 bytes, const QDateTime &when)
{
    ExpiryCounters &e = counters_.expiry;
    // A partial deletion adds files and bytes but no day: 300 files as part of a day, then the
    // remaining 200 as the whole, give 500 files and one day.
    if (!partOfDay)
        ++(forKeepDays ? e.daysForKeepDays : e.daysForReserve);
    e.files += files;
    e.bytes += bytes;
    e.lastDay = day;
    e.lastAt = when;
    emit changed();
}

void StationState::countExpiryFailure()
{
    ++counters_.expiry.failures;
    emit changed();
}

void StationState::appendLog(const QString &line)
{
    recentLog_.append(line);
    // Trimmed before the signals, so listeners find at most kRecentLogLines lines, the new one
    // last.
    while (recentLog_.size() > kRecentLogLines)
        recentLog_.removeFirst();
    emit logged(line);
    emit changed();
}
