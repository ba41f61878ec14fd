#pragma once
// Which files the station page serves, and from where. Only names the
// station itself makes are served: captures (yyyymmdd_hhmmss_ff.jpg, in the
// day folder of their own date or its edit day folder) and the day's
// products (products/yyyymmdd_keogram.jpg, _cloud.png, _timelapse.mp4). A
// name is checked whole before any path is built from it, and the file's
// canonical path must lie inside the data folder, so neither "..", an
// encoded separator nor a link out of the folder reaches another file.

#include <QDate>
#include <QString>
#include <optional>

namespace web_paths {

// A capture's name: yyyymmdd_hhmmss_ff.jpg with a real date and time.
bool isCaptureName(const QString &name);
// The date a capture's name carries.
QDate captureDate(const QString &name);

// The file behind /pictures/<day>/<name>: the edit copy when there is one
// (what the station shows), else the raw copy. None for a name or day that
// is not a capture's, or a file outside the data folder.
std::optional<QString> picturePath(const QString &dataFolder, const QString &day,
                                   const QString &name);

// The kinds of product, by their name's ending.
struct Product {
    const char *kind;   // "keogram", "cloud", "timelapse"
    const char *suffix; // "_keogram.jpg", ...
    const char *contentType;
};
const Product *productOf(const QString &name);
// The name of a day's product of `kind`.
QString productName(const QDate &day, const Product &product);
const Product *productKinds(int *count);

// The file behind /products/<name>, when it exists inside the data folder.
std::optional<QString> productPath(const QString &dataFolder, const QString &name);

// A request target's path as the page's own links write it: "/" and plain
// segments of letters, digits, "_", "-" and ".", none of them "." or "..",
// and no percent-encoding at all, so nothing is decoded into a separator.
bool isPlainTarget(const QByteArray &target);

// `path` as the canonical path of an existing regular file inside the
// canonical `folder`; none otherwise.
std::optional<QString> insideFolder(const QString &folder, const QString &path);

} // namespace web_paths
