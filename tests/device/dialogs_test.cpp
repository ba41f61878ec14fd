/*
 * Tests the dialogs for the port, the device settings and the clock against a simulated device on
 * a virtual clock. A test prepares the stored profile, the simulator's values or a fault, runs the
 * dialog, and then compares the fields shown, the frames the device received, the messages put to
 * the prompter and the log lines. These traces pile up through a whole test, so tables of cases
 * clear them or remember a starting count. The device's time zone has the opposite sign of the
 * station's: -540 there is 540 here.
 */
#include "device_fixture.h"
#include "panel/clock_calibration.h"
#include "panel/com_port_dialog.h"
#include "panel/device_settings_dialog.h"

#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>

#include <cmath>
#include <functional>
#include <limits>

namespace {

class ComPortDialog : public DeviceFixture {};

class DeviceSettingsDialog : public DeviceFixture {
protected:
    // The device starts with a position that differs from the station's defaults, 139.0 against
    // 139.315 for the longitude, so a field shows which of the two it came from.
    DeviceSettingsDialog()
    {
        sim.serialNumber = "SIM-000001";
        sim.timeZone = -540;
        sim.longitude = 139.0;
        sim.latitude = 35.0;
        sim.origin = 12.5;
        station.siteChanged = [this] { ++siteChanges; };
    }

    // Frames the device received since `from`, as spaced hex.
    QStringList framesSince(size_t from) const
    {
        QStringList out;
        for (size_t i = from; i < sim.commandFrames().size(); ++i)
            out << spacedHex(sim.commandFrames()[i]);
        return out;
    }

    int siteChanges = 0;
};

class ClockCalibration : public DeviceFixture {
protected:
    // The window gets its camera address and page loading as callbacks, so no page is really
    // fetched. loads is declared after window and does not exist yet while window is built; the
    // callback may run only later, from a test.
    FrmDPRTimeAuto window{station, [] { return QStringLiteral("http://127.0.0.1:8080"); },
                          [this](const QString &url) {
                              loads.push_back({url, elapsed()});
                          }};
    struct Load {
        QString url;
        qint64 at;
    };
    std::vector<Load> loads;
};

} // namespace

TEST_F(ComPortDialog, StoredPortIsSelected)
{
    struct Case {
        const char *stored; // nullptr: no key
        int selected;       // -1: none
    };
    // The case without a key has to come first: the others store one, and it stays in the profile.
    // The stored number counts from 1 and the buttons from 0, so "2" checks Option1(1); a number
    // without a button, or text that is no number, checks none.
    for (const Case &c :
         {Case{nullptr, 0}, Case{"2", 1}, Case{"4", 3}, Case{"7", -1}, Case{"x", -1}}) {
        SCOPED_TRACE(c.stored ? c.stored : "missing");
        if (c.stored)
            profile.store("Communication", "Port", c.stored);
        FrmComPort dlg(station, nullptr);
        dlg.activate();
        EXPECT_EQ(dlg.windowTitle(), QStringLiteral("Select COM\u3000Port"));
        for (int i = 0; i < 4; ++i) {
            auto *option = dlg.findChild<QRadioButton *>(QStringLiteral("Option1(%1)").arg(i));
            ASSERT_TRUE(option);
            EXPECT_EQ(option->text(), QStringLiteral("COM%1").arg(i + 1));
            EXPECT_EQ(option->isChecked(), i == c.selected);
        }
    }
}

// No button stands for COM7, so none is checked, and OK then tries the stored number itself. The
// trial closes the port again.
TEST_F(ComPortDialog, StoredSevenIsTestedAgainOnOk)
{
    profile.store("Communication", "Port", "7");
    // COM7 exists here.
    station.device.portName = [this](int n) { return n == 7 ? sim.slavePath() : QString(); };
    FrmComPort dlg(station, nullptr);
    dlg.activate();
    QTest::mouseClick(dlg.findChild<QPushButton *>("Command1(0)"), Qt::LeftButton);
    EXPECT_EQ(dlg.result(), QDialog::Accepted);
    EXPECT_EQ(profile.stored("Communication", "Port"), "7");
    EXPECT_FALSE(portIsOpen(station));
    EXPECT_TRUE(prompter.asked.empty());
    EXPECT_TRUE(log().isEmpty());
}

TEST_F(ComPortDialog, PortThatDoesNotExistKeepsTheDialogAndTheSetting)
{
    profile.store("Communication", "Port", "7");
    // In the fixture only COM1 leads to the simulator. With no button checked OK tries the stored
    // 7, and after Option1(2) it tries COM3; both fail, so the dialog stays and the profile keeps
    // 7.
    FrmComPort dlg(station, nullptr);
    dlg.activate();
    bool closed = false;
    QObject::connect(&dlg, &QDialog::finished, [&] { closed = true; });
    QTest::mouseClick(dlg.findChild<QPushButton *>("Command1(0)"), Qt::LeftButton);
    EXPECT_EQ(prompter.messages(), QStringList{"Port(COM):7 is unusual. Please re-set up."});
    dlg.findChild<QRadioButton *>("Option1(2)")->setChecked(true);
    QTest::mouseClick(dlg.findChild<QPushButton *>("Command1(0)"), Qt::LeftButton);
    EXPECT_EQ(prompter.messages().last(), "Port(COM):3 is unusual. Please re-set up.");
    EXPECT_FALSE(closed);
    EXPECT_EQ(profile.stored("Communication", "Port"), "7");
    EXPECT_EQ(log(), QStringList(2, "ComPORT Setup ERROR"));

    // COM1 works: stored, and the dialog closes.
    dlg.findChild<QRadioButton *>("Option1(0)")->setChecked(true);
    QTest::mouseClick(dlg.findChild<QPushButton *>("Command1(0)"), Qt::LeftButton);
    EXPECT_TRUE(closed);
    EXPECT_EQ(profile.stored("Communication", "Port"), "1");
}

TEST_F(ComPortDialog, CancelStoresNothing)
{
    FrmComPort dlg(station, nullptr);
    dlg.activate();
    dlg.findChild<QRadioButton *>("Option1(0)")->setChecked(true);
    QTest::mouseClick(dlg.findChild<QPushButton *>("Command1(1)"), Qt::LeftButton);
    EXPECT_EQ(dlg.result(), QDialog::Rejected);
    EXPECT_EQ(profile.stored("Communication", "Port"), "<missing>");
    EXPECT_TRUE(sim.received().isEmpty());
}

TEST_F(DeviceSettingsDialog, NoDeviceTakesThreeWaitsAndShowsTheSite)
{
    simAttached = false;
    frmOption dlg(station, nullptr);
    const qint64 start = elapsed();
    dlg.activate();
    // Serial number, site and origin each wait in vain, so the bounds allow 2 to 3 virtual seconds
    // for each read.
    EXPECT_GE(elapsed() - start, 6000);
    EXPECT_LE(elapsed() - start, 9000);
    EXPECT_EQ(dlg.txt_sn->text(), "");
    EXPECT_EQ(dlg.txt_tz->text(), "-540"); // the site's 540 in the device's form
    EXPECT_EQ(dlg.txt_lon->text(), "139.32");
    EXPECT_EQ(dlg.txt_lat->text(), "35.74");
    EXPECT_EQ(dlg.txt_org->text(), "0.00");
    EXPECT_EQ(log(),
              (QStringList{"OptionSetup Serial:Receive ERROR", "OptionSetup Timezone:Receive ERROR",
                           "OptionSetup origin:Receive ERROR"}));
    EXPECT_FALSE(portIsOpen(station));
    EXPECT_EQ(station.values.Tz, 540);
}

TEST_F(DeviceSettingsDialog, PortThatDoesNotOpenReadsAndWritesNothing)
{
    // COM3 has no line behind it. Reading on activate() and writing on OK each fail to open it,
    // which gives the two log lines, and no reply is waited for, so the whole stays under 1000 ms.
    profile.store("Communication", "Port", "3");
    frmOption dlg(station, nullptr);
    dlg.activate();
    EXPECT_EQ(dlg.txt_sn->text(), "");
    EXPECT_EQ(dlg.txt_tz->text(), "-540");
    dlg.txt_tz->setText("9999"); // not even checked
    dlg.okClicked();
    EXPECT_EQ(dlg.result(), QDialog::Accepted);
    EXPECT_TRUE(prompter.asked.empty());
    EXPECT_EQ(log(), QStringList(2, "initCommunication:COM Port EEROR"));
    EXPECT_LT(elapsed(), 1000);
}

TEST_F(DeviceSettingsDialog, ReadsTheDeviceAndWritesItBackExactly)
{
    station.values.Tz = 0;
    frmOption dlg(station, nullptr);
    int busyChecks = 0;
    // This replaces the fixture's tick hook, so it has to pump the simulator itself or no command
    // would be answered. The cursor is looked at during the exchange, since it is restored before
    // activate() returns.
    clock.onTick = [&] {
        sim.pump();
        if (QApplication::overrideCursor() &&
            QApplication::overrideCursor()->shape() == Qt::WaitCursor)
            ++busyChecks;
    };
    dlg.activate();
    EXPECT_GT(busyChecks, 0);
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
    EXPECT_EQ(dlg.windowTitle(), QStringLiteral("遮蔽装置設定"));
    EXPECT_EQ(dlg.txt_sn->text(), "SIM-000001");
    EXPECT_EQ(dlg.txt_tz->text(), "-540");
    EXPECT_EQ(dlg.txt_lon->text(), "139.00");
    EXPECT_EQ(dlg.txt_lat->text(), "35.00");
    EXPECT_EQ(dlg.txt_org->text(), "12.50");
    // The site takes the station's form of the time zone.
    EXPECT_EQ(station.values.Tz, 540);
    EXPECT_EQ(station.values.Longitude, 139.0);
    EXPECT_EQ(station.values.Latitude, 35.0);
    EXPECT_EQ(station.device.originAngle, 12.5);
    EXPECT_EQ(siteChanges, 0); // reading leaves the panel's fields alone
    EXPECT_FALSE(portIsOpen(station));
    EXPECT_EQ(sim.acksReceived(), 3);

    const size_t before = sim.commandFrames().size();
    busyChecks = 0;
    dlg.okClicked();
    EXPECT_GT(busyChecks, 0);
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
    // A frame is 02, the data length, the command, the data, a check byte and 03. The check byte
    // is the low byte of the sum of command and data: 84 + 40 + 29 gives ED, and the site frame
    // adds up to 463, of which 63 is kept. -540 travels as FD E4 and the angles as 8-byte doubles,
    // high byte first; the serial number is filled up with zeros to 16 bytes.
    EXPECT_EQ(framesSince(before),
              (QStringList{"02 10 46 53 49 4D 2D 30 30 30 30 30 31 00 00 00 00 00 00 7D 03",
                           "02 12 80 FD E4 40 61 60 00 00 00 00 00 40 41 80 00 00 00 00 00 63 03",
                           "02 08 84 40 29 00 00 00 00 00 00 ED 03"}));
    EXPECT_EQ(sim.timeZone, -540);
    EXPECT_EQ(station.values.Tz, 540);
    EXPECT_EQ(siteChanges, 1);
    EXPECT_EQ(dlg.result(), QDialog::Accepted);
    EXPECT_TRUE(log().isEmpty());
    EXPECT_TRUE(prompter.asked.empty());
    EXPECT_FALSE(portIsOpen(station));
}

TEST_F(DeviceSettingsDialog, FieldsAsSentToTheDevice)
{
    frmOption dlg(station, nullptr);
    dlg.activate();
    dlg.txt_sn->setText("ABC");
    dlg.txt_tz->setText(" -540.5 "); // half to even
    dlg.txt_lon->setText("-12.25");
    dlg.txt_lat->setText("90");
    dlg.txt_org->setText("359.99");
    dlg.okClicked();
    EXPECT_EQ(sim.serialNumber, "ABC");
    // Frames 0 to 2 are the reads of activate(), 3 is the serial number and 4 the site. The data
    // begin at byte 3, after start, length and command.
    EXPECT_EQ(spacedHex(sim.commandFrames()[3].mid(3, 16)),
              "41 42 43 00 00 00 00 00 00 00 00 00 00 00 00 00");
    EXPECT_EQ(spacedHex(sim.commandFrames()[4].mid(3, 2)), "FD E4");
    EXPECT_EQ(sim.timeZone, -540);
    EXPECT_EQ(station.values.Tz, 540);
    EXPECT_EQ(sim.longitude, -12.25);
    EXPECT_EQ(sim.latitude, 90.0);
    EXPECT_EQ(sim.origin, 359.99);
    EXPECT_EQ(station.device.originAngle, 359.99);

    frmOption again(station, nullptr);
    again.activate();
    // Twenty letters are cut to the field's 16. The time zone +1.5 rounds to the even 2, where the
    // -540.5 above went to -540, and the station keeps it as -2.
    again.txt_sn->setText("ABCDEFGHIJKLMNOPQRST");
    again.txt_tz->setText("+1.5");
    again.okClicked();
    EXPECT_EQ(sim.serialNumber, "ABCDEFGHIJKLMNOP");
    EXPECT_EQ(sim.timeZone, 2);
    EXPECT_EQ(station.values.Tz, -2);
    EXPECT_TRUE(prompter.asked.empty());
}

TEST_F(DeviceSettingsDialog, InputErrors)
{
    struct Case {
        const char *name;
        const char *tz, *lon, *lat, *org;
        const char *message; // empty: none
        bool siteSent;
        bool originSent;
        qint16 siteTz; // afterwards
        double siteLon;
    };
    // Typed site values are taken in the order time zone, longitude, latitude, and the first bad
    // one ends the group. Those before it have already reached the station: with latitude 95 the
    // site ends at 600 and 140.0, although no site frame is sent. The origin is handled on its
    // own, so it still goes out, and a bad origin is dropped without a message.
    const Case cases[] = {
        {"time zone 800", "800", "139", "35", "10", "Input Error TimeZone Data.", false, true, 540,
         139.315},
        {"time zone text", "JST", "139", "35", "10", "Input Error TimeZone Data.", false, true, 540,
         139.315},
        {"longitude 181", "-600", "181", "35", "10", "Input Error Longitude Data.", false, true,
         600, 139.315},
        {"latitude 95", "-600", "140", "95", "10", "Input Error Latitude Data.", false, true, 600,
         140.0},
        {"latitude -90.5", "-600", "140", "-90.5", "10", "Input Error Latitude Data.", false, true,
         600, 140.0},
        {"origin 360", "-540", "139", "35", "360", "", true, false, 540, 139.0},
        {"origin -1", "-540", "139", "35", "-1", "", true, false, 540, 139.0},
        {"origin empty", "-540", "139", "35", "", "", true, false, 540, 139.0},
        {"time zone 720", "720", "-180", "-90", "0", "", true, true, -720, -180.0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        station.values = ModuleValues{};
        prompter.asked.clear();
        // Without activate() nothing is read from the device, so the fields hold what the test
        // types; the serial number stays unfilled and no frame is sent for it.
        frmOption dlg(station, nullptr);
        dlg.txt_tz->setText(c.tz);
        dlg.txt_lon->setText(c.lon);
        dlg.txt_lat->setText(c.lat);
        dlg.txt_org->setText(c.org);
        const size_t before = sim.commandFrames().size();
        dlg.okClicked();
        QStringList sent;
        for (size_t i = before; i < sim.commandFrames().size(); ++i)
            sent << QString::number(quint8(sim.commandFrames()[i][2]), 16);
        QStringList expected;
        if (c.siteSent)
            expected << "80";
        if (c.originSent)
            expected << "84";
        EXPECT_EQ(sent, expected);
        EXPECT_EQ(prompter.messages(), *c.message ? QStringList{c.message} : QStringList{});
        EXPECT_EQ(dlg.result(), QDialog::Accepted);
        EXPECT_EQ(station.values.Tz, c.siteTz);
        EXPECT_EQ(station.values.Longitude, c.siteLon);
    }
    EXPECT_TRUE(log().isEmpty());
}

TEST_F(DeviceSettingsDialog, WriteFailuresAreLoggedAndTheNextGroupGoesOn)
{
    using F = ShadeSim::Fault;
    struct Case {
        const char *name;
        F fault;
        QStringList logged;
    };
    // The first three are logged with what went wrong. An ACK that no further reply follows is not
    // logged, yet it does not announce a new site either: siteChanges stays 0 in this case too.
    const Case cases[] = {
        {"silent", F::Silent, {"OptionSetup Timezone:Receive ERROR"}},
        {"NAK for ACK", F::NotAck, {"OptionSetup Timezone:Except[ACK]"}},
        {"wrong command", F::WrongCommand, {"OptionSetup Timezone:Except[CMD]"}},
        {"ACK only", F::AckOnly, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QFile::remove(profile.logPath());
        siteChanges = 0;
        // The fault is tied to the site command, so the origin write that follows is answered
        // normally.
        sim.setFault(c.fault, frame::cmd::WriteSite);
        frmOption dlg(station, nullptr);
        dlg.txt_tz->setText("-540");
        dlg.txt_lon->setText("139");
        dlg.txt_lat->setText("35");
        dlg.txt_org->setText("1");
        const size_t before = sim.commandFrames().size();
        dlg.okClicked();
        EXPECT_EQ(log(), c.logged);
        EXPECT_EQ(siteChanges, 0);
        ASSERT_EQ(sim.commandFrames().size(), before + 2);
        EXPECT_EQ(quint8(sim.commandFrames().back()[2]), frame::cmd::WriteOrigin);
        EXPECT_EQ(sim.origin, 1.0);
    }
}

TEST_F(DeviceSettingsDialog, FailedReadLeavesTheSiteAsItWas)
{
    for (ShadeSim::Fault f : {ShadeSim::Fault::ShortReply, ShadeSim::Fault::BadChecksum}) {
        sim.setFault(f, frame::cmd::ReadSite);
        station.values = ModuleValues{};
        frmOption dlg(station, nullptr);
        dlg.activate();
        EXPECT_EQ(dlg.txt_sn->text(), "SIM-000001");
        EXPECT_EQ(dlg.txt_tz->text(), "-540");
        // 35.74 is the station's own latitude, where the device has 35.0: a damaged site reply
        // changes neither the field nor the station. The serial number and origin, read by
        // separate commands, still come from the device.
        EXPECT_EQ(dlg.txt_lat->text(), "35.74");
        EXPECT_EQ(dlg.txt_org->text(), "12.50");
        EXPECT_EQ(station.values.Latitude, ModuleValues{}.Latitude);
    }
}

TEST_F(DeviceSettingsDialog, DeviceValuesOutOfRangeKeepTheFieldsValue)
{
    // The same bounds as typed values; a value beyond them is a receive error.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        const char *name;
        qint16 tz;
        double lon, lat, org;
        const char *shownTz, *shownLon, *shownLat, *shownOrg;
        QStringList logged;
    };
    const QStringList siteError{"OptionSetup Timezone:Receive ERROR"};
    const QStringList originError{"OptionSetup origin:Receive ERROR"};
    // Values read are judged one by one, unlike typed ones: with latitude 95 the longitude is
    // still taken as 139.00, and with time zone 721 both angles are. A rejected value leaves its
    // field at the station's value, and its group gets one log line. The last row sits on the
    // bounds, which are allowed.
    const Case cases[] = {
        {"latitude 95", -540, 139, 95, 12.5, "-540", "139.00", "35.74", "12.50", siteError},
        {"latitude NaN", -540, 139, nan, 12.5, "-540", "139.00", "35.74", "12.50", siteError},
        {"latitude 1e308", -540, 139, 1e308, 12.5, "-540", "139.00", "35.74", "12.50", siteError},
        {"longitude 180.5", -600, 180.5, -35, 12.5, "-600", "139.32", "-35.00", "12.50", siteError},
        {"longitude -inf", -600, -inf, -35, 12.5, "-600", "139.32", "-35.00", "12.50", siteError},
        {"time zone 721", 721, 10, 20, 12.5, "-540", "10.00", "20.00", "12.50", siteError},
        {"origin 360", -540, 139, 35, 360, "-540", "139.00", "35.00", "0.00", originError},
        {"origin -0.5", -540, 139, 35, -0.5, "-540", "139.00", "35.00", "0.00", originError},
        {"origin NaN", -540, 139, 35, nan, "-540", "139.00", "35.00", "0.00", originError},
        {"bounds", 720, -180, -90, 0, "720", "-180.00", "-90.00", "0.00", {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QFile::remove(profile.logPath());
        station.values = ModuleValues{};
        // Not part of ModuleValues, so it needs its own reset; the 0.00 expected for a rejected
        // origin comes from here.
        station.device.originAngle = 0;
        sim.timeZone = c.tz;
        sim.longitude = c.lon;
        sim.latitude = c.lat;
        sim.origin = c.org;
        frmOption dlg(station, nullptr);
        dlg.activate();
        EXPECT_EQ(dlg.txt_sn->text(), "SIM-000001");
        EXPECT_EQ(dlg.txt_tz->text(), c.shownTz);
        EXPECT_EQ(dlg.txt_lon->text(), c.shownLon);
        EXPECT_EQ(dlg.txt_lat->text(), c.shownLat);
        EXPECT_EQ(dlg.txt_org->text(), c.shownOrg);
        EXPECT_EQ(log(), c.logged);
        // Only what passed became the site's.
        EXPECT_EQ(station.values.Tz, std::abs(c.tz) <= 720 ? -c.tz : ModuleValues{}.Tz);
        EXPECT_TRUE(std::isfinite(station.values.Latitude));
        EXPECT_LE(std::fabs(station.values.Latitude), 90);
        EXPECT_TRUE(std::isfinite(station.values.Longitude));
        EXPECT_LE(std::fabs(station.values.Longitude), 180);
        // acksReceived() counts through the whole test, and the pointer difference gives the row's
        // number from 0: 3 after the first row, 6 after the second. A reply with a value out of
        // range is acknowledged too. The loop has to go by reference for this subtraction.
        EXPECT_EQ(sim.acksReceived(), 3 * (&c - cases + 1));
    }
}

TEST_F(DeviceSettingsDialog, LongerRepliesAreReadByTheirLayout)
{
    // 20 bytes where the serial number has 16: only the field is shown.
    sim.serialNumber = "SIM-0001-EXTRA-L";
    sim.extraData = "ONG!";
    sim.setFault(ShadeSim::Fault::LongReply);
    frmOption dlg(station, nullptr);
    dlg.activate();
    EXPECT_EQ(dlg.txt_sn->text(), "SIM-0001-EXTRA-L");
    EXPECT_EQ(dlg.txt_tz->text(), "-540");
    EXPECT_EQ(dlg.txt_lon->text(), "139.00");
    EXPECT_EQ(dlg.txt_lat->text(), "35.00");
    EXPECT_EQ(dlg.txt_org->text(), "12.50");
    EXPECT_EQ(sim.acksReceived(), 3);
    EXPECT_TRUE(log().isEmpty());
}

TEST_F(DeviceSettingsDialog, CancelSendsNothing)
{
    station.values.Tz = 0;
    frmOption dlg(station, nullptr);
    dlg.activate();
    const size_t before = sim.commandFrames().size();
    QTest::mouseClick(dlg.Command2, Qt::LeftButton);
    EXPECT_EQ(dlg.result(), QDialog::Rejected);
    EXPECT_EQ(sim.commandFrames().size(), before);
    EXPECT_EQ(station.values.Tz, 540); // what was read stays
}

// Here the year goes out in full and month and day count from 1, unlike in the camera's search
// query; no value is padded, so 7:49:07 gives 7, 49, 7.
TEST(ClockQuery, QueryText)
{
    EXPECT_EQ(buildSystemQuery(systemQueryNames(),
                               systemQueryValues(QDateTime(QDate(2006, 3, 1), QTime(7, 49, 7)))),
              "?i_year=2006&i_mon=3&i_day=1&i_hour=7&i_min=49&i_sec=7");
    EXPECT_EQ(buildSystemQuery(systemQueryNames(),
                               systemQueryValues(QDateTime(QDate(2006, 12, 31), QTime(0, 0, 0)))),
              "?i_year=2006&i_mon=12&i_day=31&i_hour=0&i_min=0&i_sec=0");
    EXPECT_EQ(recordUrl("http://127.0.0.1:80"), "http://127.0.0.1:80/cgi/live_s_hide2.cgi?rec=1");
}

TEST_F(ClockCalibration, RunSetsTheCameraClockThenRecords)
{
    clock.setNow(QDateTime(QDate(2006, 3, 1), QTime(7, 49, 7)));
    const qint16 counter = station.rec.secondsCounter;
    const qint64 start = elapsed();
    window.run();
    ASSERT_EQ(loads.size(), 2u);
    // The query holds the time at which the run began, 7:49:07, although the page is loaded 1000
    // ms later.
    EXPECT_EQ(loads[0].url, "http://127.0.0.1:8080/cgi/conf_sys_inp.cgi"
                            "?i_year=2006&i_mon=3&i_day=1&i_hour=7&i_min=49&i_sec=7");
    EXPECT_EQ(loads[0].at - start, 1000);
    EXPECT_EQ(loads[1].url, "http://127.0.0.1:8080/cgi/live_s_hide2.cgi?rec=1");
    // The camera gets 7 s between the clock setting and the start of recording, and 3 s more pass
    // before run() returns at 11000 ms.
    EXPECT_EQ(loads[1].at - start, 8000);
    EXPECT_EQ(elapsed() - start, 11000);
    // The waits hold the thread: the panel clock did not tick meanwhile.
    EXPECT_EQ(station.rec.secondsCounter, counter);

    EXPECT_EQ(window.windowTitle(), QStringLiteral("時刻校正"));
    EXPECT_EQ(window.txtSystemQuery->text(),
              "?i_year=2006&i_mon=3&i_day=1&i_hour=7&i_min=49&i_sec=7");
    EXPECT_EQ(window.Label2[0]->text(), QStringLiteral("カメラ時刻校正:2006/03/01 7:49:07"));
    EXPECT_EQ(window.Label2[0]->palette().color(QPalette::WindowText), QColor(0, 0, 255));
    EXPECT_EQ(window.Label2[1]->text(), "");
    EXPECT_TRUE(window.Command3->isEnabled());
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
    EXPECT_EQ(window.result(), 0); // recording off: stays open
    EXPECT_EQ(log(), QStringList{"Adjust Time : 2006/03/01 7:49:07"});
    EXPECT_TRUE(sim.received().isEmpty()); // the run leaves the controller alone
}

TEST_F(ClockCalibration, BusyWhileRunningAndClosesItselfWhenRecording)
{
    station.state.setRecording(true);
    // Both flags gather over the ticks of the run: a single tick with the button disabled turns
    // the first to false, and one with a busy cursor turns the second to true. After run() it
    // would be too late to look, as both are restored by then.
    bool closeEnabledDuringRun = true;
    bool busyDuringRun = false;
    clock.onTick = [&] {
        closeEnabledDuringRun = closeEnabledDuringRun && window.Command3->isEnabled();
        busyDuringRun = busyDuringRun || QApplication::overrideCursor() != nullptr;
    };
    window.run();
    EXPECT_FALSE(closeEnabledDuringRun);
    EXPECT_TRUE(busyDuringRun);
    EXPECT_EQ(window.result(), QDialog::Accepted);
}

TEST_F(ClockCalibration, TimeAdjustSetsTheControllerClock)
{
    EXPECT_TRUE(window.TimeAdjust());
    EXPECT_EQ(sim.clock, QDateTime(QDate(2012, 3, 1), QTime(7, 49, 7)));
    EXPECT_EQ(sim.trackingChanges, (std::vector<bool>{false, true}));
    ASSERT_EQ(sim.commandFrames().size(), 3u);
    EXPECT_EQ(spacedHex(sim.commandFrames()[0]), "02 01 A8 00 A8 03");
    // Two bytes for each value, one decimal digit to a byte: 2012-03-01 7:49:07 goes as 12, 03,
    // 01, 07, 49, 07, twelve bytes or 0C, and the year loses its century.
    EXPECT_EQ(spacedHex(sim.commandFrames()[1]),
              "02 0C 48 01 02 00 03 00 01 00 07 04 09 00 07 6A 03");
    EXPECT_EQ(spacedHex(sim.commandFrames()[2]), "02 01 A8 01 A9 03");
    EXPECT_EQ(sim.acksReceived(), 3);
    EXPECT_FALSE(portIsOpen(station));
    EXPECT_TRUE(log().isEmpty());
    EXPECT_TRUE(prompter.asked.empty());
}

TEST_F(ClockCalibration, TimeAdjustWithoutADevice)
{
    struct Case {
        const char *name;
        std::function<void()> arrange;
        qint64 minMs, maxMs; // how long it waits for the device
        QStringList shown;
        QStringList logged;
    };
    // What arrange() changes stays for the next case, so the order matters: the line stays dead in
    // the second, which does not get that far because COM2 cannot be opened. The other way round,
    // the stored port 2 would keep the first from reaching the line.
    const Case cases[] = {
        {"no device on the line",
         [this] { simAttached = false; },
         6000,
         9000,
         {"Communication is unusual. Please check connection."},
         {"SunRunning OFF:Recive[ACK]", "CLOCK SET:Racive Error"}},
        {"no port",
         [this] { profile.store("Communication", "Port", "2"); },
         0,
         1000,
         {"Initialization of a communication port went wrong."},
         {"initCommunication:COM Port EEROR"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QFile::remove(profile.logPath());
        prompter.asked.clear();
        c.arrange();
        const qint64 start = elapsed();
        EXPECT_FALSE(window.TimeAdjust());
        EXPECT_GE(elapsed() - start, c.minMs);
        EXPECT_LE(elapsed() - start, c.maxMs);
        EXPECT_EQ(prompter.messages(), c.shown);
        EXPECT_EQ(log(), c.logged);
        EXPECT_FALSE(portIsOpen(station));
    }
}

TEST_F(ClockCalibration, TimeAdjustStepFailures)
{
    using F = ShadeSim::Fault;
    struct Case {
        const char *name;
        F fault;
        int command;
        bool result;
        QStringList logged;
        QStringList shown;
    };
    // A NAK or wrong command for tracking is logged for both off and on but does not stop the
    // clock from being set, so the result stays true. Each clock failure gives false. What the
    // user sees differs: a NAK is only logged, while a wrong command logs the same text and also
    // shows a message.
    const Case cases[] = {
        {"tracking NAK",
         F::NotAck,
         frame::cmd::SunRunning,
         true,
         {"SunRunning OFF:Except[ACK]", "SunRunning ON:Except[ACK]"},
         {}},
        {"tracking wrong command",
         F::WrongCommand,
         frame::cmd::SunRunning,
         true,
         {"SunRunning OFF:Except[CMD]", "SunRunning ON:Except[CMD]"},
         {}},
        {"tracking ACK only", F::AckOnly, frame::cmd::SunRunning, true, {}, {}},
        {"clock NAK", F::NotAck, frame::cmd::ClockSet, false, {"CLOCK SET:Except[ACK]"}, {}},
        {"clock wrong command",
         F::WrongCommand,
         frame::cmd::ClockSet,
         false,
         {"CLOCK SET:Except[ACK]"},
         {"A time setup at the appointed time went wrong."}},
        {"clock silent",
         F::Silent,
         frame::cmd::ClockSet,
         false,
         {"CLOCK SET:Racive Error"},
         {"Communication is unusual. Please check connection."}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QFile::remove(profile.logPath());
        prompter.asked.clear();
        sim.trackingChanges.clear();
        sim.setFault(c.fault, c.command);
        EXPECT_EQ(window.TimeAdjust(), c.result);
        EXPECT_EQ(log(), c.logged);
        EXPECT_EQ(prompter.messages(), c.shown);
        EXPECT_FALSE(portIsOpen(station));
        // Tracking is always started again.
        if (c.command == frame::cmd::ClockSet) {
            // Only a fault on the clock command leaves the tracking commands undisturbed, so only
            // there both switches are expected: off before, and on again even after the clock
            // failed.
            EXPECT_EQ(sim.trackingChanges, (std::vector<bool>{false, true}));
        }
    }
}
