#pragma once
// Small images of the thumbnails already made. Even a 1/8 scaled decode
// costs about half a full one, so a thumbnail whose file is unchanged (same
// path, size and modification time) keeps its small image, and the picture
// just shown hands its own small image in. The file is still looked at on
// every draw, so a file that has gone or changed is noticed.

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
    // Nothing when there is no file at the path.
    static std::optional<FileStamp> stampOf(const QString &path);

    // The small image kept for the file at `path` if the file is unchanged
    // and the image was made at least minWidth wide; null otherwise.
    QImage kept(const QString &path, const FileStamp &stamp, int minWidth) const;
    // Keeps the small image just decoded from the file at `path`.
    void keepDecoded(const QString &path, const FileStamp &stamp, const QImage &image,
                     int minWidth);

    // Keeps a small copy of a picture that has just been decoded in full and
    // written to (or read from) `path`.
    void remember(const QString &path, const QImage &picture, int minWidth);

    // Forgets every image whose path is not among `paths`.
    void keepOnly(const QStringList &paths);

    int decodes() const { return decodes_; } // scaled decodes so far
    int size() const { return static_cast<int>(entries_.size()); }

private:
    struct Entry {
        QString path;
        FileStamp stamp;
        QImage image;
        int madeFor = 0; // the minWidth it was made for
    };
    Entry *find(const QString &path);
    const Entry *find(const QString &path) const;
    void put(const QString &path, const FileStamp &stamp, QImage image, int madeFor);

    std::vector<Entry> entries_;
    int decodes_ = 0;
};
