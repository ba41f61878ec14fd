#pragma once
// An up-down control bound to a text field: two small arrow buttons stacked
// like classic spin buttons. It holds a whole-number position in a range; a
// click on an arrow moves the position by the step (wrapping, when asked,
// from the maximum to the minimum and from the minimum to the maximum) and
// writes the new position into the buddy field as decimal text. The field
// stays the place where the value lives; the panel moves the position back
// from the field's text with setPosition, which writes nothing.

#include <QPointer>
#include <QWidget>

class QLineEdit;
class QToolButton;

class UpDown : public QWidget {
    Q_OBJECT
public:
    explicit UpDown(QWidget *parent = nullptr);

    void setRange(int minimum, int maximum); // the position is brought into it
    int minimum() const { return min_; }
    int maximum() const { return max_; }
    void setIncrement(int step); // at least 1
    int increment() const { return step_; }
    void setWrap(bool wrap);
    bool wrap() const { return wrap_; }

    void setBuddy(QLineEdit *buddy);
    QLineEdit *buddy() const;

    int position() const { return pos_; }
    // Moves the position (brought into range) without touching the buddy.
    void setPosition(int position);

    // What a click on the upper / lower arrow does.
    void stepUp();
    void stepDown();

    QToolButton *upButton() const { return up_; }
    QToolButton *downButton() const { return down_; }

    QSize sizeHint() const override;

signals:
    // After an arrow click, once the buddy holds the new text.
    void clicked(int position);

private:
    void step(int delta);

    int min_ = 0;
    int max_ = 100;
    int step_ = 1;
    bool wrap_ = false;
    int pos_ = 0;
    QToolButton *up_;
    QToolButton *down_;
    QPointer<QLineEdit> buddy_;
};
