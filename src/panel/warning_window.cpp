/*
 * Builds a small warning window with a centred label above a button that closes it.
 */
#include "panel/warning_window.h"

#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

// Qt::Window makes it a separate window even with a parent, which still owns it. Closing just
// hides it, as delete-on-close is not set here.
Frm_massege::Frm_massege(QWidget *parent) : QWidget(parent, Qt::Window)
{
    setObjectName(QStringLiteral("Frm_massege"));
    setWindowTitle(QStringLiteral("Warning"));
    Label1 = new QLabel(QStringLiteral("Warning"), this);
    Label1->setObjectName(QStringLiteral("Label1"));
    Label1->setAlignment(Qt::AlignCenter);
    Command1 = new QPushButton(QStringLiteral("Close"), this);
    Command1->setObjectName(QStringLiteral("Command1"));
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(Label1);
    layout->addWidget(Command1);
    connect(Command1, &QPushButton::clicked, this, &QWidget::close);
}
