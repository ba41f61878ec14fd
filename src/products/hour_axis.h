#pragma once
// The time axis of the keogram and the cloud plot, and the letters of both.

#include <QColor>
#include <QFont>
#include <QRect>

class QPainter;

// The sans-serif letters the product pictures are written in, `pixelSize` high.
QFont productLetters(int pixelSize);

// Ticks down from the top of `band` at every whole hour, labelled with the
// hour ("9", "10", ...) every hour, or every 2, 3, 4, 6 or 12 hours where
// they would crowd, on an axis where minute m of the day lies at x =
// band.left() + (m - firstMinute) * pixelsPerMinute, up to lastMinute. A
// window under two hours instead gets a tick every five minutes, longer at
// the quarters, labelled ("9:15") every quarter, half or whole hour as they
// fit; one too narrow for that still has one label. Labels are `pixelSize`
// high.
void drawHourAxis(QPainter &painter, const QRect &band, int firstMinute, int lastMinute,
                  double pixelsPerMinute, const QColor &ink, int pixelSize = 11);
