#pragma once
// The station's picture work: decoding JPEG files (whole or scaled down for
// thumbnails), the mirror, the date stamp and saving edit copies in the two
// JPEG variants. Pictures are QImage::Format_RGB32, which TurboJPEG fills and
// reads directly as BGRX, so QPainter works on the decoded buffer itself.
// Nothing here throws or shows anything; every failure is a false or an
// empty optional.

#include "settings/module_values.h"
#include "station/trusted_write.h"

#include <QByteArray>
#include <QImage>
#include <QString>
#include <memory>
#include <optional>
#include <vector>

namespace imaging {

// Far beyond any sky camera; a header declaring more is refused unread.
constexpr qint64 kMaxPixels = 100'000'000;

// A picture is a JPEG that starts with SOI and decodes without error or
// warning of any kind (corrupt data, a bad Huffman code, extraneous bytes,
// a premature end all fail it); bytes after EOI do not matter. CMYK pictures are converted.
struct Decoded {
    QImage image;  // Format_RGB32
    QString error; // why it is no picture: "not a JPEG", "too large (WxH)", "broken JPEG: ..."
    bool ok() const { return error.isEmpty(); }
};
// minWidth > 0: the smallest scaled decode still at least that wide.
// A whole camera-sized picture is decoded in bands of rows on several
// threads (bands > 0: that many), to the same pixels as in one piece.
Decoded decodePicture(const QByteArray &jpeg, int minWidth = 0, int bands = 0);

// The large buffers of a shot's picture work, made ready before the shot
// needs them: the decoded picture's (a mapping of its own, in huge pages
// where the kernel allows them) and the edit copy encoder's, each page
// written once so that the kernel has mapped and zeroed it already. A shot
// prepares them in a pause it makes anyway, for a picture like the last one,
// and gives back after it what it did not take: between shots nothing is
// held but the sizes. A picture of another size or a larger edit copy just
// gets new buffers; the bytes never depend on what was prepared.
class ShotBuffers {
public:
    ShotBuffers();
    ~ShotBuffers();
    ShotBuffers(const ShotBuffers &) = delete;
    ShotBuffers &operator=(const ShotBuffers &) = delete;

    // Buffers for a picture of the last one's size and its edit copy.
    void prepare();
    // The same in two steps: the decoded picture's before the fetch, the
    // encoder's once the fetched bytes are filed and given back, so that the
    // two never add to the body.
    void preparePicture();
    void prepareOutput();
    // Gives back what is prepared and was not taken; the sizes stay known.
    void release();
    // Anything prepared and not taken.
    bool holds() const;

    struct State; // what decodePicture and mirrorStampEncode take and note
    State &state() { return *state_; }

private:
    std::unique_ptr<State> state_;
};

// The whole picture, into the prepared buffer when it has the size.
Decoded decodePicture(const QByteArray &jpeg, ShotBuffers &buffers);

// Whole picture. Empty for a missing, unreadable or undecodable file.
std::optional<QImage> decodeJpegFile(const QString &path);
std::optional<QImage> decodeJpeg(const QByteArray &jpeg);

// Scaled decode for thumbnails: the smallest of TurboJPEG's scaling factors
// whose result is still at least minWidth wide (or the whole picture).
std::optional<QImage> decodeJpegFileScaled(const QString &path, int minWidth);
std::optional<QImage> decodeJpegScaled(const QByteArray &jpeg, int minWidth);

// Mirror about the vertical axis, in place. False only for a null picture.
bool flipLeftRight(QImage &picture);

// One line of stamp text whose top is at (x, y) in picture pixels: white
// with a dark outline, so it reads on a bright sky and on a night sky.
bool drawText(QImage &picture, const QString &text, int x, int y);

// How an edit copy is encoded: chroma subsampling, JPEG quality, EXIF or not.
struct JpegSaveFormat {
    int subsamp = 0;   // TJSAMP_*
    int quality = 90;  // 1..100
    bool exif = false; // APP1 with capture time and site
    int bands = 0;     // encoded on this many threads; 0: by size and the process policy
};
// From the stored variant code (JpegTyp) and compression factor (Quality).
JpegSaveFormat jpegSaveFormat(JpegType jpegTyp, int compressionFactor);

// What goes into the EXIF segment of variant 98.
struct ExifFields {
    QString dateTime;     // "yyyy:MM:dd HH:mm:ss"; empty: no date entries
    double latitude = 0;  // degrees, north positive
    double longitude = 0; // degrees, east positive
    bool hasPosition = false;
};
// The APP1 payload ("Exif\0\0" + TIFF data) for a picture of the given size.
QByteArray buildExifPayload(const ExifFields &fields, int width, int height);

// Encodes the picture; variant 98 gets its EXIF segment after SOI and the
// JFIF APP0. Empty on an encoder failure.
QByteArray encodeJpeg(const QImage &picture, const JpegSaveFormat &format,
                      const ExifFields &exif = {});

// The edit copy's picture work: mirrors the picture in place, draws the
// stamp's lines on it and encodes it, to the same picture and bytes as
// flipLeftRight, drawText for each line and encodeJpeg one after the other.
// Most rows are mirrored just before the encoder reads them. A line's top
// must lie in the picture's first rows (its y plus 64 bound what it covers).
struct StampLine {
    QString text;
    int x = 0, y = 0;
};
// buffers: the encoder's output is the one prepared there when it is large
// enough.
QByteArray mirrorStampEncode(QImage &picture, const std::vector<StampLine> &stamp,
                             const JpegSaveFormat &format, const ExifFields &exif = {},
                             ShotBuffers *buffers = nullptr);

// Encodes and writes the picture, replacing a file of that name; a failed
// write leaves any earlier file untouched. `durable` waits until the file is
// on disk: for a copy that is about to be the only one of its picture.
trusted_write::Outcome saveJpeg(const QImage &picture, const QString &path,
                                const JpegSaveFormat &format, const ExifFields &exif = {},
                                bool durable = true);

} // namespace imaging
