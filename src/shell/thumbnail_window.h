#pragma once
// One of the six thumbnail windows: a picture area (Image1) that stretches
// its picture to fill it, and a hidden text line (Label1) under it. The
// picture area keeps 4:3 from the window's width, whatever its height.

#include <QImage>
#include <QWidget>

class QLabel;

class frmSamneil : public QWidget {
    Q_OBJECT
public:
    explicit frmSamneil(QWidget *parent = nullptr);
    QWidget *Image1 = nullptr;
    QLabel *Label1 = nullptr;

    void setPicture(const QImage &image);
    const QImage &picture() const { return picture_; }
    // The window's caption, on the MDI frame around it as well.
    void setCaption(const QString &caption);

signals:
    // The picture area has a new size.
    void resized();

protected:
    void resizeEvent(QResizeEvent *) override;

private:
    QImage picture_;
};
