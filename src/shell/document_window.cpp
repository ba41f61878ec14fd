/*
 * Shows a picture scaled to fit a child view and centred in it. Painting asks fittedPicture() for
 * the scaled copy, which is made again only after setPicture() dropped it or a resize changed the
 * fitted size.
 */
#include "shell/document_window.h"

#include "shell/twips.h"

#include <QPainter>

class PictureView final : public QWidget {
public:
    explicit PictureView(frmDocument *owner) : QWidget(owner), owner_(owner)
    {
        setObjectName(QStringLiteral("LEAD1"));
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        // The view is marked as painting opaquely, so Qt does not clear it first; this fill has to
        // cover the borders beside the picture.
        p.fillRect(rect(), owner_->background_);
        const QImage &img = owner_->fittedPicture();
        if (img.isNull())
            return;
        p.drawImage(QPoint((width() - img.width()) / 2, (height() - img.height()) / 2), img);
    }

private:
    frmDocument *owner_;
};

frmDocument::frmDocument(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("frmDocument"));
    LEAD1 = new PictureView(this);
    applyDisplayOptions();
}

void frmDocument::applyDisplayOptions()
{
    background_ = QColor(255, 255, 255);
    LEAD1->setAutoFillBackground(false);
    LEAD1->setAttribute(Qt::WA_OpaquePaintEvent);
}

void frmDocument::setPicture(const QImage &image)
{
    picture_ = image;
    // The cache is checked by size alone, so without this a new picture of equal size would show
    // the old one.
    fitted_ = QImage();
    LEAD1->update();
}

const QImage &frmDocument::fittedPicture()
{
    if (picture_.isNull() || LEAD1->width() <= 0 || LEAD1->height() <= 0) {
        fitted_ = QImage();
        return fitted_;
    }
    const QSize s = picture_.size().scaled(LEAD1->size(), Qt::KeepAspectRatio);
    // A 4000x3000 picture in an 800x450 view gives 600x450, drawn 100 px from the left. The ratio
    // is already in s; keeping it again while scaling could round to another size and force a
    // rescale at every paint.
    if (fitted_.size() != s && !s.isEmpty())
        fitted_ = picture_.scaled(s, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    return fitted_;
}

void frmDocument::resizeEvent(QResizeEvent *)
{
    // The view fills the window but for a small margin at right and bottom.
    const int w = std::max(0, width() - twipsToPx(100, this));
    const int h = std::max(0, height() - twipsToPx(200, this));
    LEAD1->setGeometry(0, 0, w, h);
    if (viewResized)
        viewResized();
}
