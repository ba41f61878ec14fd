#pragma once
// The round sky of a fisheye picture, and the quarter-size copy of it that
// the per-pixel measures work on. Coordinates are picture pixels with the
// centre of pixel (x, y) at (x + 0.5, y + 0.5).

#include <QImage>
#include <QRect>

struct SkyDisc {
    double cx = 0;
    double cy = 0;
    double radius = 0; // at the horizon
    bool valid() const { return radius > 0; }
};

// The disc as the lit region on the dark frame around it: the first and last
// rows and columns with enough bright pixels, in a quarter-size copy of the
// whole picture. The disc may be cut off at the top and bottom; its width
// still gives the radius. Invalid when no plausible disc is lit (a night sky).
SkyDisc findSkyDisc(const QImage &picture);

// The disc inscribed in the picture: for a picture in which none was found.
SkyDisc inscribedDisc(const QImage &picture);

// A 4 x 4 box filter over `area` of an RGB32 picture (clipped to it): each
// pixel of the result is the mean of one block, so pixel (i, j) stands for
// the block whose top left corner is area.topLeft() + 4 * (i, j).
QImage quarterScale(const QImage &picture, const QRect &area);

// The whole-pixel rectangle around the disc, inside the picture.
QRect discBounds(const SkyDisc &disc, const QImage &picture);
