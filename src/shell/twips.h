#pragma once
// Window sizes are kept in twips (1/1440 inch), as the station's layout is
// defined; on screen 15 twips make a pixel at 96 dpi.

#include <QWidget>
#include <cmath>

inline int twipsToPx(double twips, double logicalDpi)
{
    return static_cast<int>(std::lround(twips * logicalDpi / 1440.0));
}
inline double pxToTwips(int px, double logicalDpi)
{
    return px * 1440.0 / logicalDpi;
}

inline int twipsToPx(double twips, const QWidget *w)
{
    return twipsToPx(twips, w->logicalDpiX());
}
inline double pxToTwips(int px, const QWidget *w)
{
    return pxToTwips(px, w->logicalDpiX());
}
