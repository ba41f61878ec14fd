#pragma once
// Hour ticks along the time axis of the keogram and the cloud plot.

#include <QColor>
#include <QRect>

class QPainter;

// Ticks down from the top of `band` at every whole hour, labelled with the
// hour ("9", "10", ...; fewer labels where they would crowd), on an axis
// where minute m of the day lies at x = band.left() + (m - firstMinute) *
// pixelsPerMinute, up to lastMinute.
void drawHourAxis(QPainter &painter, const QRect &band, int firstMinute, int lastMinute,
                  double pixelsPerMinute, const QColor &ink);
