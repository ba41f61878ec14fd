/*
 * Pairs two auto-repeating arrow buttons with a bounded position. Both arrows end in one step
 * routine, which moves the position, writes it to the buddy field and then emits the signal. Steps
 * start from the stored position, not from the field's text, so the owner must sync it after
 * typing.
 */
#include "panel/up_down.h"

#include <QLineEdit>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>

UpDown::UpDown(QWidget *parent)
    : QWidget(parent), up_(new QToolButton(this)), down_(new QToolButton(this))
{
    up_->setObjectName(QStringLiteral("up"));
    down_->setObjectName(QStringLiteral("down"));
    up_->setArrowType(Qt::UpArrow);
    down_->setArrowType(Qt::DownArrow);
    for (QToolButton *b : {up_, down_}) {
        b->setAutoRepeat(true);
        b->setFocusPolicy(Qt::NoFocus); // the field keeps the focus, as with spin buttons
        b->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    }
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(up_);
    layout->addWidget(down_);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);

    connect(up_, &QToolButton::clicked, this, &UpDown::stepUp);
    connect(down_, &QToolButton::clicked, this, &UpDown::stepDown);
}

// Limits may come in either order. A position pulled into the new range is not written to the
// buddy.
void UpDown::setRange(int minimum, int maximum)
{
    min_ = std::min(minimum, maximum);
    max_ = std::max(minimum, maximum);
    pos_ = std::clamp(pos_, min_, max_);
}

void UpDown::setIncrement(int step)
{
    step_ = std::max(step, 1);
}

void UpDown::setWrap(bool wrap)
{
    wrap_ = wrap;
}

void UpDown::setBuddy(QLineEdit *buddy)
{
    buddy_ = buddy;
}

QLineEdit *UpDown::buddy() const
{
    return buddy_;
}

void UpDown::setPosition(int position)
{
    pos_ = std::clamp(position, min_, max_);
}

void UpDown::stepUp()
{
    step(step_);
}

void UpDown::stepDown()
{
    step(-step_);
}

void UpDown::step(int delta)
{
    // Widened so that adding the step near the int limits cannot overflow. Overshoot is not
    // carried over: in 0..59 with step 5, going up from 58 gives 0 when wrapping, otherwise 59.
    const long long next = static_cast<long long>(pos_) + delta;
    if (next > max_)
        pos_ = wrap_ ? min_ : max_;
    else if (next < min_)
        pos_ = wrap_ ? max_ : min_;
    else
        pos_ = static_cast<int>(next);
    if (buddy_)
        buddy_->setText(QString::number(pos_));
    emit clicked(pos_);
}

QSize UpDown::sizeHint() const
{
    return QSize(16, 22);
}
