#pragma once
// Small copies of filed pictures for the page's grids, made on the first
// request and kept in a folder of the station's state (never in the data
// folder, which holds only what the station records). A kept copy is used
// while it is newer than its picture; an edit copy that replaces the raw
// copy makes it anew.

#include <QImage>
#include <QString>
#include <optional>

class ThumbnailStore {
public:
    static constexpr int kWidth = 160;
    // Days whose small copies are kept; an older day's are made again when asked for.
    static constexpr int kKeptDays = 62;

    explicit ThumbnailStore(QString folder) : folder_(std::move(folder)) {}

    // The kept small JPEG of the picture at `picture` named `name`
    // (yyyymmdd_hhmmss_ff.jpg), made from `small` when given, else decoded
    // scaled. None when the picture does not decode or the copy cannot be
    // written (`error` says why).
    std::optional<QString> thumbnailOf(const QString &picture, const QString &name,
                                       const QImage &small, QString *error = nullptr);

private:
    void forgetOldDays(const QString &made);
    QString folder_;
};
