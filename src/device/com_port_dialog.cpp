/*
 * Lets the user pick COM1 to COM4 and stores the choice once that port has been opened and closed
 * as a test. Showing the dialog loads the stored port into the radio buttons; OK runs the test,
 * and a pass writes the setting and closes the dialog. A failure is logged and shown, and the
 * dialog stays open for another choice.
 */
#include "device/com_port_dialog.h"

#include "device/serial_link.h"
#include "settings/settings_store.h"
#include "station/prompter.h"
#include "station/station.h"
#include <QLabel> // the log header needs the full type

#include <QButtonGroup>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QPushButton>
#include <QRadioButton>
#include <QShowEvent>
#include <QVBoxLayout>

FrmComPort::FrmComPort(Station &station, QWidget *parent) : QDialog(parent), station_(station)
{
    setWindowTitle(QStringLiteral("Select COM\u3000Port"));
    setModal(true);

    Frame1 = new QGroupBox(this);
    Frame1->setObjectName(QStringLiteral("Frame1"));
    auto *options = new QHBoxLayout(Frame1);
    group_ = new QButtonGroup(this);
    for (int i = 0; i < 4; ++i) {
        Option1[i] = new QRadioButton(QStringLiteral("COM%1").arg(i + 1), Frame1);
        Option1[i]->setObjectName(QStringLiteral("Option1(%1)").arg(i));
        group_->addButton(Option1[i], i);
        options->addWidget(Option1[i]);
    }

    auto *buttons = new QHBoxLayout;
    buttons->addStretch();
    const char *captions[2] = {"OK", "Cancel"};
    for (int i = 0; i < 2; ++i) {
        Command1[i] = new QPushButton(QString::fromLatin1(captions[i]), this);
        Command1[i]->setObjectName(QStringLiteral("Command1(%1)").arg(i));
        // Otherwise Qt could make one of these the dialog's default button, and Enter would press
        // it.
        Command1[i]->setAutoDefault(false);
        buttons->addWidget(Command1[i]);
    }
    connect(Command1[0], &QPushButton::clicked, this, &FrmComPort::okClicked);
    connect(Command1[1], &QPushButton::clicked, this, &QDialog::reject);

    auto *layout = new QVBoxLayout(this);
    layout->addWidget(Frame1);
    layout->addLayout(buttons);
}

void FrmComPort::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    // Spontaneous show events come from the window system, for example on restoring a minimised
    // window. Reloading then would throw away a choice not yet confirmed.
    if (!event->spontaneous())
        activate();
}

void FrmComPort::activate()
{
    const QString stored = storedPortText(station_);
    // No option may stay checked for a port outside COM1..COM4.
    group_->setExclusive(false);
    // An exclusive group refuses to uncheck its checked button, so exclusivity is off during this
    // loop.
    for (QRadioButton *o : Option1)
        o->setChecked(false);
    group_->setExclusive(true);
    for (int i = 0; i < 4; ++i) {
        if (stored == QString::number(i + 1)) {
            Option1[i]->setChecked(true);
            Option1[i]->setFocus();
        }
    }
}

void FrmComPort::okClicked()
{
    // The stored text is the fallback: with no option checked, OK tests the stored port again.
    QString text = storedPortText(station_);
    for (int i = 0; i < 4; ++i)
        if (Option1[i]->isChecked())
            text = QString::number(i + 1);

    bool numeric = false;
    const int n = text.trimmed().toInt(&numeric);
    // The test works on the station's shared port: it closes the port if open and leaves it
    // closed, whether it passes or fails. Text that is not a number skips the test and goes
    // straight to the error.
    if (numeric && testPort(station_, n)) {
        station_.settings.write(QStringLiteral("Communication"), QStringLiteral("Port"), text);
        station_.settings.sync();
        accept();
        return;
    }
    station_.writeErrorLog(QStringLiteral("ComPORT Setup ERROR"));
    station_.prompter.message(this,
                              QStringLiteral("Port(COM):") + text +
                                  QStringLiteral(" is unusual. Please re-set up."),
                              ProgramTitle);
}
