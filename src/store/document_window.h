#pragma once
// The latest-picture window: shows the newest picture as a whole.

#include <QImage>
#include <QWidget>

class QLabel;

class frmDocument : public QWidget {
    Q_OBJECT
public:
    explicit frmDocument(QWidget *parent = nullptr);
    // The picture view (LEAD1): the whole picture, fitted, on white.
    QWidget *LEAD1 = nullptr;
    void setPicture(const QImage &image);
    const QImage &picture() const { return picture_; }

protected:
    void resizeEvent(QResizeEvent *) override;

private:
    QImage picture_;
};
