#pragma once
// FrmComPort: picks the serial port of the shading device: COM1 to COM4, or
// one of the serial devices the machine has (a USB adapter, by path or by
// its /dev/serial/by-id link). OK tries the port by opening and closing it
// and stores the choice only when that works; a port that fails is reported
// and the dialog stays open. Opened modally with exec() from the main
// window's menu.

#include <QDialog>

#include <array>

class QGroupBox;
class QPushButton;
class QRadioButton;
class QButtonGroup;
class QComboBox;
struct Station;

class FrmComPort : public QDialog {
    Q_OBJECT
public:
    FrmComPort(Station &station, QWidget *parent = nullptr);

    // Form activation: select the stored port's option.
    void activate();

    QGroupBox *Frame1 = nullptr;
    std::array<QRadioButton *, 4> Option1{};
    QRadioButton *opt_device = nullptr;      // a device by path, chosen in cbo_device
    QComboBox *cbo_device = nullptr;         // the machine's serial ports; a path may be typed
    std::array<QPushButton *, 2> Command1{}; // 0 "OK", 1 "Cancel"

protected:
    void showEvent(QShowEvent *event) override;

private:
    void okClicked();
    void fillDevices(const QString &stored);
    QString chosenDevice() const;

    Station &station_;
    QButtonGroup *group_ = nullptr;
};
