/*
 * Draws the newest picture, fitted and centred, in a child view that follows the window's size.
 * The window owns the image and the view only refers to it, so setPicture() has to store the image
 * and then ask for a repaint.
 */
#include "store/document_window.h"

#include "shell/twips.h"

#include <QPainter>

namespace {
class PictureView final : public QWidget {
public:
    PictureView(const QImage &image, QWidget *parent) : QWidget(parent), image_(image)
    {
        setObjectName(QStringLiteral("LEAD1"));
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.fillRect(rect(), Qt::white);
        if (image_.isNull())
            return;
        // A 1600x1200 picture in a 400x400 view becomes 400x300 and starts at y = 50.
        const QSize s = image_.size().scaled(size(), Qt::KeepAspectRatio);
        const QRect target(QPoint((width() - s.width()) / 2, (height() - s.height()) / 2), s);
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        p.drawImage(target, image_);
    }

private:
    // Refers to the window's picture_, so the view must not paint after that member is gone.
    const QImage &image_;
};
} // namespace

frmDocument::frmDocument(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("frmDocument"));
    LEAD1 = new PictureView(picture_, this);
}

void frmDocument::setPicture(const QImage &image)
{
    picture_ = image;
    LEAD1->update();
}

void frmDocument::resizeEvent(QResizeEvent *)
{
    // The view fills the window but for a small margin at right and bottom.
    const int w = std::max(0, width() - twipsToPx(100, this));
    // Held at 0, since a window smaller than the margin would give a negative size.
    const int h = std::max(0, height() - twipsToPx(200, this));
    LEAD1->setGeometry(0, 0, w, h);
}
