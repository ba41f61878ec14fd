#pragma once
// frmOption: the settings the shading device keeps in itself (serial number,
// origin offset angle, time zone and position of the site). Activation reads
// the three groups from the device; OK checks the fields and writes them
// back; Cancel writes nothing. The time zone, longitude and latitude are the
// station's site values: what is read or written here changes them for the
// whole program.
//
// The device counts the time zone the other way round from the station
// (Japan is -540 on the device, 540 at the site): the dialog shows and sends
// the device's form and keeps the site's form in the station.

#include <QDialog>

class QLabel;
class QLineEdit;
class QPushButton;
struct Station;

class frmOption : public QDialog {
    Q_OBJECT
public:
    frmOption(Station &station, QWidget *parent = nullptr);

    // Form activation: read the device and fill the fields.
    void activate();
    // The O K button: check, write and close.
    void okClicked();

    QLineEdit *txt_sn = nullptr;
    QLineEdit *txt_org = nullptr;
    QLineEdit *txt_lat = nullptr;
    QLineEdit *txt_lon = nullptr;
    QLineEdit *txt_tz = nullptr;
    QPushButton *Command1 = nullptr; // "O K"
    QPushButton *Command2 = nullptr; // "Cancel"

protected:
    void showEvent(QShowEvent *event) override;

private:
    void writeSerial();
    void writeSite();
    void writeOrigin();
    void inputError(const QString &text);

    Station &station_;
};

// A field holds a number: plain decimal text, sign and fraction allowed,
// surrounding blanks ignored.
bool parseFieldNumber(const QString &text, double &value);
