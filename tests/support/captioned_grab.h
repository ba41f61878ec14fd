#pragma once
// Screenshots of single windows for the operator guide.

#include <QFont>
#include <QImage>
#include <QPainter>
#include <QPixmap>
#include <QWidget>

// The widget with a caption strip on top: Xvfb has no window manager to
// draw the title bar, and the captions are part of what is shown.
inline QImage withCaption(QWidget &w)
{
    const QPixmap body = w.grab();
    const int strip = 26;
    QImage out(body.width(), body.height() + strip, QImage::Format_RGB32);
    out.fill(QColor(0, 84, 166));
    QPainter p(&out);
    p.drawPixmap(0, strip, body);
    p.setPen(Qt::white);
    QFont f = w.font();
    f.setBold(true);
    p.setFont(f);
    p.drawText(QRect(8, 0, out.width() - 16, strip), Qt::AlignVCenter | Qt::AlignLeft,
               w.windowTitle());
    return out;
}
