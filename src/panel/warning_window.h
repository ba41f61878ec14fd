#pragma once
// Shown without blocking when the data folder's volume runs low on space.

#include <QWidget>

class QLabel;
class QPushButton;

class Frm_massege : public QWidget {
    Q_OBJECT
public:
    explicit Frm_massege(QWidget *parent = nullptr);
    QLabel *Label1 = nullptr;
    QPushButton *Command1 = nullptr;
};
