#pragma once
// One of the six thumbnail windows: a picture area and a hidden text line.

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

protected:
    void resizeEvent(QResizeEvent *) override;

private:
    QImage picture_;
};
