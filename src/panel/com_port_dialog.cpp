/*
 * Lets the user choose a serial port by COM number or by device path, and keeps the choice only if
 * the port opens. On showing, activate reads both stored settings, refills the device list and
 * checks the matching option. On OK, okClicked works out one port from the options, tests it and
 * then writes the settings. A non-empty device path takes precedence over the COM number in both
 * directions, so the two settings must be kept in step.
 */
#include "panel/com_port_dialog.h"

#include "device/serial_link.h"
#include "settings/setting_keys.h"
#include "settings/settings_store.h"
#include "station/prompter.h"
#include "station/station.h"
#include <QLabel> // the log header needs the full type

#include <QButtonGroup>
#include <QComboBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLineEdit>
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
    auto *rows = new QVBoxLayout(Frame1);
    auto *options = new QHBoxLayout;
    rows->addLayout(options);
    group_ = new QButtonGroup(this);
    for (int i = 0; i < 4; ++i) {
        Option1[i] = new QRadioButton(QStringLiteral("COM%1").arg(i + 1), Frame1);
        Option1[i]->setObjectName(QStringLiteral("Option1(%1)").arg(i));
        // The ids 0 to 3 stand for COM1 to COM4 and 4 for the device option. One group makes the
        // five buttons exclude each other although they sit in two rows.
        group_->addButton(Option1[i], i);
        options->addWidget(Option1[i]);
    }
    auto *device = new QHBoxLayout;
    rows->addLayout(device);
    opt_device = new QRadioButton(QStringLiteral("Device:"), Frame1);
    opt_device->setObjectName(QStringLiteral("opt_device"));
    group_->addButton(opt_device, 4);
    cbo_device = new QComboBox(Frame1);
    cbo_device->setObjectName(QStringLiteral("cbo_device"));
    cbo_device->setEditable(true);
    // A typed path is not added to the list, so each entry remains one made by fillDevices with
    // its location as data.
    cbo_device->setInsertPolicy(QComboBox::NoInsert);
    cbo_device->setMinimumContentsLength(40);
    // The width follows the 40 characters set above and not the longest entry, so long device
    // names do not stretch the dialog.
    cbo_device->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    device->addWidget(opt_device);
    device->addWidget(cbo_device, 1);
    auto pickDevice = [this] { opt_device->setChecked(true); };
    // Both signals come only from the user's own action. Filling the list in code therefore does
    // not switch the choice to the device option.
    connect(cbo_device, &QComboBox::activated, this, pickDevice);
    connect(cbo_device->lineEdit(), &QLineEdit::textEdited, this, pickDevice);

    auto *buttons = new QHBoxLayout;
    buttons->addStretch();
    const char *captions[2] = {"OK", "Cancel"};
    for (int i = 0; i < 2; ++i) {
        Command1[i] = new QPushButton(QString::fromLatin1(captions[i]), this);
        Command1[i]->setObjectName(QStringLiteral("Command1(%1)").arg(i));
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
    if (!event->spontaneous())
        activate();
}

// A stored device path wins over the number and ends the method early. Otherwise "2" checks the
// second option, while a text such as "7" matches none and leaves the options unchecked.
void FrmComPort::activate()
{
    const QString stored = storedPortText(station_);
    const QString device = storedPortDevice(station_);
    fillDevices(device);
    // No option may stay checked for a port outside COM1..COM4.
    group_->setExclusive(false);
    // An exclusive group refuses to uncheck its checked button, which is why exclusivity is off
    // during this loop.
    for (QRadioButton *o : Option1)
        o->setChecked(false);
    opt_device->setChecked(false);
    group_->setExclusive(true);
    if (!device.isEmpty()) {
        opt_device->setChecked(true);
        opt_device->setFocus();
        return;
    }
    for (int i = 0; i < 4; ++i) {
        if (stored == QString::number(i + 1)) {
            Option1[i]->setChecked(true);
            Option1[i]->setFocus();
        }
    }
}

// Shows each port with its description but keeps the bare location as item data. With nothing
// stored the first port is preselected. A stored path that is not in the list, such as an
// unplugged adapter, is put into the edit field as text so that it is not lost.
void FrmComPort::fillDevices(const QString &stored)
{
    cbo_device->clear();
    const std::vector<SerialPortChoice> ports = station_.device.availablePorts
                                                    ? station_.device.availablePorts()
                                                    : std::vector<SerialPortChoice>{};
    for (const SerialPortChoice &p : ports) {
        const QString text = p.description.isEmpty() ? p.location
                                                     : p.location + QStringLiteral("  (") +
                                                           p.description + QLatin1Char(')');
        cbo_device->addItem(text, p.location);
    }
    const int at = stored.isEmpty() ? 0 : cbo_device->findData(stored);
    if (at >= 0 && cbo_device->count() > 0)
        cbo_device->setCurrentIndex(at);
    else
        cbo_device->setEditText(stored);
    // The start of a long by-id name tells the adapters apart.
    cbo_device->lineEdit()->setCursorPosition(0);
}

QString FrmComPort::chosenDevice() const
{
    // A listed entry shows its description too; a typed text is a path.
    const int i = cbo_device->currentIndex();
    // The current index can still point to an entry after its text was edited, so the text is
    // compared too before the entry's location is used.
    if (i >= 0 && cbo_device->currentText() == cbo_device->itemText(i))
        return cbo_device->itemData(i).toString();
    return cbo_device->currentText().trimmed();
}

// Starts from the stored values, so OK without a checked option tests the stored port again.
// Choosing COM3 gives the text "3" and clears the device.
void FrmComPort::okClicked()
{
    QString text = storedPortText(station_);
    QString device = storedPortDevice(station_);
    for (int i = 0; i < 4; ++i)
        if (Option1[i]->isChecked()) {
            text = QString::number(i + 1);
            device.clear();
        }
    if (opt_device->isChecked())
        device = chosenDevice();
    // True as well when no option is checked but a device path is stored, since that path is then
    // what gets tested.
    const bool byDevice = opt_device->isChecked() || !device.isEmpty();

    bool numeric = false;
    const int n = text.trimmed().toInt(&numeric);
    QString tried = device;
    // The name is needed only for the access hint below; it stays empty when the number is not
    // valid or no portName function is set.
    if (!byDevice && numeric && station_.device.portName)
        tried = station_.device.portName(n);
    // A port text that is not a number counts as failed without opening anything.
    const bool works =
        byDevice ? testPortNamed(station_, device) : numeric && testPort(station_, n);
    if (works) {
        if (!byDevice)
            station_.settings.write(keys::Port, text);
        // For a COM choice this stores an empty path, without which the old device would win at
        // the next start. An unchanged path, also one that was never set, is not written.
        if (device != storedPortDevice(station_))
            station_.settings.write(keys::PortDevice, device);
        // Brings the settings to storage before the dialog closes.
        station_.settings.sync();
        accept();
        return;
    }
    station_.writeErrorLog(QStringLiteral("ComPORT Setup ERROR"));
    QString message = QStringLiteral("Port(COM):") + (byDevice ? device : text) +
                      QStringLiteral(" is unusual. Please re-set up.");
    const QString hint = accessHint(station_, tried);
    if (!hint.isEmpty())
        message += QStringLiteral("\n\n") + hint;
    station_.prompter.message(this, message, ProgramTitle);
}
