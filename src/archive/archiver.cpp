/*
 * Sends the station's files to the bucket from worker threads that share one queue. Public calls
 * only add work or set flags under mutex_ and wake the workers; each worker loops in serve, where
 * takeItem hands it a reconciliation or an item, and the outcome of upload goes to succeeded or
 * failed. A reconciliation compares the disk with the journal and queues what is not confirmed, so
 * the queue itself is never saved. Back-off and failure streak are shared by all workers. Nothing
 * is sent before start, and the destructor stops and joins the threads.
 */
#include "archive/archiver.h"

#include "archive/archive_errors.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRandomGenerator>

#include <algorithm>
#include <chrono>

namespace {

QByteArray md5Hex(const QByteArray &md5)
{
    return md5.toHex();
}

// A file read whole, with the system's reason when it cannot be.
bool readWhole(const QString &path, QByteArray &out, QString &error)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) {
        error = f.errorString();
        return false;
    }
    out = f.readAll();
    // readAll returns what it got before an error, so the error has to be checked afterwards;
    // otherwise a cut-off body would be uploaded and confirmed as the whole file.
    if (f.error() != QFileDevice::NoError) {
        error = f.errorString();
        return false;
    }
    return true;
}

} // namespace

// A worker's own connection, rebuilt when the settings change.
class Archiver::Worker {
public:
    explicit Worker(Archiver &owner) : owner_(owner) {}
    // The settings are copied under the lock and the client is built outside it. A later call may
    // replace the client once setConfig has raised the generation, so a reference must not be kept
    // across calls.
    s3::Client &client()
    {
        std::unique_lock lock(owner_.mutex_);
        if (!client_ || generation_ != owner_.configGeneration_) {
            s3::Endpoint e = endpointOf(owner_.ctx_.config);
            generation_ = owner_.configGeneration_;
            lock.unlock();
            e.signingTime = owner_.ctx_.signingTime;
            e.stop = &owner_.stop_;
            client_ = std::make_unique<s3::Client>(std::move(e));
        }
        return *client_;
    }
    // Takes the time from the same source the client is given for signing, so that a clock
    // difference is judged against the time the request carried.
    QDateTime signingTime() const
    {
        return owner_.ctx_.signingTime ? owner_.ctx_.signingTime()
                                       : QDateTime::currentDateTimeUtc();
    }

private:
    Archiver &owner_;
    std::unique_ptr<s3::Client> client_;
    int generation_ = -1;
};

// journal_ reads the folder from ctx_, not from the moved-from argument, so ctx_ must stay
// declared before it.
Archiver::Archiver(Context context) : ctx_(std::move(context)), journal_(ctx_.dataFolder)
{
    figures_.on = true;
    figures_.endpoint = ctx_.config.endpoint;
    figures_.bucket = ctx_.config.bucket;
    figures_.station = ctx_.config.station;
}

// stop_ is set under the mutex so that a worker between its check and its wait cannot miss the
// wake-up. Items still queued are dropped; the next run's first reconciliation finds them again on
// disk.
Archiver::~Archiver()
{
    {
        const std::lock_guard lock(mutex_);
        stop_ = true;
    }
    wake_.notify_all();
    for (std::thread &t : threads_)
        t.join();
}

// A steady count of milliseconds with no fixed zero, good for differences and deadlines only.
// Setting the system clock does not move the back-off or the reconciliation times.
qint64 Archiver::now() const
{
    if (ctx_.nowMs)
        return ctx_.nowMs();
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Hands the line to the thread relay_ lives in, so ctx_.log never runs on a worker; that thread
// needs a running event loop. Qt discards calls still waiting when relay_ is destroyed, which
// keeps the captured `this` from being used too late.
void Archiver::log(const QString &line)
{
    if (!ctx_.log)
        return;
    QMetaObject::invokeMethod(
        &relay_, [this, line] { ctx_.log(line); }, Qt::QueuedConnection);
}

void Archiver::logUnreadable(const QString &path, const QString &line)
{
    // Tried again at every reconciliation; said once.
    {
        const std::lock_guard lock(mutex_);
        if (!unreadable_.insert(path).second)
            return;
    }
    log(line);
}

// A second call does nothing. At least one worker starts even when the setting is 0 or negative,
// and the number then stays fixed: setConfig does not change it.
void Archiver::start()
{
    if (!threads_.empty())
        return;
    const int n = std::max(1, ctx_.config.connections);
    for (int i = 0; i < n; ++i)
        threads_.emplace_back([this, i] { serve(i); });
}

bool Archiver::insideDataFolder(const QString &path) const
{
    // Resolved, so that no link leads a key to a file elsewhere.
    const QString data = QFileInfo(ctx_.dataFolder).canonicalFilePath();
    const QString file = QFileInfo(path).canonicalFilePath();
    // The added slash keeps a sibling out: with the data folder /srv/data, the file
    // /srv/data2/x.jpg must not match. A missing file has an empty canonical path and fails too.
    return !data.isEmpty() && file.startsWith(data + QLatin1Char('/'));
}

bool Archiver::queuedLocked(const QString &key) const
{
    return queuedKeys_.count(key) || inFlight_.count(key);
}

// The caller holds mutex_. A file whose key is queued or being sent is silently ignored and keeps
// its place, so reconciliations can offer the same file again and again. Other kinds are not
// checked for duplicates.
void Archiver::queueLocked(Item item, bool front)
{
    const QString key = item.kind == Item::File ? item.file.key : QString();
    if (item.kind == Item::File) {
        if (queuedLocked(key))
            return;
        queuedKeys_.insert(key);
    }
    if (front)
        queue_.push_front(std::move(item));
    else
        queue_.push_back(std::move(item));
}

// A day is busy while one of its files waits or is being sent; takeItem holds the day's catalog
// back that long.
bool Archiver::dayBusyLocked(const QDate &day) const
{
    if (inFlightDays_.count(day))
        return true;
    for (const Item &i : queue_)
        if (i.kind == Item::File && i.file.day == day)
            return true;
    return false;
}

void Archiver::pictureFiled(const QString &path, const QDateTime &due, double cloudPercent,
                            const QString &stationState)
{
    const std::vector<archive_keys::File> files =
        archive_keys::captureFiles(ctx_.dataFolder, ctx_.config.station, path);
    {
        const std::lock_guard lock(mutex_);
        // Both copies at the front, the raw one first.
        for (auto it = files.rbegin(); it != files.rend(); ++it) {
            // Walking backwards while pushing to the front turns [raw, edit] into raw, edit, then
            // the older queue.
            const QFileInfo info(it->path);
            queueLocked({Item::File, *it, info.size(), info.lastModified()}, true);
        }
        if (!files.empty()) {
            newestKey_ = files.front().key;
            newestDue_ = due;
            newestCloud_ = cloudPercent;
        }
        stationState_ = stationState;
    }
    wake_.notify_all();
}

void Archiver::windowEnded(const QDate &day)
{
    // The day's ledger and products are still being written: a
    // reconciliation takes them once they settled. The scan runs on a
    // worker, never here.
    {
        const std::lock_guard lock(mutex_);
        endedDays_.insert(day);
        Item manifest;
        manifest.kind = Item::Manifest;
        manifest.file.day = day;
        manifest.file.key = archive_keys::manifestKey(ctx_.config.station, day);
        queue_.push_back(manifest);
        // Files written up to now are older than settleMs by then, with a second to spare. The
        // minimum keeps an earlier reconciliation that is already planned.
        nextReconcileMs_ = std::min(nextReconcileMs_, now() + ctx_.settleMs + 1000);
    }
    wake_.notify_all();
}

void Archiver::reconcileSoon()
{
    {
        const std::lock_guard lock(mutex_);
        reconcileAsked_ = true;
    }
    wake_.notify_all();
}

void Archiver::retryNow()
{
    {
        const std::lock_guard lock(mutex_);
        retryAtMs_ = 0;
        // Requests already under way carry a ticket up to tickets_, so their failure cannot bring
        // the wait back. The streak's count stays: if the next try fails too, the back-off goes on
        // from where it was.
        resetAt_ = tickets_;
    }
    wake_.notify_all();
}

// The station prefix and the number of connections are left as they were. Other methods read the
// station without the lock, which holds only because it never changes here. Raising the generation
// makes each worker build a new client at its next request, and the reconciliation follows under
// the new settings.
void Archiver::setConfig(const ArchiveConfig &config)
{
    {
        const std::lock_guard lock(mutex_);
        ctx_.config.region = config.region;
        ctx_.config.bucket = config.bucket;
        ctx_.config.endpoint = config.endpoint;
        ctx_.config.accessKey = config.accessKey;
        ctx_.config.secretKey = config.secretKey;
        ctx_.config.maxKBps = config.maxKBps;
        figures_.endpoint = config.endpoint;
        figures_.bucket = config.bucket;
        ++configGeneration_;
        retryAtMs_ = 0;
        resetAt_ = tickets_;
        reconcileAsked_ = true;
    }
    wake_.notify_all();
}

// The queue figures are counted afresh at each call. Age runs from the file's modification time,
// not from when it was queued: a file written an hour ago and queued just now counts as 3600
// seconds.
ArchiveFigures Archiver::figures() const
{
    const std::lock_guard lock(mutex_);
    ArchiveFigures f = figures_;
    const QDateTime nowUtc = QDateTime::currentDateTimeUtc();
    // Files being sent are still waiting for the archive's word.
    auto count = [&](qint64 bytes, const QDateTime &modified) {
        ++f.queuedFiles;
        f.queuedBytes += bytes;
        if (modified.isValid())
            f.oldestQueuedSeconds =
                std::max(f.oldestQueuedSeconds, double(modified.msecsTo(nowUtc)) / 1000.0);
    };
    for (const Item &i : queue_)
        if (i.kind == Item::File)
            count(i.bytes, i.modified);
    for (const auto &[key, sent] : inFlight_)
        count(sent.first, sent.second);
    return f;
}

// Zero only when the queue is empty, no worker holds an item and neither a reconciliation nor
// latest.json is asked for or running. Five queued, two being sent and one reconciliation asked
// for give 8. A reconciliation that is merely due by the clock is not counted.
int Archiver::pending() const
{
    const std::lock_guard lock(mutex_);
    return int(queue_.size()) + working_ + (reconciling_ || reconcileAsked_ || latestOwed_ ? 1 : 0);
}

// Called and left with `lock` held; only the wait at the end gives it up. False means stop. True
// with `reconcileNow` set means a reconciliation, and `item` is then untouched.
bool Archiver::takeItem(Item &item, bool &reconcileNow, std::unique_lock<std::mutex> &lock)
{
    for (;;) {
        if (stop_)
            return false;
        const qint64 t = now();
        reconcileNow = false;
        // Until the first sweep worked, a failing archive is not asked more
        // often than the back-off allows.
        if (!reconciling_ && (reconcileAsked_ || t >= nextReconcileMs_) &&
            (staleSwept_ || t >= retryAtMs_)) {
            // One worker reconciles at a time while the others go on with the queue. The request
            // is cleared before the work starts, so one that arrives meanwhile leads to another
            // round.
            reconciling_ = true;
            reconcileAsked_ = false;
            reconcileNow = true;
            return true;
        }
        // The first reconciliation aborts what an earlier run left open;
        // nothing goes up before it.
        if (t >= retryAtMs_ && staleSwept_) {
            // Takes the first item that may go. A catalog whose day is still busy is stepped over,
            // so it does not hold up the files behind it.
            for (auto it = queue_.begin(); it != queue_.end(); ++it) {
                if (it->kind == Item::Manifest && (dayBusyLocked(it->file.day)))
                    continue;
                item = std::move(*it);
                queue_.erase(it);
                if (item.kind == Item::File) {
                    queuedKeys_.erase(item.file.key);
                    // The key moves from queued to in flight without the lock being released, so
                    // queuedLocked and figures never see the file in neither place.
                    inFlight_[item.file.key] = {item.bytes, item.modified};
                    inFlightDays_.insert(item.file.day);
                }
                ++working_;
                // Tickets only grow, in the order items are handed out; succeeded and failed
                // compare them to tell whether a request began before or after an event.
                item.ticket = ++tickets_;
                return true;
            }
            // Reached only when nothing in the queue can go, so latest.json comes after all other
            // ready work, and not while a file is still on its way.
            if (latestOwed_ && inFlight_.empty()) {
                latestOwed_ = false;
                item = Item{};
                item.kind = Item::Latest;
                ++working_;
                item.ticket = ++tickets_;
                return true;
            }
        }
        // Woken by new work or settings; the clock may be virtual, so it
        // is read again at least every quarter second.
        qint64 waitMs = 250;
        if (t < retryAtMs_)
            waitMs = std::min<qint64>(waitMs, retryAtMs_ - t);
        wake_.wait_for(lock, std::chrono::milliseconds(std::max<qint64>(1, waitMs)));
    }
}

// The loop holds the lock only between pieces of work; network and disk work run without it, and
// succeeded and failed take it themselves. So an item must not be touched through the queue once
// it was taken.
void Archiver::serve(int index)
{
    Q_UNUSED(index);
    Worker worker(*this);
    std::unique_lock lock(mutex_);
    for (;;) {
        Item item;
        bool reconcileNow = false;
        if (!takeItem(item, reconcileNow, lock))
            return;
        lock.unlock();
        if (reconcileNow) {
            reconcile(worker);
            lock.lock();
            reconciling_ = false;
            // While the first sweep has not worked, zero makes the next round due at once, and
            // takeItem holds it until the back-off has passed.
            nextReconcileMs_ = staleSwept_ ? now() + ctx_.reconcileEveryMs : 0;
            lock.unlock();
            wake_.notify_all();
            lock.lock();
            continue;
        }
        const Result result = upload(worker, item);
        // A dropped file (gone, or confirmed meanwhile) says nothing about
        // the archive.
        if (result.ok)
            succeeded(item);
        else if (!result.drop && !stop_)
            failed(item, result);
        lock.lock();
        --working_;
        if (item.kind == Item::File) {
            inFlight_.erase(item.file.key);
            // Several files of one day can be in flight, so a single entry is erased; erasing by
            // value would clear the day while others are still being sent.
            inFlightDays_.erase(inFlightDays_.find(item.file.day));
            // Must follow the erase from inFlight_, or queueLocked would take the file for a
            // duplicate and lose it. It goes back to the front, to be tried first after the
            // back-off.
            if (!result.ok && !result.drop && !stop_)
                queueLocked(item, true);
        } else if (item.kind == Item::Manifest && !result.ok && !stop_) {
            queue_.push_back(item);
        } else if (item.kind == Item::Latest && !result.ok && !stop_) {
            latestOwed_ = true;
        }
        lock.unlock();
        wake_.notify_all();
        lock.lock();
    }
}

// Runs on a worker without the lock except where shared state is read or merged. First it aborts
// unfinished multipart uploads, then it scans the disk against the journal, and at the end it
// queues the difference in one locked step.
void Archiver::reconcile(Worker &worker)
{
    s3::Client &client = worker.client();
    // Multipart uploads an earlier run left open are aborted; the file goes
    // up again whole. The ones of this run that failed are aborted too.
    std::vector<std::pair<QString, QString>> aborts;
    bool sweep = false;
    bool listed = true;
    {
        const std::lock_guard lock(mutex_);
        aborts.swap(abortsOwed_);
        sweep = !staleSwept_;
    }
    if (sweep) {
        const s3::Reply list = client.listMultipartUploads(ctx_.config.station + QLatin1Char('/'));
        if (list.ok()) {
            const QStringList keys = s3::xmlValues(list.body, QStringLiteral("Key"));
            const QStringList ids = s3::xmlValues(list.body, QStringLiteral("UploadId"));
            // Keys and upload ids are paired by their position in the listing; the shorter list
            // sets the limit.
            for (qsizetype i = 0; i < std::min(keys.size(), ids.size()); ++i)
                aborts.push_back({keys[i], ids[i]});
        } else if (list.answered() && list.status < 500) {
            // The key may not list them (a policy that grants only writes),
            // or is wrong, which the uploads will say: nothing to abort.
        } else if (!stop_) {
            // Goes through failed like an upload so that the back-off applies. The empty item has
            // ticket 0, which failed never treats as sent before a settings change.
            listed = false;
            Item none;
            Result r;
            r.reply = list;
            r.sentAt = worker.signingTime();
            failed(none, r);
        }
    }
    std::vector<std::pair<QString, QString>> left;
    for (const auto &[key, id] : aborts) {
        const s3::Reply r = client.abortMultipart(key, id);
        // A 404 means the upload no longer exists, so it counts as aborted. Other failures go back
        // to abortsOwed_ for the next round.
        if (!r.ok() && r.status != 404)
            left.push_back({key, id});
    }

    journal_.load();
    // A past day whose pictures were all confirmed is not looked at again
    // while its folders stay as they were (a file added or removed changes
    // its folder's time).
    const QDateTime nowUtc = QDateTime::currentDateTimeUtc();
    const QDate today = nowUtc.toLocalTime().date();
    std::map<QDate, std::pair<QDateTime, QDateTime>> looked;
    archive_keys::ScanOptions options;
    // Besides deciding, this notes each day's folder times before its pictures are listed. A file
    // added during the scan then leaves a newer folder time than the one noted, and the day is
    // looked at again.
    options.skipPictures = [&](const QDate &day, const QString &raw, const QString &edit) {
        const std::pair<QDateTime, QDateTime> stamp{QFileInfo(raw).lastModified(),
                                                    QFileInfo(edit).lastModified()};
        looked[day] = stamp;
        const auto it = completeDays_.find(day);
        return day < today && it != completeDays_.end() && it->second == stamp;
    };
    const std::vector<archive_keys::File> files =
        archive_keys::scan(ctx_.dataFolder, ctx_.config.station, options);
    std::vector<Item> missing;
    std::set<QDate> days;
    std::set<QDate> incomplete;
    for (const archive_keys::File &f : files) {
        days.insert(f.day);
        if (journal_.confirms(f.key, f.path))
            continue;
        if (f.picture)
            incomplete.insert(f.day);
        const QFileInfo info(f.path);
        // A ledger or product changed within settleMs is probably still growing and waits for a
        // later round; pictures go at once. It does not make the day incomplete, since
        // completeDays_ speaks of pictures only.
        if (!f.picture && info.lastModified().toUTC().msecsTo(nowUtc) < ctx_.settleMs)
            continue;
        missing.push_back({Item::File, f, info.size(), info.lastModified()});
    }
    // The newest picture first, so the archive shows the station's latest
    // view; then the backlog from its oldest day on.
    std::stable_sort(missing.begin(), missing.end(),
                     [](const Item &a, const Item &b) { return a.file.day < b.file.day; });
    // Keys share the station's prefix and continue with yyyymmdd, so the greatest key belongs to
    // the latest day that has a picture missing.
    auto newest = missing.end();
    for (auto it = missing.begin(); it != missing.end(); ++it)
        if (it->file.picture && (newest == missing.end() || newest->file.key < it->file.key))
            newest = it;

    {
        const std::lock_guard lock(mutex_);
        abortsOwed_.insert(abortsOwed_.end(), left.begin(), left.end());
        // This opens the gate in takeItem: until it is true no file, catalog or latest.json goes
        // up.
        if (listed && left.empty())
            staleSwept_ = true;
        // Items already queued keep their place.
        for (auto it = missing.begin(); it != missing.end(); ++it)
            if (it != newest)
                queueLocked(*it, false);
        if (newest != missing.end()) {
            // Queued after the others but at the front, so it is sent first. newestKey_ is filled
            // in only when no picture was filed in this run, as pictureFiled knows better.
            queueLocked(*newest, true);
            if (newestKey_.isEmpty())
                newestKey_ = newest->file.key;
        }
        for (const auto &[day, stamp] : looked)
            if (!incomplete.count(day))
                completeDays_[day] = stamp;
            else
                completeDays_.erase(day);
        // A past day's catalog is owed once its files are all up.
        for (const QDate &d : days) {
            // Today's catalog is left to windowEnded, since the day is still gathering files.
            if (d >= today)
                continue;
            const QString key = archive_keys::manifestKey(ctx_.config.station, d);
            // Either sign means the catalog needs no queueing here: the journal holds its key once
            // uploadManifest has worked, and endedDays_ holds the day from the moment a catalog
            // was queued in this run.
            if (journal_.find(key) || endedDays_.count(d))
                continue;
            endedDays_.insert(d);
            Item m;
            m.kind = Item::Manifest;
            m.file.day = d;
            m.file.key = key;
            queue_.push_back(m);
        }
    }
}

Archiver::Result Archiver::upload(Worker &worker, const Item &item)
{
    switch (item.kind) {
    case Item::Manifest:
        return uploadManifest(worker, item.file.day);
    case Item::Latest:
        return uploadLatest(worker);
    case Item::File:
        break;
    }
    return uploadFile(worker, item);
}

// Three outcomes: `ok` when the bytes are confirmed, `drop` when the file should leave the queue
// without counting as a failure, and neither when serve should queue it again after the back-off.
Archiver::Result Archiver::uploadFile(Worker &worker, const Item &item)
{
    Result result;
    const QString &path = item.file.path;
    const QFileInfo info(path);
    if (!info.isFile() || !insideDataFolder(path)) {
        result.drop = true; // gone since it was queued (an edit copy's raw, an expired day)
        return result;
    }
    if (journal_.confirms(item.file.key, path)) {
        result.drop = true;
        return result;
    }
    if (info.size() > kMultipartOver)
        return uploadMultipart(worker, item, path, info.size());

    // The journal's time is when the bytes were read: a file changed after
    // it is newer than its entry.
    const QDateTime readAt = QDateTime::currentDateTimeUtc();
    QByteArray body;
    if (!readWhole(path, body, result.localError)) {
        logUnreadable(path, QStringLiteral("Archive Error: cannot read ") + path +
                                QStringLiteral(": ") + result.localError);
        // Dropped, not retried, so one unreadable file cannot put the whole archive into back-off.
        // It has no journal entry, so a later reconciliation offers it again.
        result.drop = true;
        return result;
    }
    const QByteArray md5 = s3::md5(body);
    result.sentAt = worker.signingTime();
    result.reply = worker.client().put(item.file.key, body, md5);
    if (!result.reply.ok())
        return result;
    // The server accepted the request but holds other bytes. Clearing the status and setting
    // "etag" tells failed that this is a mismatch; nothing is journalled, so the file is sent
    // again.
    if (result.reply.etag != md5Hex(md5)) {
        result.reply.status = 0;
        result.reply.code.clear();
        result.localError = QStringLiteral("etag");
        return result;
    }
    const QString written = journal_.record(
        {item.file.key, body.size(), md5Hex(md5), result.reply.etag, readAt}, item.file.day);
    // The bytes are in the archive whether or not the journal could be written, so this is logged
    // and the upload still succeeds.
    if (!written.isEmpty())
        log(QStringLiteral("Archive Error: cannot write the journal ") +
            archive_journal::journalPath(ctx_.dataFolder, item.file.day) + QStringLiteral(": ") +
            written);
    result.ok = true;
    return result;
}

// Sends a large file part by part, so only one part is in memory at a time. Each part's ETag is
// checked as it arrives and the joined object's at the end; the journal gets the MD5 of the whole
// file, which differs from that last ETag.
Archiver::Result Archiver::uploadMultipart(Worker &worker, const Item &item, const QString &path,
                                           qint64 size)
{
    Result result;
    s3::Client &client = worker.client();
    const QString &key = item.file.key;
    const QDateTime readAt = QDateTime::currentDateTimeUtc();
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) {
        logUnreadable(path, QStringLiteral("Archive Error: cannot read ") + path +
                                QStringLiteral(": ") + f.errorString());
        result.drop = true;
        return result;
    }
    result.sentAt = worker.signingTime();
    result.reply = client.createMultipart(key);
    if (!result.reply.ok())
        return result;
    const QString uploadId = s3::xmlValues(result.reply.body, QStringLiteral("UploadId")).value(0);
    // An abort that fails is kept in abortsOwed_ for reconcile, because an unfinished upload would
    // go on taking space in the bucket.
    auto abort = [&] {
        const s3::Reply a = client.abortMultipart(key, uploadId);
        if (!a.ok() && a.status != 404) {
            const std::lock_guard lock(mutex_);
            abortsOwed_.push_back({key, uploadId});
        }
    };
    s3::Md5 whole;
    QByteArray partMd5s;
    // A failed reply, or an ETag that is not the bytes sent, ends the upload.
    const auto refused = [&](const QByteArray &expectedEtag) {
        if (result.reply.ok() && result.reply.etag == expectedEtag)
            return false;
        if (result.reply.ok()) {
            result.reply.status = 0;
            result.localError = QStringLiteral("etag");
        }
        // On a stop no further request is made; the sweep at the next start finds the open upload
        // and aborts it.
        if (!stop_)
            abort();
        return true;
    };
    std::vector<QByteArray> etags;
    for (qint64 done = 0; done < size;) {
        // `size` was fixed at the start: bytes appended since are left for a later upload, and a
        // file that has shrunk gives an empty part, which ends this one.
        const QByteArray part = f.read(std::min(kPartBytes, size - done));
        if (part.isEmpty()) {
            logUnreadable(path, QStringLiteral("Archive Error: cannot read ") + path +
                                    QStringLiteral(": ") + f.errorString());
            abort();
            result.drop = true;
            return result;
        }
        const QByteArray md5 = s3::md5(part);
        whole.add(part);
        partMd5s += md5;
        result.sentAt = worker.signingTime();
        // Part numbers begin at 1, so the first part, with no ETag collected yet, is 0 + 1.
        result.reply = client.uploadPart(key, uploadId, int(etags.size() + 1), part, md5);
        if (refused(md5Hex(md5)))
            return result;
        etags.push_back(result.reply.etag);
        done += part.size();
    }
    result.reply = client.completeMultipart(key, uploadId, etags);
    // S3 gives a joined object the MD5 of its parts' binary MD5s strung together, then a dash and
    // the number of parts: three parts give 32 hex digits and "-3". Hashing the hex forms instead
    // would never match.
    const QByteArray expected =
        md5Hex(s3::md5(partMd5s)) + '-' + QByteArray::number(qulonglong(etags.size()));
    if (refused(expected))
        return result;
    const QString written = journal_.record(
        {key, size, whole.result().toHex(), result.reply.etag, readAt}, item.file.day);
    if (!written.isEmpty())
        log(QStringLiteral("Archive Error: cannot write the journal ") +
            archive_journal::journalPath(ctx_.dataFolder, item.file.day) + QStringLiteral(": ") +
            written);
    result.ok = true;
    return result;
}

// Lists what is on disk for the day, confirmed or not, so a ledger that has not settled yet is in
// it too. When such a file goes up later, succeeded queues a new catalog.
Archiver::Result Archiver::uploadManifest(Worker &worker, const QDate &day)
{
    Result result;
    QJsonArray objects;
    for (const archive_keys::File &f :
         archive_keys::scan(ctx_.dataFolder, ctx_.config.station, {day, {}})) {
        QFile file(f.path);
        QByteArray md5;
        qint64 bytes = 0;
        // A confirmed file takes its size and MD5 from the journal and is not read again; others
        // are hashed in pieces of 1 MiB. One that cannot be opened is left out.
        if (const auto e = journal_.find(f.key); e && journal_.confirms(f.key, f.path)) {
            md5 = e->md5;
            bytes = e->bytes;
        } else if (file.open(QIODevice::ReadOnly)) {
            s3::Md5 h;
            while (!file.atEnd())
                h.add(file.read(1 << 20));
            md5 = h.result().toHex();
            bytes = file.size();
        } else {
            continue;
        }
        QJsonObject o;
        o[QStringLiteral("key")] = f.key;
        o[QStringLiteral("bytes")] = double(bytes);
        o[QStringLiteral("md5")] = QString::fromLatin1(md5);
        objects.append(o);
    }
    QJsonObject m;
    m[QStringLiteral("station")] = ctx_.config.station;
    m[QStringLiteral("day")] = archive_keys::dayName(day);
    m[QStringLiteral("objects")] = objects;
    const QByteArray body = QJsonDocument(m).toJson(QJsonDocument::Indented);
    const QByteArray md5 = s3::md5(body);
    const QString key = archive_keys::manifestKey(ctx_.config.station, day);
    result.sentAt = worker.signingTime();
    result.reply = worker.client().put(key, body, md5);
    if (!result.reply.ok())
        return result;
    if (result.reply.etag != md5Hex(md5)) {
        result.reply.status = 0;
        result.localError = QStringLiteral("etag");
        return result;
    }
    // Journalled under the catalog's own key, which is how reconcile in a later run knows that the
    // day has one.
    journal_.record(
        {key, body.size(), md5Hex(md5), result.reply.etag, QDateTime::currentDateTimeUtc()}, day);
    result.ok = true;
    return result;
}

// A small snapshot taken under the lock and sent outside it. Unknown values go out as null, a
// negative cloud figure among them. It is neither checked by ETag nor journalled, as the next one
// simply replaces it.
Archiver::Result Archiver::uploadLatest(Worker &worker)
{
    Result result;
    QJsonObject o;
    qint64 queued = 0;
    {
        const std::lock_guard lock(mutex_);
        o[QStringLiteral("key")] = newestKey_.isEmpty() ? QJsonValue() : QJsonValue(newestKey_);
        o[QStringLiteral("minute")] =
            newestDue_.isValid()
                ? QJsonValue(newestDue_.toString(QStringLiteral("yyyy-MM-ddTHH:mm")))
                : QJsonValue();
        o[QStringLiteral("cloudCover")] =
            newestCloud_ >= 0 ? QJsonValue(newestCloud_) : QJsonValue();
        o[QStringLiteral("state")] = stationState_;
        for (const Item &i : queue_)
            queued += i.kind == Item::File;
    }
    o[QStringLiteral("queue")] = double(queued);
    o[QStringLiteral("updated")] = QDateTime::currentDateTimeUtc().toString(Qt::ISODate);
    const QByteArray body = QJsonDocument(o).toJson(QJsonDocument::Indented);
    result.sentAt = worker.signingTime();
    result.reply = worker.client().put(archive_keys::latestKey(ctx_.config.station), body);
    result.ok = result.reply.ok();
    return result;
}

void Archiver::succeeded(const Item &item)
{
    bool resumed = false;
    qint64 queued = 0;
    {
        const std::lock_guard lock(mutex_);
        if (item.kind == Item::File && !item.file.key.isEmpty()) {
            const QFileInfo info(item.file.path);
            if (info.exists()) {
                ++figures_.uploadedFiles;
                figures_.uploadedBytes += info.size();
            }
            figures_.lastUploadAt = QDateTime::currentDateTimeUtc();
            // A day whose catalog is out owes a new one.
            if (endedDays_.count(item.file.day)) {
                bool owed = false;
                for (const Item &i : queue_)
                    owed = owed || (i.kind == Item::Manifest && i.file.day == item.file.day);
                if (!owed) {
                    Item m;
                    m.kind = Item::Manifest;
                    m.file.day = item.file.day;
                    m.file.key = archive_keys::manifestKey(ctx_.config.station, item.file.day);
                    queue_.push_back(m);
                }
            }
            // latest.json follows the newest picture, and the queue's end.
            const qint64 t = now();
            bool empty = true;
            for (const Item &i : queue_)
                empty = empty && i.kind != Item::File;
            // The file just sent is in flight and no longer in queue_, so `empty` means no other
            // file waits. In a long backlog the third condition marks latest.json as owed about
            // once a minute, not for each file.
            if (item.file.key == newestKey_ || empty || t - latestAtMs_ >= 60000) {
                latestOwed_ = true;
                latestAtMs_ = t;
            }
        }
        // A request begun before the streak's first failure says nothing
        // about the archive now.
        const bool after = item.ticket > streakFrom_;
        if (item.kind != Item::Latest && failureStreak_ > 0 && after) {
            resumed = true;
            for (const Item &i : queue_)
                queued += i.kind == Item::File;
        }
        if (item.kind != Item::Latest && after) {
            failureStreak_ = 0;
            streakReason_.clear();
            figures_.lastError.clear();
        }
    }
    if (resumed)
        log(QStringLiteral("Archive Resumed: %1 files queued").arg(queued));
}

void Archiver::failed(const Item &item, const Result &result)
{
    QString endpoint;
    {
        const std::lock_guard lock(mutex_);
        endpoint = ctx_.config.endpoint;
    }
    archive_errors::Failure f;
    // Checked before classify, because the reply was cleared to status 0 and would no longer show
    // what happened.
    if (result.localError == QLatin1String("etag")) {
        f.reason = archive_errors::Reason::Mismatch;
        f.logLine = QStringLiteral("Archive Error: the ETag of ") + item.file.key +
                    QStringLiteral(" is not its MD5, retrying");
    } else {
        f = archive_errors::classify(result.reply, endpoint, result.sentAt);
    }
    bool say = false;
    {
        const std::lock_guard lock(mutex_);
        ++figures_.failures[QString::fromLatin1(archive_errors::label(f.reason))];
        // Sent with the settings before they changed: no back-off, no word.
        if (item.ticket != 0 && item.ticket <= resetAt_)
            return;
        if (failureStreak_++ == 0)
            streakFrom_ = tickets_;
        // One line per reason in a row: ten time-outs log once, and a SlowDown after them logs
        // again.
        say = streakReason_ != QLatin1String(archive_errors::label(f.reason));
        streakReason_ = QString::fromLatin1(archive_errors::label(f.reason));
        figures_.lastError = f.logLine;
        // The third failure of a streak waits 20 s, spread to between 16 and 24. The streak is
        // shared, so two workers failing together raise it by two.
        retryAtMs_ = now() + archive_errors::backoffMs(
                                 failureStreak_, QRandomGenerator::global()->generateDouble());
    }
    if (say)
        log(f.logLine);
}
