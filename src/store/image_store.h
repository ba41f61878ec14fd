#pragma once
// The image store on disk: under the data folder one folder per day
// (yyyymmdd) for the raw copies and Edit/yyyymmdd for the mirrored and
// stamped edit copies. Pictures are named yyyymmdd_hhmmss_ff.jpg (22
// characters); date and time are read from those fixed positions.

#include "station/image_store_state.h"

#include <QDate>
#include <QDateTime>
#include <QImage>
#include <QString>
#include <optional>
#include <vector>

namespace imaging {
class ShotBuffers;
}

struct ModuleValues;

namespace image_store {

constexpr int kPictureNameLength = 22;

QChar separator();

// folder + name, with a separator only when folder does not already end in
// one (a drive root such as "D:\" or "/" does).
QString joinPath(const QString &folder, const QString &name);

// The live picture file: full.jpg in the program's folder.
QString livePicturePath(const QString &programFolder);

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

// A folder that could not be made, and the system's reason.
struct FolderFailure {
    QString folder;
    QString error;
};
struct PreparedFolders {
    bool dataFolderMissing = false; // nothing was created
    std::vector<FolderFailure> failures;
    bool dayFolderReady = false;
    bool ok() const { return !dataFolderMissing && failures.empty(); }
    explicit operator bool() const { return ok(); }
};

// Creates, each only if missing, on its own and one level at a time, the
// edit folder, the day folder and the edit day folder for `date`, then sets
// the state's day folder (with a trailing separator) and edit day folder.
// The data folder itself is never created. A failed edit folder does not
// keep the day folder from being made; the paths are set all the same.
PreparedFolders prepareDayFolders(const QString &dataFolder, const QDate &date,
                                  ImageStoreState &state);

// The capture name for `when` with frame number `frame` (0..99) in place of "00".
QString captureName(const QDateTime &when, int frame);

// A capture name read back: nothing unless it is exactly
// yyyymmdd_hhmmss_ff.jpg with a real date and time.
struct CaptureName {
    QDateTime when;
    int frame = 0;
};
std::optional<CaptureName> parseCaptureName(const QString &name);

struct Filing {
    QString path;  // the filed picture; empty on failure
    QString error; // why it could not be filed
    int frame = 0; // >0: the capture name was taken and the next free one used
    bool ok() const { return error.isEmpty(); }
};

// Files a capture's bytes in the day folder under the capture name for
// `when`. A picture already filed under that name (in the day folder or as an
// edit copy) is never replaced: the next free frame number is used instead
// (yyyymmdd_hhmm00_01.jpg, ...). The write is checked to the last byte.
Filing fileCapture(const QByteArray &jpeg, const QDateTime &when, const ImageStoreState &state);

// What filing a picture kept: its raw copy, its edit copy or both, and why
// an edit copy that was wanted is missing. The ledger names copy(); the
// display shows current().
struct Kept {
    QString raw;         // where the picture was filed as its raw copy
    bool rawKept = true; // false: deleted once its edit copy was written
    QString edit;        // the edit copy; empty when none was written
    // An edit copy was wanted and is missing: why (empty when the step had
    // no reason to give) and the file it concerns, the edit copy when its
    // write failed, else the raw copy.
    bool editFailed = false;
    QString why;
    QString failedAt;

    // The copy that is left: the raw copy while it is there.
    const QString &copy() const { return rawKept ? raw : edit; }
    // The picture shown: the edit copy once written.
    const QString &current() const { return editFailed ? failedAt : edit.isEmpty() ? raw : edit; }
    // The edit copy was written, or none was wanted.
    explicit operator bool() const { return !editFailed; }
};

// The edit step on a picture just loaded from state.currentPicturePath:
// with LrFlg, mirror it, stamp date and time with DateFlg, and save it as
// the edit copy, which becomes the current picture; without RawFlg the raw
// copy is then deleted. The raw copy is only deleted once an edit copy has
// been written, so the station never deletes the only copy of a picture.
Kept runEditStep(QImage &picture, const ModuleValues &values, ImageStoreState &state);

// runEditStep in two halves. The first mirrors and stamps the picture and
// encodes the edit copy in memory; it touches nothing but its arguments, so
// it may run on a worker while the shot's pause runs. The second writes it
// and, without RawFlg, deletes the raw copy at `rawPath`.
struct EditCopy {
    enum class Step { NotWanted, Ready, Failed };
    Step step = Step::NotWanted; // NotWanted: LrFlg is off
    QString path;                // where the edit copy goes
    QByteArray jpeg;
    QString error; // with Failed: why, where there is a reason to give
};
// buffers: the shot's, whose prepared encoder output is used when it fits.
EditCopy makeEditCopy(QImage &picture, const ModuleValues &values, const QString &rawPath,
                      const QString &editDayFolder, imaging::ShotBuffers *buffers = nullptr);
Kept fileEditCopy(const EditCopy &copy, const ModuleValues &values, const QString &rawPath);

} // namespace image_store
