#pragma once
// Small images of the thumbnails already made. Even a 1/8 scaled decode
// costs about half a full one, so a thumbnail whose file is unchanged (same
// path, size and modification time) keeps its small image, and the picture
// just shown hands its own small image in. Whether a file has gone or
// changed is known on every draw: the kernel reports every change in the
// folders of the kept images (inotify), and a file it has reported on, or
// one in a folder it cannot watch (a network or FUSE file system, whose
// other clients it does not hear of), is looked at with stat().

#include <QByteArray>
#include <QImage>
#include <QString>
#include <QStringList>
#include <optional>
#include <vector>

class ThumbnailCache {
public:
    struct FileStamp {
        qint64 size = 0;
        qint64 modifiedMs = 0;
        bool operator==(const FileStamp &) const = default;
    };
    ThumbnailCache() = default;
    ThumbnailCache(const ThumbnailCache &) = delete;
    ThumbnailCache &operator=(const ThumbnailCache &) = delete;
    ThumbnailCache(ThumbnailCache &&other) noexcept;
    ThumbnailCache &operator=(ThumbnailCache &&other) noexcept;
    ~ThumbnailCache();

    // Nothing when there is no file at the path.
    static std::optional<FileStamp> stampOf(const QString &path);

    // Takes in what the kernel has reported since the last look, and checks
    // that each watched folder's path still leads to the folder watched (a
    // folder above it may have been renamed). Call before a draw's stampNow.
    void catchUp();
    // The file's stamp as it is now: the kept image's while nothing has been
    // reported about its file, otherwise stat()'s.
    std::optional<FileStamp> stampNow(const QString &path);

    // The small image kept for the file at `path` if the file is unchanged
    // and the image was made at least minWidth wide; null otherwise.
    QImage kept(const QString &path, const FileStamp &stamp, int minWidth) const;
    // Keeps the small image just decoded from the file at `path`.
    void keepDecoded(const QString &path, const FileStamp &stamp, const QImage &image,
                     int minWidth);

    // Keeps a small copy of a picture that has just been decoded in full and
    // written to (or read from) `path`.
    void remember(const QString &path, const QImage &picture, int minWidth);

    // Forgets every image whose path is not among `paths` (the memory of one
    // is kept for the next small image).
    void keepOnly(const QStringList &paths);
    void keepOnly(const QString *first, const QString *last);

    int decodes() const { return decodes_; } // scaled decodes so far
    int size() const { return static_cast<int>(entries_.size()); }

private:
    struct Entry {
        QString path;
        FileStamp stamp;
        QImage image;
        int madeFor = 0;    // the minWidth it was made for
        QByteArray name;    // the file's name in its folder, as the kernel gives it
        QString folder;     // its folder's path
        bool known = false; // stamp is the file's as it is now: watched, nothing reported since
    };
    struct Folder {
        QString path;
        QByteArray native; // the path as the kernel takes it
        int watch = -1;         // inotify watch, -1: not watched (stat() every time)
        bool watchable = false; // on a file system whose every change is reported
        bool checked = false;   // its watch added again since the last draw
    };
    Entry *find(const QString &path);
    const Entry *find(const QString &path) const;
    Entry &put(const QString &path, const FileStamp &stamp, QImage image, int madeFor);
    // The folder of `path`, watched from now on where it can be; checks the
    // watch when `check` or when it is new.
    Folder *watchFolderOf(const QString &path, bool check);
    void watch(Folder &f); // (re)adds its watch
    void readReports();
    void forgetFolder(const QString &folder); // its entries' stamps are no longer known
    void close();

    int notify_ = -1; // the inotify descriptor; -2 once it could not be made
    QImage spare_;    // a small image forgotten, whose memory the next one takes
    std::vector<Folder> folders_;

    std::vector<Entry> entries_;
    int decodes_ = 0;
};
