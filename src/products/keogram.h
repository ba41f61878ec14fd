#pragma once
// The day's keogram: one column per due minute, the sky along the meridian
// (north at the top) from each filed picture, so the day reads left to right
// as one picture. The time axis is one pixel per minute of the window from
// its first due minute, so a shot fills its minute up to the next due one: 1
// pixel at a one-minute interval, 10 at ten. A due minute without a picture
// is hatched dark magenta, a colour no sky has; one not yet reached stays
// black. Around the sky: the date and a key above, north, the zenith and
// south on the left, the time axis below, in letters that stay readable
// when the picture is shrunk to a phone's width. On the right a narrow bar
// shows which rows the cloud cover counts, with the horizon limit marked;
// sky that the obstruction mask takes out is dimmed in each column.

#include "products/sky_disc.h"

class QPainter;

#include <QDate>
#include <QImage>
#include <QRect>
#include <QRgb>
#include <QTime>
#include <bitset>
#include <vector>

struct RecordingState;

// Which minutes a day's keogram shows and where.
struct KeogramLayout {
    int start = 0;    // first minute of the window
    int end = 0;      // the end minute, never shot
    int interval = 1; // minutes
    static KeogramLayout of(const RecordingState &rec);
    bool isDue(int minute) const;
    int firstDue() const;    // end when none is due
    int width() const;       // 0: nothing is due
    int x(int minute) const; // of a due minute
    int span(int minute) const;
    bool operator==(const KeogramLayout &) const = default;
};

// `height` values along the line through the disc's centre toward north
// (the vertical column when north is up), north first; each is the mean of
// the picture along its stretch of the line. Outside the picture: black.
std::vector<QRgb> meridianColumn(const QImage &picture, const SkyDisc &disc, double northAngle,
                                 int height);

// The rows of such a column that the obstruction mask (the picture's size,
// black: not sky) takes out of the sky; none without a mask.
std::bitset<360> meridianMasked(const QImage &mask, const SkyDisc &disc, double northAngle);

class Keogram {
public:
    static constexpr int kSkyHeight = 360;
    // A minute without a picture: dark magenta, hatched darker.
    static constexpr QRgb kGap = 0xff8b008b;
    static constexpr QRgb kGapHatch = 0xff3c003c;

    void setLayout(const KeogramLayout &layout);
    // The day in the title; drawn anew when it changes.
    void setDay(const QDate &day);
    // The lowest elevation the cover counts, marked beside the sky.
    void setHorizon(double degrees);
    // The rows the obstruction mask takes out: dimmed in the columns set
    // from now on, and dark in the bar beside the sky.
    void setMasked(const std::bitset<360> &rows);
    const std::bitset<360> &masked() const { return masked_; }
    // Where the sky lies in the picture: one pixel per minute from its left.
    QRect sky() const { return sky_; }
    // The same for a layout, before any picture is made.
    static QRect skyFor(const KeogramLayout &layout);
    const KeogramLayout &layout() const { return layout_; }
    void setColumn(int minute, std::vector<QRgb> column);
    // A due minute that got no picture; a picture already there stays.
    void setGap(int minute);
    bool hasColumn(int minute) const { return inDay(minute) && columns_.test(size_t(minute)); }
    // Takes the columns of `minutes` from an earlier keogram file of the same
    // layout (after a restart); false when its size does not fit.
    bool adopt(const QImage &earlier, const std::vector<int> &minutes);

    // The whole picture, sky and axis; null while nothing is due.
    const QImage &image() const { return image_; }

private:
    static bool inDay(int minute) { return minute >= 0 && minute < kMinutesADay; }
    void render(const KeogramLayout &before, const QImage &was);
    void paint(int minute, const QRgb *column);

    static constexpr int kMinutesADay = 24 * 60;
    void drawFrame();
    void drawCounted(QPainter &painter, int letters);

    KeogramLayout layout_;
    QDate day_;
    double horizon_ = 0;
    std::bitset<360> masked_;
    QRect sky_;
    // A station runs for months: the columns live only in the image, so a
    // day's keogram takes no more memory at its end than at its start.
    std::bitset<kMinutesADay> columns_, gaps_;
    QImage image_;
};
