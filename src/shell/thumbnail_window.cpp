/*
 * Shows one picture stretched over a 4:3 area with a text label below it. The painting widget
 * refers to the window's own image and holds no copy, so setPicture only replaces that image and
 * asks for a repaint.
 */
#include "shell/thumbnail_window.h"

#include "shell/twips.h"

#include <QLabel>
#include <QMdiSubWindow>
#include <QPainter>

namespace {
class StretchedPicture final : public QWidget {
public:
    StretchedPicture(const QImage &image, QWidget *parent) : QWidget(parent), image_(image)
    {
        setObjectName(QStringLiteral("Image1"));
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        if (image_.isNull())
            return;
        QPainter p(this);
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        p.drawImage(rect(), image_);
    }

private:
    const QImage &image_;
};
} // namespace

frmSamneil::frmSamneil(QWidget *parent) : QWidget(parent)
{
    Image1 = new StretchedPicture(picture_, this);
    Label1 = new QLabel(this);
    Label1->setObjectName(QStringLiteral("Label1"));
    Label1->hide();
}

void frmSamneil::setPicture(const QImage &image)
{
    picture_ = image;
    Image1->update();
}

void frmSamneil::setCaption(const QString &caption)
{
    setWindowTitle(caption);
    // The parent is an MDI frame only once the window has been added to the area; before that just
    // its own title is set.
    if (auto *frame = qobject_cast<QMdiSubWindow *>(parentWidget()))
        frame->setWindowTitle(caption);
}

void frmSamneil::resizeEvent(QResizeEvent *)
{
    // In twips: picture at 50, 50, width W - 100, height (W - 100) * 480 / 640.
    const double w = pxToTwips(width(), this);
    // Kept from going negative in a very narrow window. At 96 dpi a width of 192 pixels is 2880
    // twips, giving a picture of 2780 by 2085 twips, or 185 by 139 pixels.
    const double pw = std::max(0.0, w - 100);
    const double ph = pw * 480.0 / 640.0;
    Image1->setGeometry(twipsToPx(50, this), twipsToPx(50, this), twipsToPx(pw, this),
                        twipsToPx(ph, this));
    Label1->setGeometry(Image1->x(), Image1->y() + Image1->height() + twipsToPx(50, this),
                        Image1->width(), Label1->sizeHint().height());
    // Sent last, so that receivers read the new size of Image1.
    emit resized();
}
