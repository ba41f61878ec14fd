#pragma once
// The latest-picture window: its one picture view (LEAD1) shows the newest
// picture as a whole, fitted into the view with its proportions kept, on
// white. The picture is scaled once when it is set or the view is resized,
// not on every paint, and that fitted copy also feeds the newest thumbnail.

#include <QImage>
#include <QWidget>

#include <functional>

class frmDocument : public QWidget {
    Q_OBJECT
public:
    explicit frmDocument(QWidget *parent = nullptr);

    // The picture view (LEAD1).
    QWidget *LEAD1 = nullptr;

    // The view's fixed display options: whole picture, proportions kept,
    // centred, smooth scaling, white background. Set before every load.
    void applyDisplayOptions();

    // Told after the picture view has changed its size.
    std::function<void()> viewResized;

    void setPicture(const QImage &image);
    const QImage &picture() const { return picture_; }
    // The picture as the view shows it (null when there is none).
    const QImage &fittedPicture();

protected:
    void resizeEvent(QResizeEvent *) override;

private:
    friend class PictureView;
    QImage picture_;
    QImage fitted_;
    QColor background_ = Qt::white;
};
