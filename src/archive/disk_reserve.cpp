/*
 * Deletes whole past days of pictures when free space falls under the reserve or the days are
 * older than KeepDays. check() decides on the caller's thread whether a sweep is due and hands a
 * single job to a worker thread, which runs sweep() outside the mutex and walks the day folders
 * oldest first. A day goes only if both its sides can be read and, with the archive on, each of
 * its pictures is confirmed. The mutex guards the job slot, the running and ending flags and the
 * archive callback; events leave through the report seam from either thread.
 */
#include "archive/disk_reserve.h"

#include "settings/setting_keys.h"

#include <QFile>

#include <algorithm>
#include <cstring>
#include <set>
#include <vector>

#ifdef Q_OS_UNIX
#include <dirent.h>
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

constexpr qint64 kMinSecondsBetweenSweeps = 60;
// How long sweep() passes over a day that could not be removed, so that one bad folder is not
// tried again at each sweep.
constexpr qint64 kRetryFailedAfterSeconds = 3600;

ReserveEvent said(ReserveEvent::Kind kind, const QString &line, const QDate &day = {})
{
    ReserveEvent e;
    e.kind = kind;
    e.line = line;
    e.day = day;
    return e;
}

#ifdef Q_OS_UNIX

QString dayText(const QDate &day)
{
    return day.toString(QStringLiteral("yyyyMMdd"));
}

// Exactly eight ASCII digits that make a real date.
std::optional<QDate> dayOf(const char *name)
{
    if (std::strlen(name) != 8)
        return std::nullopt;
    for (int i = 0; i < 8; ++i)
        if (name[i] < '0' || name[i] > '9')
            return std::nullopt;
    // Together with the digit test this makes the conversion reversible: readSide() and sweep()
    // rebuild the folder's name from the date with dayText(), so a name that did not come back the
    // same would never be found. 20240229 passes, 20230229 does not.
    const QDate day = QDate::fromString(QString::fromLatin1(name, 8), QStringLiteral("yyyyMMdd"));
    if (!day.isValid())
        return std::nullopt;
    return day;
}

bool endsWith(const char *name, const char *tail, bool anyCase)
{
    const size_t n = std::strlen(name);
    const size_t t = std::strlen(tail);
    // Without this a name shorter than the tail would make the subtraction below wrap round.
    if (n < t)
        return false;
    return anyCase ? ::strcasecmp(name + n - t, tail) == 0 : std::strcmp(name + n - t, tail) == 0;
}

// Pictures (captures, edit copies, recorder downloads) and the temporary
// files a trusted write leaves when the station dies in the middle of one.
bool isStationFile(const char *name)
{
    // IMG.JPG and .a.jpg.part match; a.part does not, as it lacks the leading dot. Whatever
    // matches here may be deleted by sweep().
    return endsWith(name, ".jpg", true) || (name[0] == '.' && endsWith(name, ".part", false));
}

QString joined(const QString &folder, const QString &name)
{
    if (folder.endsWith(QLatin1Char('/')) || folder.endsWith(QLatin1Char('\\')))
        return folder + name;
    return folder + QLatin1Char('/') + name;
}

QString megabytes(qint64 bytes)
{
    // Half a megabyte is added before the division, so the figure is rounded to the nearest: 1.4
    // shows as 1, 1.5 as 2.
    return QString::number((bytes + StoragePolicy::MB / 2) / StoragePolicy::MB) +
           QStringLiteral(" MB");
}

QString errorText(int err)
{
    return QString::fromLocal8Bit(std::strerror(err));
}

// A folder held open, so that everything below it is reached relative to
// it and a symbolic link put in its place is never followed.
class Folder {
public:
    Folder() = default;
    explicit Folder(int fd) : fd_(fd) {}
    Folder(Folder &&other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    // Swapping leaves the old descriptor with `other`, whose destructor closes it. Assigning a
    // temporary Folder() therefore closes the folder at once, which sweep() uses before it removes
    // a directory.
    Folder &operator=(Folder &&other) noexcept
    {
        std::swap(fd_, other.fd_);
        return *this;
    }
    ~Folder()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    int fd() const { return fd_; }
    bool isOpen() const { return fd_ >= 0; }

    // Unlike child(), this follows a link, so the data folder itself may be one.
    static Folder openPath(const QString &path, int *err)
    {
        const int fd =
            ::open(QFile::encodeName(path).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        *err = fd < 0 ? errno : 0;
        return Folder(fd);
    }
    // A real folder directly inside this one; a link is refused (ELOOP).
    Folder child(const char *name, int *err) const
    {
        const int fd = ::openat(fd_, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        *err = fd < 0 ? errno : 0;
        return Folder(fd);
    }

    struct Entry {
        std::string name;
        struct stat st {};
    };
    // Its entries but "." and "..", each as it is, links not followed.
    std::vector<Entry> entries(int *err) const
    {
        std::vector<Entry> out;
        // closedir() closes the descriptor it was given, so the listing runs on a copy and fd_
        // stays usable for unlinkat(). The copy shares its read position with fd_: list a Folder
        // once, as a second listing would start where the first one ended.
        const int copy = ::dup(fd_);
        DIR *dir = copy >= 0 ? ::fdopendir(copy) : nullptr;
        // errno is stored before close() can overwrite it.
        if (!dir) {
            *err = errno;
            if (copy >= 0)
                ::close(copy);
            return out;
        }
        *err = 0;
        while (const dirent *e = ::readdir(dir)) {
            if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0)
                continue;
            Entry entry;
            entry.name = e->d_name;
            if (::fstatat(fd_, e->d_name, &entry.st, AT_SYMLINK_NOFOLLOW) != 0)
                continue; // gone meanwhile
            out.push_back(std::move(entry));
        }
        ::closedir(dir);
        return out;
    }

private:
    int fd_ = -1;
};

// The day folders directly inside `parent`: real folders named yyyymmdd.
void collectDays(const Folder &parent, std::set<QDate> &days)
{
    int err = 0;
    // The mode comes from a stat that does not follow links, so a link named like a day is not
    // collected.
    for (const Folder::Entry &e : parent.entries(&err))
        if (S_ISDIR(e.st.st_mode))
            if (const std::optional<QDate> day = dayOf(e.name.c_str()))
                days.insert(*day);
}

// One side of a day: yyyymmdd or Edit/yyyymmdd, and what the station made in it.
struct DaySide {
    // Not owned: the parent must outlive this side, because the day's folder is removed relative
    // to it.
    const Folder *parent = nullptr;
    QString path; // for the log and the archive
    Folder folder;
    // names, sizes, allocated and paths share one index; pictures is a subset with its own. The
    // names keep the raw bytes of the file system for unlinkat(), while the paths are decoded for
    // people and the archive.
    std::vector<std::string> names;
    std::vector<qint64> sizes;
    std::vector<qint64> allocated; // what deleting it gives back to the volume
    QStringList paths;             // of names
    QStringList pictures;          // the *.jpg among them
    int foreign = 0;               // entries the station did not make
    QString error;                 // it could not be read
};

DaySide readSide(const Folder &parent, const QString &parentPath, const QDate &day)
{
    DaySide side;
    side.parent = &parent;
    side.path = joined(parentPath, dayText(day));
    // A missing parent, such as no Edit folder, gives an empty side without an error, so the other
    // side can still expire.
    if (!parent.isOpen())
        return side;
    int err = 0;
    side.folder = parent.child(dayText(day).toLatin1().constData(), &err);
    if (!side.folder.isOpen()) {
        // A day may exist on one side only, so ENOENT is normal. Other errors, among them ELOOP
        // for a link in the folder's place, are kept and make sweep() leave the whole day alone.
        if (err != ENOENT)
            side.error = errorText(err);
        return side;
    }
    for (const Folder::Entry &e : side.folder.entries(&err)) {
        // Subfolders and links count as foreign even when their name ends in .jpg, since only
        // regular files are accepted.
        if (S_ISREG(e.st.st_mode) && isStationFile(e.name.c_str())) {
            side.names.push_back(e.name);
            side.sizes.push_back(qint64(e.st.st_size));
            // st_blocks counts units of 512 bytes whatever the file system's block size: 16 blocks
            // are 8192 bytes, even for a file of 5000.
            side.allocated.push_back(qint64(e.st.st_blocks) * 512);
            side.paths << joined(side.path, QFile::decodeName(e.name.c_str()));
            if (endsWith(e.name.c_str(), ".jpg", true))
                side.pictures << side.paths.back();
        } else {
            ++side.foreign;
        }
    }
    if (err != 0)
        side.error = errorText(err);
    return side;
}

#endif

} // namespace

StoragePolicy StoragePolicy::fromSettings(const std::function<QString(const keys::Key &)> &read)
{
    StoragePolicy p;
    // Only records the problem. The field keeps the default it has in StoragePolicy while the
    // message quotes the key's defaultText, so the two must agree.
    auto bad = [&p](const keys::Key &key, const QString &text, const QString &used) {
        p.problems << QStringLiteral("Storage Error: ") + key.name + QStringLiteral(" \"") + text +
                          QStringLiteral("\" is not usable, ") + used + QStringLiteral(" used");
    };
    bool ok = false;
    const QString reserve = read(keys::ReserveMB).trimmed();
    const qint64 mb = reserve.toLongLong(&ok);
    // Up to an exabyte: beyond it the byte count would overflow.
    if (ok && mb >= 0 && mb < (qint64(1) << 40))
        p.reserveBytes = mb * MB;
    else
        bad(keys::ReserveMB, reserve, keys::ReserveMB.defaultText);

    const QString keep = read(keys::KeepDays).trimmed();
    const int days = keep.toInt(&ok);
    if (ok && days >= 0 && days <= 1000000)
        p.keepDays = days;
    else
        bad(keys::KeepDays, keep, keys::KeepDays.defaultText);

    // Deleting the only copy of a picture takes a plain yes.
    const QString expire = read(keys::ExpireUnarchived).trimmed().toLower();
    static const QStringList yes{QStringLiteral("true"), QStringLiteral("1"), QStringLiteral("yes"),
                                 QStringLiteral("on")};
    static const QStringList no{QStringLiteral("false"), QStringLiteral("0"), QStringLiteral("no"),
                                QStringLiteral("off"), QString()};
    // A word in neither list counts as no and is also told as a problem, so a typing error never
    // permits deletion.
    p.expireUnarchived = yes.contains(expire);
    if (!p.expireUnarchived && !no.contains(expire))
        bad(keys::ExpireUnarchived, expire, keys::ExpireUnarchived.defaultText);
    return p;
}

// Turns a question about one path into the count for a day that sweep() asks for. `confirmed` is
// called on the sweep's thread without the mutex held, so it must be fit for that.
DiskReserve::Unconfirmed DiskReserve::perFile(std::function<bool(const QString &path)> confirmed)
{
    return [confirmed = std::move(confirmed)](const QDate &, const QStringList &paths) {
        return qsizetype(std::count_if(paths.begin(), paths.end(),
                                       [&](const QString &p) { return !confirmed(p); }));
    };
}

DiskReserve::DiskReserve(StoragePolicy policy, Seams seams)
    : policy_(std::move(policy)), seams_(std::move(seams))
{
}

DiskReserve::~DiskReserve()
{
    {
        // Set under the mutex so that the worker cannot miss it between testing its condition and
        // going to sleep. stopping_ is what a running sweep looks at between files, and the join
        // then waits for the step in hand. A job not yet taken is dropped.
        const std::lock_guard lock(mutex_);
        ending_ = true;
    }
    stopping_ = true;
    wake_.notify_one();
    if (thread_.joinable())
        thread_.join();
}

void DiskReserve::setArchive(Unconfirmed unconfirmed)
{
    // An empty function means the archive is off. A sweep under way keeps the copy it took at its
    // start; the next one sees the change.
    const std::lock_guard lock(mutex_);
    unconfirmed_ = std::move(unconfirmed);
}

void DiskReserve::report(ReserveEvent event) const
{
    if (seams_.report)
        seams_.report(event);
}

// Must be called from one thread: policyTold_, lastStart_ and keepDaysSweptOn_ are used here
// without the mutex. An unknown free space is never taken for a low one.
void DiskReserve::check(const QString &dataFolder, std::optional<qint64> freeBytes)
{
    bool archiveOn = false;
    {
        const std::lock_guard lock(mutex_);
        archiveOn = bool(unconfirmed_);
    }
    // Said once per object, at the first check. The archive has to be set before that, or the
    // KeepDays warning is given although an archive is coming.
    if (!policyTold_) {
        policyTold_ = true;
        for (const QString &line : policy_.problems)
            report(said(ReserveEvent::Kind::Warning, line));
        if (policy_.keepDays > 0 && !archiveOn && !policy_.expireUnarchived)
            report(said(ReserveEvent::Kind::Warning,
                        QStringLiteral("Storage Warning: KeepDays ") +
                            QString::number(policy_.keepDays) +
                            QStringLiteral(" deletes nothing while the archive is off and "
                                           "Storage/ExpireUnarchived is not set")));
    }
    // With the archive off and no leave to delete, the station only warns
    // of low space, as it always has.
    if (!archiveOn && !policy_.expireUnarchived)
        return;
    if (dataFolder.isEmpty() || !seams_.now)
        return;
    const QDateTime now = seams_.now();
    // After a sweep started at 12:00:00, a check at 12:00:40 returns here and one at 12:01:00 goes
    // on. A start that lies in the future, after the clock was set back, does not block.
    if (lastStart_.isValid() && lastStart_ <= now &&
        lastStart_.secsTo(now) < kMinSecondsBetweenSweeps)
        return;
    const bool underReserve = freeBytes && *freeBytes < policy_.reserveBytes;
    const bool keepDaysDue = policy_.keepDays > 0 && keepDaysSweptOn_ != now.date();
    if (!underReserve && !keepDaysDue)
        return;
    {
        const std::lock_guard lock(mutex_);
        // One job at a time. Returning here leaves the times below unset, so the next check tries
        // again instead of waiting a minute or, for KeepDays, a day.
        if (running_ || job_ || ending_)
            return;
        job_ = Job{dataFolder, now.date(), now, freeBytes};
        if (!thread_.joinable()) {
            try {
                thread_ = std::thread([this] { serve(); });
            } catch (const std::system_error &) {
                // A job left behind with no thread to take it would block later checks and keep
                // waitIdle() waiting.
                job_.reset();
                return;
            }
        }
    }
    lastStart_ = now;
    // A sweep started for the reserve applies KeepDays too, so it counts as the day's KeepDays
    // sweep.
    keepDaysSweptOn_ = now.date();
    wake_.notify_one();
}

void DiskReserve::serve()
{
    std::unique_lock lock(mutex_);
    for (;;) {
        wake_.wait(lock, [this] { return ending_ || job_; });
        if (ending_)
            return;
        const Job job = *std::exchange(job_, std::nullopt);
        // Set under the same lock that empties job_, so waitIdle() cannot find both clear while a
        // sweep is about to begin.
        running_ = true;
        lock.unlock();
        sweep(job.dataFolder, job.today, job.now, job.freeBytes);
        lock.lock();
        running_ = false;
        idle_.notify_all();
    }
}

void DiskReserve::waitIdle()
{
    std::unique_lock lock(mutex_);
    idle_.wait(lock, [this] { return !running_ && !job_; });
}

void DiskReserve::sweep(const QString &dataFolder, const QDate &today, const QDateTime &now,
                        std::optional<qint64> freeBytes)
{
#ifdef Q_OS_UNIX
    Unconfirmed unconfirmed;
    {
        const std::lock_guard lock(mutex_);
        unconfirmed = unconfirmed_;
    }
    const bool archiveOn = bool(unconfirmed);
    // Tested again because the archive may have been switched off since check() queued the job;
    // without it, deletion needs ExpireUnarchived.
    if (!archiveOn && !policy_.expireUnarchived)
        return;

    int err = 0;
    const Folder data = Folder::openPath(dataFolder, &err);
    if (!data.isOpen())
        return; // the recording loop says "DataSavePath ERROR"
    const QString editPath = joined(dataFolder, QStringLiteral("Edit"));
    const Folder edit = data.child("Edit", &err);

    // The set merges days found on either side and sorts them, which the oldest-first order and
    // the early breaks below depend on.
    std::set<QDate> days;
    collectDays(data, days);
    if (edit.isOpen())
        collectDays(edit, days);

    // With KeepDays 30 on 31 July this is 1 July: 30 June expires, 1 July stays.
    const QDate oldestKept = today.addDays(-policy_.keepDays);
    int waiting = 0; // days that wait for the archive
    for (const QDate &day : days) {
        // Today's folder and those with later dates are never touched.
        if (day >= today || stopping_)
            break;
        ExpiryReason reason = ExpiryReason::Reserve;
        // Days that are too old go whatever the free space. At the first younger day with enough
        // space, or with the space unknown, the loop can end, since the days after it are younger
        // still.
        if (policy_.keepDays > 0 && day < oldestKept)
            reason = ExpiryReason::KeepDays;
        else if (!freeBytes || *freeBytes >= policy_.reserveBytes)
            break;

        const auto failed = failed_.find(day);
        if (failed != failed_.end() && now.isValid() && now < failed->second.retryAt)
            continue;

        // Both sides are read before anything is deleted, so a problem on either keeps the day
        // complete. Edit comes first and is removed first.
        DaySide sides[2] = {readSide(edit, editPath, day), readSide(data, dataFolder, day)};
        QStringList pictures; // what the archive is asked about: not the leftovers
        for (const DaySide &s : sides)
            pictures << s.pictures;

        // Puts the day off for an hour and reports the reason only if it differs from the last
        // one. `told` must be worked out before the entry is overwritten, as it reads the old
        // line.
        auto fail = [&](const QString &line) {
            const bool told = failed != failed_.end() && failed->second.line == line;
            failed_[day] = {now.addSecs(kRetryFailedAfterSeconds), line};
            if (!told)
                report(said(ReserveEvent::Kind::Failed, line, day));
        };

        QString unreadable;
        for (const DaySide &s : sides)
            if (!s.error.isEmpty() && unreadable.isEmpty())
                unreadable =
                    QStringLiteral("Expire Error [") + s.path + QStringLiteral("] ") + s.error;
        if (!unreadable.isEmpty()) {
            fail(unreadable);
            continue;
        }
        // One unconfirmed picture holds back the entire day. ExpireUnarchived does not override
        // this; it matters only while the archive is off.
        if (archiveOn && !pictures.isEmpty() && unconfirmed(day, pictures) > 0) {
            ++waiting;
            continue;
        }

        qint64 files = 0;
        qint64 bytes = 0;
        qint64 freed = 0;
        QString error;
        for (DaySide &s : sides) {
            if (!s.folder.isOpen())
                continue;
            for (size_t i = 0; i < s.names.size() && error.isEmpty() && !stopping_; ++i) {
                // A file that has already vanished is no error but is not counted either, so the
                // totals cover just what this sweep deleted.
                if (::unlinkat(s.folder.fd(), s.names[i].c_str(), 0) == 0) {
                    ++files;
                    bytes += s.sizes[i];
                    freed += s.allocated[i];
                } else if (const int e = errno; e != ENOENT) {
                    error = QStringLiteral("Expire Error [") + s.paths[qsizetype(i)] +
                            QStringLiteral("] ") + errorText(e);
                }
            }
            if (!error.isEmpty() || stopping_)
                break;
            // The station's own files are gone by now, but the folder cannot be removed while it
            // holds other entries. If this is the Edit side, the break also keeps the side in the
            // data folder.
            if (s.foreign > 0) {
                error = QStringLiteral("Expire Error [") + s.path +
                        QStringLiteral("] kept: it holds %1 the station did not make")
                            .arg(s.foreign == 1 ? QStringLiteral("1 entry")
                                                : QStringLiteral("%1 entries").arg(s.foreign));
                break;
            }
            s.folder = Folder();
            if (::unlinkat(s.parent->fd(), dayText(day).toLatin1().constData(), AT_REMOVEDIR) !=
                0) {
                if (const int e = errno; e != ENOENT) {
                    error = QStringLiteral("Expire Error [") + s.path + QStringLiteral("] ") +
                            errorText(e);
                    break;
                }
            }
        }
        // False also when a stop cut the day short without an error; the files deleted so far are
        // then still reported, with whole unset.
        const bool whole = error.isEmpty() && !stopping_;
        // What did go is said even when the rest could not: the log accounts for every
        // picture the station deleted.
        if (files > 0 || whole) {
            ReserveEvent done = said(ReserveEvent::Kind::Expired, {}, day);
            done.files = files;
            done.bytes = bytes;
            done.reason = reason;
            done.whole = whole;
            done.line =
                QStringLiteral("Expired ") + dayText(day) + QStringLiteral(": ") +
                (files == 1 ? QStringLiteral("1 file")
                            : QString::number(files) + QStringLiteral(" files")) +
                QStringLiteral(", ") + megabytes(bytes) + QStringLiteral(", ") +
                (reason == ExpiryReason::KeepDays ? QStringLiteral("older than KeepDays")
                                                  : QStringLiteral("free space under the reserve"));
            report(done);
        }
        if (files > 0 && freeBytes) {
            // A journalling file system may count freed blocks only at its
            // next commit, seconds later: without the estimate the sweep
            // would go on deleting days the reserve does not need.
            const std::optional<qint64> measured =
                seams_.freeBytes ? seams_.freeBytes(dataFolder) : std::nullopt;
            // With 900 MB free before, 300 MB given back and 950 MB measured, the sweep goes on
            // with 1200 MB. Without a measurement the estimate stands alone.
            freeBytes = std::max(*freeBytes + freed, measured.value_or(0));
        }
        if (!error.isEmpty())
            fail(error);
        if (!whole)
            continue;
        failed_.erase(day);
    }

    const bool under = freeBytes && *freeBytes < policy_.reserveBytes;
    // Given once while sweeps keep ending under the reserve; one that ends above it, or without a
    // figure, arms the warning again.
    if (under && !warnedUnderReserve_ && !stopping_) {
        QString line = QStringLiteral("Storage Warning: free space ") + megabytes(*freeBytes) +
                       QStringLiteral(" under the reserve ") + megabytes(policy_.reserveBytes);
        if (waiting > 0)
            line += waiting == 1 ? QStringLiteral("; 1 day waits for the archive")
                                 : QStringLiteral("; %1 days wait for the archive").arg(waiting);
        else
            line += QStringLiteral("; no older day can be expired");
        report(said(ReserveEvent::Kind::Warning, line));
    }
    warnedUnderReserve_ = under;
#else
    Q_UNUSED(dataFolder);
    Q_UNUSED(today);
    Q_UNUSED(now);
    Q_UNUSED(freeBytes);
#endif
}
