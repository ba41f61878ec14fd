#pragma once
// The time axis of the keogram and the cloud plot.

#include <QColor>
#include <QRect>

class QPainter;

// Ticks down from the top of `band` at every whole hour, labelled with the
// hour ("9", "10", ...; fewer labels where they would crowd), on an axis
// where minute m of the day lies at x = band.left() + (m - firstMinute) *
// pixelsPerMinute, up to lastMinute. A window under two hours also gets a
// tick every five minutes and a label ("9:15") every quarter of an hour, so
// that one without a whole hour in it still reads. Labels are `pixelSize`
// high.
void drawHourAxis(QPainter &painter, const QRect &band, int firstMinute, int lastMinute,
                  double pixelsPerMinute, const QColor &ink, int pixelSize = 11);
