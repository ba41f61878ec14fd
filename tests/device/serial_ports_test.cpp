// The machine's own serial ports in the COM port dialog: a USB adapter (a
// pseudo-terminal behind a ttyUSB0 link, the device simulator on its master)
// is listed, chosen, stored beside the COM number and used by the device
// dialogs; a device the user may not open says how to fix it.

#include "device_fixture.h"
#include "panel/com_port_dialog.h"
#include "panel/device_settings_dialog.h"
#include "settings/setting_keys.h"

#include <QComboBox>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <unistd.h>

namespace {

// Puts a symbolic link named ttyUSB0 in the temporary profile folder, pointing at the simulator's
// slave side, and replaces the station's port-name and port-list functions so that results do not
// depend on the machine's hardware. The fixture tests open the port dialog on that station,
// activate it, pick or type a path and press OK. They then compare the stored settings, the log
// and the prompts, and some go on to open the port or a device dialog on the same station. The two
// plain tests need no station and call the listing and access functions directly.
class UsbSerialPort : public DeviceFixture {
protected:
    UsbSerialPort()
    {
        usb = profile.root() + "/ttyUSB0";
        // A plain EXPECT is used because ASSERT macros return from the function, which a
        // constructor does not allow.
        EXPECT_TRUE(QFile::link(sim.slavePath(), usb));
        // No COM port exists: whatever works went through the device path.
        station.device.portName = [this](int n) {
            // Port 1 becomes no-such-tty1 under the profile root, a path nothing creates. Tests
            // that need a working COM number replace this function.
            return profile.root() + QStringLiteral("/no-such-tty%1").arg(n);
        };
        // The order matters: the USB link is at index 1, the index that the tests pick and
        // compare. The first entry has an empty description so that both label forms occur.
        station.device.availablePorts = [this] {
            return std::vector<SerialPortChoice>{{"/dev/ttyS0", ""},
                                                 {usb, "USB-Serial Controller Prolific"}};
        };
    }

    void clickOk(FrmComPort &dlg)
    {
        QTest::mouseClick(dlg.findChild<QPushButton *>("Command1(0)"), Qt::LeftButton);
    }
    // QComboBox emits activated only for a user's choice, not for setCurrentIndex, so the signal
    // is sent by hand. Without it, code that listens for the user's choice would not run.
    void pickListed(FrmComPort &dlg, int index)
    {
        auto *combo = dlg.findChild<QComboBox *>("cbo_device");
        combo->setCurrentIndex(index);
        emit combo->activated(index); // as the user's choice in the list
    }

    QString usb;
};

TEST(SerialPortChoices, ByIdLinksFirstEachDescribedByItsPort)
{
    TempProfile profile;
    ShadeSim sim;
    const QString byId = profile.root() + "/by-id";
    QDir().mkpath(byId);
    // This link resolves to the same device as the second entry in the port list, which is how the
    // choice can borrow that port's description.
    ASSERT_TRUE(
        QFile::link(sim.slavePath(), byId + "/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0"));
    // The target is never created, so this is a dangling link. It must be left out: one live link
    // plus two ports gives the three choices expected below.
    ASSERT_TRUE(QFile::link(profile.root() + "/unplugged", byId + "/usb-gone-if00-port0"));
    const std::vector<SerialPortChoice> ports{{"/dev/ttyS0", ""},
                                              {sim.slavePath(), "FT232R USB UART FTDI"}};
    const std::vector<SerialPortChoice> choices = serialPortChoices(ports, byId);
    ASSERT_EQ(choices.size(), 3u);
    EXPECT_EQ(choices[0].location, byId + "/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0");
    // The description joins the port's own text and the resolved path, so the user can see which
    // port a long by-id name stands for.
    EXPECT_EQ(choices[0].description, "FT232R USB UART FTDI, " + sim.slavePath());
    EXPECT_EQ(choices[1].location, "/dev/ttyS0");
    // The simulated port stays in the list under its own path as well, although its by-id link is
    // already there.
    EXPECT_EQ(choices[2].location, sim.slavePath());
    // No such folder (no USB adapter, another system): the ports alone.
    EXPECT_EQ(serialPortChoices(ports, profile.root() + "/none").size(), 2u);
}

TEST(SerialPortChoices, AccessIsLackingOnlyForADeviceThatExists)
{
    TempProfile profile;
    ShadeSim sim;
    EXPECT_FALSE(lacksDeviceAccess(sim.slavePath()));
    // A missing device is not a permission problem, so the answer is false and no advice about
    // rights would be given for it.
    EXPECT_FALSE(lacksDeviceAccess(profile.root() + "/ttyUSB9"));
    const QString locked = profile.root() + "/ttyUSB1";
    QFile f(locked);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.close();
    // The empty set removes every permission, the owner's included. An ordinary user such as uid
    // 1000 therefore expects true, while uid 0 expects false.
    ASSERT_TRUE(f.setPermissions(QFileDevice::Permissions()));
    // root may open anything.
    EXPECT_EQ(lacksDeviceAccess(locked), geteuid() != 0);
}

TEST_F(UsbSerialPort, ListedBesideCom1ToCom4)
{
    // Port numbers count from 1 and the buttons from 0, so the stored 2 checks Option1(1).
    profile.store("Communication", "Port", "2");
    FrmComPort dlg(station, nullptr);
    dlg.activate();
    EXPECT_TRUE(dlg.findChild<QRadioButton *>("Option1(1)")->isChecked());
    EXPECT_FALSE(dlg.findChild<QRadioButton *>("opt_device")->isChecked());
    auto *combo = dlg.findChild<QComboBox *>("cbo_device");
    ASSERT_EQ(combo->count(), 2);
    // With an empty description the label is the bare path, without empty brackets after it.
    EXPECT_EQ(combo->itemText(0), "/dev/ttyS0");
    EXPECT_EQ(combo->itemText(1), usb + "  (USB-Serial Controller Prolific)");
    // The item data holds the path alone, so the chosen device need not be cut out of the
    // decorated label.
    EXPECT_EQ(combo->itemData(1).toString(), usb);
}

TEST_F(UsbSerialPort, ChosenInTheDialogAndUsedByTheDeviceDialogs)
{
    profile.store("Communication", "Port", "1");
    {
        FrmComPort dlg(station, nullptr);
        dlg.activate();
        pickListed(dlg, 1);
        EXPECT_TRUE(dlg.findChild<QRadioButton *>("opt_device")->isChecked());
        EXPECT_FALSE(dlg.findChild<QRadioButton *>("Option1(0)")->isChecked());
        clickOk(dlg);
        EXPECT_EQ(dlg.result(), QDialog::Accepted);
    }
    EXPECT_EQ(profile.stored("Communication", "PortDevice"), usb);
    EXPECT_EQ(profile.stored("Communication", "Port"), "1"); // kept for old readers
    // Accepting the dialog must not leave the port open.
    EXPECT_FALSE(portIsOpen(station));
    EXPECT_TRUE(log().isEmpty());
    EXPECT_TRUE(prompter.asked.empty());

    // The device dialog reads the simulated device through the link.
    frmOption option(station, nullptr);
    option.activate();
    EXPECT_EQ(option.txt_sn->text(), "SIM-000001");
    EXPECT_EQ(option.txt_org->text(), "0.00");
    EXPECT_TRUE(log().isEmpty());
    // The count is exact, so an additional or a lost acknowledgement in the exchange fails the
    // test.
    EXPECT_EQ(sim.acksReceived(), 3);
    EXPECT_FALSE(portIsOpen(station));

    // Opened again, the dialog shows the device as chosen.
    FrmComPort again(station, nullptr);
    again.activate();
    EXPECT_TRUE(again.findChild<QRadioButton *>("opt_device")->isChecked());
    EXPECT_EQ(again.findChild<QComboBox *>("cbo_device")->currentIndex(), 1);
    // Indexes 0 to 3 stand for COM1 to COM4. None may be checked while a device path is in force,
    // even though Port still holds 1.
    for (int i = 0; i < 4; ++i)
        EXPECT_FALSE(again.Option1[size_t(i)]->isChecked());
}

TEST_F(UsbSerialPort, TypedPathThatIsNotListed)
{
    const QString acm = profile.root() + "/ttyACM0";
    ASSERT_TRUE(QFile::link(sim.slavePath(), acm));
    FrmComPort dlg(station, nullptr);
    dlg.activate();
    auto *edit = dlg.findChild<QComboBox *>("cbo_device")->lineEdit();
    // Selecting the text first makes the typed path replace what the box shows instead of being
    // added to it.
    edit->selectAll();
    QTest::keyClicks(edit, acm);
    // Typing alone moves the choice to the device button; the test never clicks it.
    EXPECT_TRUE(dlg.findChild<QRadioButton *>("opt_device")->isChecked());
    clickOk(dlg);
    EXPECT_EQ(dlg.result(), QDialog::Accepted);
    EXPECT_EQ(profile.stored("Communication", "PortDevice"), acm);
    // No port number was stored beforehand, and accepting a device path does not make one up.
    EXPECT_EQ(profile.stored("Communication", "Port"), "<missing>");
}

TEST_F(UsbSerialPort, ChoosingACom1To4PortAgainClearsTheDevice)
{
    profile.store("Communication", "PortDevice", usb);
    // Only number 3 leads to the simulator and the others give an empty name, so success proves
    // that COM3 was the port used.
    station.device.portName = [this](int n) { return n == 3 ? sim.slavePath() : QString(); };
    FrmComPort dlg(station, nullptr);
    dlg.activate();
    dlg.findChild<QRadioButton *>("Option1(2)")->setChecked(true);
    clickOk(dlg);
    EXPECT_EQ(dlg.result(), QDialog::Accepted);
    EXPECT_EQ(profile.stored("Communication", "Port"), "3");
    // The key is emptied, not removed: a key that was never written reads back as "<missing>".
    EXPECT_EQ(profile.stored("Communication", "PortDevice"), "");
    // The COM number is what opens now.
    ASSERT_TRUE(initCommunication(station));
    EXPECT_EQ(station.device.portNumber, 3);
    // A successful initCommunication leaves the port open, so the test closes it itself.
    closeCommunication(station);
}

TEST_F(UsbSerialPort, DeviceThatFailsIsReportedAndNothingIsStored)
{
    const QString gone = profile.root() + "/ttyUSB7";
    FrmComPort dlg(station, nullptr);
    dlg.activate();
    auto *edit = dlg.findChild<QComboBox *>("cbo_device")->lineEdit();
    edit->selectAll();
    QTest::keyClicks(edit, gone);
    clickOk(dlg);
    // The failure also keeps the dialog from being accepted, so a caller cannot take the bad path
    // for a choice.
    EXPECT_NE(dlg.result(), QDialog::Accepted);
    EXPECT_EQ(prompter.messages(),
              QStringList{"Port(COM):" + gone + " is unusual. Please re-set up."});
    EXPECT_EQ(log(), QStringList{"ComPORT Setup ERROR"});
    EXPECT_EQ(profile.stored("Communication", "PortDevice"), "<missing>");
}

TEST_F(UsbSerialPort, NoRightToTheDeviceSaysHowToFixIt)
{
    // Tests run as root, who may open anything: the access check is handed in.
    const QString denied = profile.root() + "/ttyUSB1";
    // The path is never created, so opening it fails in any case. The hint depends only on this
    // replaced check.
    station.device.accessDenied = [denied](const QString &path) { return path == denied; };
    const QString hint = "Permission denied on " + denied +
                         ": add the user to the dialout group (sudo adduser $USER dialout) and "
                         "log in again.";
    FrmComPort dlg(station, nullptr);
    dlg.activate();
    auto *edit = dlg.findChild<QComboBox *>("cbo_device")->lineEdit();
    edit->selectAll();
    QTest::keyClicks(edit, denied);
    clickOk(dlg);
    // The hint follows the usual text after a blank line in the same message, so the user gets one
    // prompt, not two.
    EXPECT_EQ(prompter.messages(),
              QStringList{"Port(COM):" + denied + " is unusual. Please re-set up.\n\n" + hint});

    // A stored device that went out of reach: the device dialogs log it.
    profile.store("Communication", "PortDevice", denied);
    EXPECT_FALSE(initCommunication(station));
    // The log accumulates over the test. The first entry comes from the dialog, which puts the
    // hint in its prompt only; the other two come from initCommunication, which has no prompt and
    // logs the hint.
    EXPECT_EQ(log(), (QStringList{"ComPORT Setup ERROR", "initCommunication:COM Port EEROR",
                                  "initCommunication:" + hint}));
}

} // namespace
