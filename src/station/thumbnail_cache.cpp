#include "station/thumbnail_cache.h"

#include "station/block_means.h"

#include <QFile>

#include <sys/stat.h>
#include <unistd.h>
#ifdef __linux__
#include <sys/inotify.h>
#include <sys/statfs.h>
#endif

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>
#include <vector>

std::optional<ThumbnailCache::FileStamp> ThumbnailCache::stampOf(const QString &path)
{
    if (path.isEmpty())
        return std::nullopt;
    // stat() itself: a file's time as a local QDateTime would read the zone
    // file for every file looked at.
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0 || !S_ISREG(st.st_mode))
        return std::nullopt;
    return FileStamp{qint64(st.st_size),
                     qint64(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1000000};
}

namespace {

#ifdef __linux__
constexpr quint32 kReported = IN_MODIFY | IN_ATTRIB | IN_CLOSE_WRITE | IN_MOVED_FROM | IN_MOVED_TO |
                              IN_CREATE | IN_DELETE | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;

// File systems whose every change goes through this kernel, so inotify
// hears of it. Not network or FUSE ones, nor overlays, whose lower layers
// change unseen.
bool changesAreReported(const QByteArray &folder)
{
    struct statfs fs {};
    if (::statfs(folder.constData(), &fs) != 0)
        return false;
    switch (static_cast<unsigned long>(fs.f_type)) {
    case 0xEF53:     // ext2, ext3, ext4
    case 0x58465342: // xfs
    case 0x9123683E: // btrfs
    case 0x01021994: // tmpfs
    case 0xF2F52010: // f2fs
    case 0x4d44:     // vfat
    case 0x2011BAB0: // exfat
    case 0x5346544e: // ntfs
    case 0x7366746e: // ntfs3
        return true;
    default:
        return false;
    }
}
#endif

// Capture paths are all of one length and differ near their end (the
// minute and second in the name), so the comparison starts there.
bool samePath(QStringView a, QStringView b)
{
    const qsizetype n = a.size();
    if (n != b.size())
        return false;
    if (a.constData() == b.constData())
        return true;
    const qsizetype tail = std::min<qsizetype>(n, 16);
    return std::memcmp(a.constData() + (n - tail), b.constData() + (n - tail),
                       size_t(tail) * sizeof(QChar)) == 0 &&
           std::memcmp(a.constData(), b.constData(), size_t(n - tail) * sizeof(QChar)) == 0;
}

QStringView folderOf(const QString &path)
{
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    return slash < 0 ? QStringView() : QStringView(path).left(slash);
}

} // namespace

ThumbnailCache::ThumbnailCache(ThumbnailCache &&other) noexcept
    : notify_(other.notify_), spare_(std::move(other.spare_)), folders_(std::move(other.folders_)),
      entries_(std::move(other.entries_)), decodes_(other.decodes_)
{
    other.notify_ = -1;
    other.folders_.clear();
}

ThumbnailCache &ThumbnailCache::operator=(ThumbnailCache &&other) noexcept
{
    if (this != &other) {
        close();
        entries_ = std::move(other.entries_);
        decodes_ = other.decodes_;
        notify_ = std::exchange(other.notify_, -1);
        spare_ = std::move(other.spare_);
        folders_ = std::move(other.folders_);
        other.folders_.clear();
    }
    return *this;
}

ThumbnailCache::~ThumbnailCache()
{
    close();
}

void ThumbnailCache::close()
{
    if (notify_ >= 0)
        ::close(notify_);
    notify_ = -1;
    folders_.clear();
}

ThumbnailCache::Folder *ThumbnailCache::watchFolderOf(const QString &path, bool check)
{
    const QStringView folder = folderOf(path);
    auto it = std::find_if(folders_.begin(), folders_.end(),
                           [&](const Folder &f) { return samePath(f.path, folder); });
    if (it != folders_.end()) {
        if (check)
            watch(*it);
        return &*it;
    }
    folders_.push_back({folder.toString(), QFile::encodeName(folder.toString())});
    Folder &added = folders_.back();
#ifdef __linux__
    if (notify_ == -1)
        notify_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (notify_ < 0)
        notify_ = -2; // no watching in this process: stat() every time
    else if ((added.watchable = changesAreReported(added.native)))
        watch(added);
#endif
    return &added;
}

void ThumbnailCache::watch(Folder &f)
{
#ifdef __linux__
    if (notify_ < 0 || !f.watchable)
        return;
    // Adding the watch again gives the same number while the path leads to
    // the same folder, and a new one when it leads elsewhere now.
    const int watch =
        ::inotify_add_watch(notify_, f.native.constData(), kReported);
    if (watch != f.watch) {
        if (f.watch >= 0)
            ::inotify_rm_watch(notify_, f.watch);
        forgetFolder(f.path);
    }
    f.watch = watch < 0 ? -1 : watch;
    f.checked = true;
#else
    (void)f;
#endif
}

void ThumbnailCache::forgetFolder(const QString &folder)
{
    for (Entry &e : entries_)
        if (e.folder == folder)
            e.known = false;
}

void ThumbnailCache::readReports()
{
#ifdef __linux__
    if (notify_ < 0)
        return;
    alignas(inotify_event) char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(notify_, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno == EAGAIN)
            return;
        if (n <= 0) { // the descriptor failed: nothing is known any more
            ::close(notify_);
            notify_ = -2;
            for (Entry &e : entries_)
                e.known = false;
            for (Folder &f : folders_)
                f.watch = -1;
            return;
        }
        for (const char *p = buffer; p < buffer + n;) {
            const auto *event = reinterpret_cast<const inotify_event *>(p);
            p += sizeof(inotify_event) + event->len;
            if (event->mask & IN_Q_OVERFLOW) {
                for (Entry &e : entries_)
                    e.known = false;
                continue;
            }
            const QByteArrayView name(event->name,
                                      event->len ? qsizetype(std::strlen(event->name)) : 0);
            // Two paths may lead to one folder, and so to one watch.
            for (Folder &f : folders_) {
                if (f.watch != event->wd)
                    continue;
                if (event->mask & (IN_IGNORED | IN_DELETE_SELF | IN_MOVE_SELF | IN_UNMOUNT)) {
                    forgetFolder(f.path);
                    if (event->mask & IN_IGNORED)
                        f.watch = -1;
                    continue;
                }
                for (Entry &e : entries_)
                    if (e.known && e.name == name && e.folder == f.path)
                        e.known = false;
            }
        }
    }
#endif
}

void ThumbnailCache::catchUp()
{
    readReports();
    for (Folder &f : folders_) {
        if (!f.checked)
            watch(f);
        f.checked = false;
    }
}

std::optional<ThumbnailCache::FileStamp> ThumbnailCache::stampNow(const QString &path)
{
    Entry *e = find(path);
    if (e && e->known)
        return e->stamp;
    // The watch comes before the look, so whatever happens after the look
    // is reported.
    const Folder *folder = watchFolderOf(path, false);
    const std::optional<FileStamp> stamp = stampOf(path);
    if (e && stamp && *stamp == e->stamp)
        e->known = folder->watch >= 0;
    return stamp;
}

ThumbnailCache::Entry *ThumbnailCache::find(const QString &path)
{
    auto it = std::find_if(entries_.begin(), entries_.end(),
                           [&](const Entry &e) { return samePath(e.path, path); });
    return it == entries_.end() ? nullptr : &*it;
}

ThumbnailCache::Entry &ThumbnailCache::put(const QString &path, const FileStamp &stamp,
                                           QImage image, int madeFor)
{
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    Entry entry{path,
                stamp,
                std::move(image),
                madeFor,
                QFile::encodeName(path.mid(slash + 1)),
                slash < 0 ? QString() : path.left(slash),
                false};
    if (Entry *e = find(path)) {
        *e = std::move(entry);
        return *e;
    }
    entries_.push_back(std::move(entry));
    return entries_.back();
}

const ThumbnailCache::Entry *ThumbnailCache::find(const QString &path) const
{
    auto it = std::find_if(entries_.begin(), entries_.end(),
                           [&](const Entry &e) { return samePath(e.path, path); });
    return it == entries_.end() ? nullptr : &*it;
}

QImage ThumbnailCache::kept(const QString &path, const FileStamp &stamp, int minWidth) const
{
    // An image made for 320 serves a request for 200 but not for 400, whatever its real width.
    if (const Entry *e = find(path); e && e->stamp == stamp && e->madeFor >= minWidth)
        return e->image;
    return {};
}

void ThumbnailCache::keepDecoded(const QString &path, const FileStamp &stamp, const QImage &image,
                                 int minWidth)
{
    // A failed decode counts too, but leaves any earlier entry in place.
    ++decodes_;
    if (!image.isNull())
        put(path, stamp, image, minWidth);
}

namespace {

// sum[i] = the i-th bytes of the rows first + D added up: one expression,
// which the compiler turns into vector adds.
template <int... D>
void addRows(const QImage &src, int first, quint16 *sum, size_t n, std::integer_sequence<int, D...>)
{
    const uchar *const rows[] = {src.constScanLine(first + D)...};
    for (size_t i = 0; i < n; ++i)
        sum[i] = quint16((rows[D][i] + ...));
}

// One block's rounded mean, byte by byte.
template <int F> quint32 blockMean(const uchar *const *rows, int x)
{
    quint32 sums[4] = {};
    for (int k = 0; k < F; ++k)
        for (int i = 0; i < 4 * F; ++i)
            sums[i % 4] += rows[k][size_t(x) * F * 4 + size_t(i)];
    uchar mean[4];
    for (int c = 0; c < 4; ++c)
        mean[c] = uchar((sums[c] + F * F / 2) / (F * F));
    quint32 pixel;
    std::memcpy(&pixel, mean, sizeof pixel);
    return pixel | 0xff000000u;
}

// The mean of each F x F block, rounded: one read of the picture, the
// cheapest filter that does not alias. A byte of the result is the mean of
// the same byte of the block's pixels, in any byte order; the unused byte
// of RGB32 is 0xff.
template <int F> QImage boxShrink(const QImage &src, QImage &spare)
{
    static_assert(F * F * 255 <= 0xffff);
    constexpr int area = F * F;
    const int w = src.width() / F, h = src.height() / F;
    // A small image no longer kept takes the new one, unless something still
    // holds it (writing would copy it first).
    QImage out =
        spare.size() == QSize(w, h) && spare.format() == QImage::Format_RGB32 && spare.isDetached()
            ? std::move(spare)
            : QImage(w, h, QImage::Format_RGB32);
    spare = QImage();
    if (out.isNull())
        return out;
#ifdef __SSE2__
    if constexpr (F % 4 == 0) {
        // The rows by their pitch: a call to the image per row costs more
        // than the arithmetic.
        const uchar *const bits = src.constBits();
        const size_t pitch = size_t(src.bytesPerLine()), outPitch = size_t(out.bytesPerLine());
        uchar *const outBits = out.bits();
        const uchar *rows[F];
        for (int y = 0; y < h; ++y) {
            for (int k = 0; k < F; ++k)
                rows[k] = bits + (size_t(y) * F + size_t(k)) * pitch;
            auto *line = reinterpret_cast<quint32 *>(outBits + size_t(y) * outPitch);
            for (int x = blockRowMeans<F>(rows, line, w); x < w; ++x)
                line[x] = blockMean<F>(rows, x);
        }
        return out;
    }
#endif
    // The bytes of a block row's F rows are added up into 16-bit sums; then
    // a block's F pixels of four sums each are added as 64-bit words: no sum
    // passes F * F * 255, so no carry crosses into the next.
    const size_t n = size_t(w) * F * 4;
    std::vector<quint16> sums(n);
    for (int y = 0; y < h; ++y) {
        addRows(src, y * F, sums.data(), n, std::make_integer_sequence<int, F>());
        auto *line = reinterpret_cast<quint32 *>(out.scanLine(y));
        const quint16 *block = sums.data();
        for (int x = 0; x < w; ++x, block += 4 * F) {
            quint64 total = 0;
            for (int dx = 0; dx < F; ++dx) {
                quint64 four;
                std::memcpy(&four, block + 4 * dx, sizeof four);
                total += four;
            }
            quint16 lanes[4];
            std::memcpy(lanes, &total, sizeof lanes);
            uchar mean[4];
            for (int c = 0; c < 4; ++c)
                mean[c] = uchar((lanes[c] + area / 2) / area);
            quint32 pixel;
            std::memcpy(&pixel, mean, sizeof pixel);
            line[x] = pixel | 0xff000000u;
        }
    }
    return out;
}

// Shrunk by the largest of 2, 4 and 8 that keeps it at least minWidth
// wide, as the scaled decodes of the other thumbnails are.
QImage shrinkTo(const QImage &picture, int minWidth, QImage &spare)
{
    const QImage src =
        picture.format() == QImage::Format_RGB32 || picture.format() == QImage::Format_ARGB32
            ? picture
            : picture.convertToFormat(QImage::Format_RGB32);
    const int room = src.width() / minWidth;
    if (room >= 8)
        return boxShrink<8>(src, spare);
    if (room >= 4)
        return boxShrink<4>(src, spare);
    return boxShrink<2>(src, spare);
}

} // namespace

void ThumbnailCache::remember(const QString &path, const QImage &picture, int minWidth)
{
    // The folder's watch checked, and what it reported so far taken in,
    // before the file is looked at: what happens to it after is reported.
    const Folder *folder = watchFolderOf(path, true);
    readReports();
    const std::optional<FileStamp> stamp = stampOf(path);
    if (!stamp || picture.isNull())
        return;
    const bool shrink = minWidth > 0 && picture.width() > 2 * minWidth;
    QImage small = shrink ? shrinkTo(picture, minWidth, spare_) : picture;
    put(path, *stamp, std::move(small), minWidth).known = folder->watch >= 0;
}

void ThumbnailCache::keepOnly(const QStringList &paths)
{
    keepOnly(paths.constData(), paths.constData() + paths.size());
}

void ThumbnailCache::keepOnly(const QString *first, const QString *last)
{
    std::erase_if(entries_, [&](Entry &e) {
        if (std::any_of(first, last, [&](const QString &p) { return samePath(p, e.path); }))
            return false;
        // The next shot's small image goes into its memory: no new heap
        // block to fault in, none given back.
        if (spare_.isNull())
            spare_ = std::move(e.image);
        return true;
    });
    std::erase_if(folders_, [&](const Folder &f) {
        const bool used = std::any_of(entries_.begin(), entries_.end(),
                                      [&](const Entry &e) { return samePath(e.folder, f.path); });
#ifdef __linux__
        if (!used && f.watch >= 0 && notify_ >= 0)
            ::inotify_rm_watch(notify_, f.watch);
#endif
        return !used;
    });
}
