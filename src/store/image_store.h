#pragma once
// The image store on disk: under the data folder one folder per day
// (yyyymmdd) for the raw copies and Edit/yyyymmdd for the mirrored and
// stamped edit copies. Pictures are named yyyymmdd_hhmmss_ff.jpg (22
// characters); date and time are read from those fixed positions.

#include "store/image_store_state.h"

#include <QDate>
#include <QDateTime>
#include <QImage>
#include <QString>
#include <optional>

struct ModuleValues;

namespace image_store {

constexpr int kPictureNameLength = 22;

QChar separator();

// folder + name, with a separator only when folder does not already end in
// one (a drive root such as "D:\" or "/" does).
QString joinPath(const QString &folder, const QString &name);

// The live capture's name: "yyyyMMdd_HHmm" + "00_00.jpg".
QString captureName(const QDateTime &when);

// The part of a path after its last separator; the whole path without one.
QString fileName(const QString &path);

// The last 22 characters of a path; empty when its file name is shorter.
QString pictureName(const QString &path);

// "yyyy/mm/dd" and "hh:mm" from a picture name; empty for a short name.
QString stampDate(const QString &name);
QString stampTime(const QString &name);

// editDayFolder + separator + the picture's name: where its edit copy goes.
QString editCopyPath(const QString &editDayFolder, const QString &rawPath);

// Creates, each only if missing and one level at a time, the edit folder,
// the day folder and the edit day folder for `date`, then sets the state's
// day folder (with a trailing separator) and edit day folder. The data folder
// itself is never created. False when any of the three is not a folder
// afterwards; the paths are set all the same.
bool prepareDayFolders(const QString &dataFolder, const QDate &date, ImageStoreState &state);

// Copies the live picture into the day folder under the capture name for
// `when`, replacing a file of that name. The copy goes through a temporary
// file in the same folder, so a failed copy leaves no partial picture and
// keeps an earlier one. The new path, or nothing on failure.
std::optional<QString> fileLiveCapture(const QString &livePath, const QDateTime &when,
                                       const ImageStoreState &state);

// The edit step on a picture just loaded from state.currentPicturePath:
// with LrFlg, mirror it, stamp date and time with DateFlg, and save it as
// the edit copy, which becomes the current picture; without RawFlg the raw
// copy is then deleted. The raw copy is only deleted once an edit copy has
// been written, so the station never deletes the only copy of a picture.
// False when the edit copy cannot be made; the raw copy then stays.
bool runEditStep(QImage &picture, const ModuleValues &values, ImageStoreState &state);

} // namespace image_store
