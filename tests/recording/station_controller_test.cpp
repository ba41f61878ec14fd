// The station's controller without a window: what a station without a
// screen arms with, the first start of a station left alone, and the
// display settings a start leaves.

#include "recording/recording_loop.h"
#include "recording/station_controller.h"
#include "settings/setting_keys.h"
#include "test_station.h"

#include <gtest/gtest.h>

namespace {

// A station with no windows, its settings in the temporary store; the
// shot's fetch is watched and answers like a camera that is not there, so
// nothing leaves the machine.
struct Headless : ::testing::Test {
    Headless()
    {
        t.shell.reset();
        t.profile.store(keys::DataPath, "PathDataFile", t.profile.dataDir());
        for (const auto &[key, value] : {std::pair{"StartHour", "0"},
                                         {"StartMinute", "0"},
                                         {"EndHour", "23"},
                                         {"EndMinute", "59"},
                                         {"IntervalMinute", "1"}})
            t.profile.store(keys::Operation, key, value);
    }
    // Runs the loop, armed as the expired countdown leaves it, for `minutes`.
    void runArmed(int minutes)
    {
        t.station->state.setRecording(true);
        RecordingLoop loop(*t.station);
        loop.fetch = [this](const QString &url, const DownloadOptions &) {
            fetched << url;
            return FetchResult{{}, QStringLiteral("connect refused")};
        };
        const QDateTime until = t.clock.now().addSecs(60 * minutes);
        loop.stopWhen = [&] { return t.clock.now() >= until; };
        loop.run();
    }
    int logged(const QString &prefix) const
    {
        int n = 0;
        for (const QString &m : t.profile.logMessages())
            n += m.startsWith(prefix);
        return n;
    }

    TestStation t{QDateTime(QDate(2005, 6, 3), QTime(9, 0, 30))};
    QStringList fetched;
};

TEST_F(Headless, LeftAloneWithTheFactoryAddressItNeverFetches)
{
    t.station->unattended = true;
    runArmed(3);

    EXPECT_TRUE(fetched.isEmpty()) << fetched.join(' ').toStdString();
    const StationState &state = t.station->state;
    EXPECT_FALSE(state.rec().recording);
    EXPECT_EQ(state.status(), "Ready");
    const QString reason = state.notRecordingReason();
    EXPECT_TRUE(reason.contains("IP")) << reason.toStdString();
    EXPECT_TRUE(reason.contains(t.settings->fileName())) << reason.toStdString();
    EXPECT_TRUE(reason.contains("--camera")) << reason.toStdString();
    EXPECT_EQ(t.station->snapshots.current()->notRecordingReason, reason);
    // Said once, not at every pass.
    EXPECT_EQ(logged("Camera address not set"), 1);
}

struct AddressCase {
    const char *name;
    bool unattended;
    const char *storedIp; // nullptr: never set; "%1": the factory address
    const char *firstUrl; // nullptr: nothing fetched; "%1": the factory address
};

// The factory address from the settings' own default: the fetch seam only
// records it, nothing connects.
QString withFactoryAddress(const char *text)
{
    return QString::fromLatin1(text).replace(QLatin1String("%1"), keys::IP.defaultText);
}

class FirstStart : public Headless, public ::testing::WithParamInterface<AddressCase> {};

TEST_P(FirstStart, FetchesOnlyFromAnAddressSomebodyGave)
{
    const AddressCase &c = GetParam();
    t.station->unattended = c.unattended;
    if (c.storedIp) {
        t.profile.store(keys::Settings, "IP", withFactoryAddress(c.storedIp));
        t.profile.store(keys::Settings, "IP-Port", "1");
    }
    runArmed(2);
    if (!c.firstUrl) {
        EXPECT_TRUE(fetched.isEmpty());
        return;
    }
    ASSERT_FALSE(fetched.isEmpty());
    EXPECT_EQ(fetched.first(), withFactoryAddress(c.firstUrl));
    EXPECT_TRUE(t.station->rec.recording);
    EXPECT_TRUE(t.station->state.notRecordingReason().isEmpty());
}

INSTANTIATE_TEST_SUITE_P(
    Addresses, FirstStart,
    ::testing::Values(
        AddressCase{"UnattendedUnset", true, nullptr, nullptr},
        AddressCase{"UnattendedSet", true, "127.0.0.1", "http://127.0.0.1:1/Images/full.jpg"},
        // Set to the factory value on purpose is set: the operator chose it.
        AddressCase{"UnattendedSetToTheDefault", true, "%1", "http://%1:1/Images/full.jpg"},
        // Somebody at the station sees the address on the panel.
        AddressCase{"AttendedUnset", false, nullptr, "http://%1:80/Images/full.jpg"}),
    [](const auto &info) { return std::string(info.param.name); });

struct DisplayCase {
    const char *name;
    bool unattended;
    bool lr, date;
    JpegType jpegType;
};

class DisplaySettings : public Headless, public ::testing::WithParamInterface<DisplayCase> {};

TEST_P(DisplaySettings, AreForcedOnlyWithSomebodyAtTheStation)
{
    const DisplayCase &c = GetParam();
    t.profile.store(keys::Settings, "LrFlg", "1");
    t.profile.store(keys::Settings, "DateFlg", "1");
    t.profile.store(keys::Settings, "JpegTyp", "10");
    t.station->unattended = c.unattended;
    RecordingLoop loop(*t.station);
    loop.startStation();
    const ModuleValues &v = t.station->values;
    EXPECT_EQ(v.LrFlg, c.lr);
    EXPECT_EQ(v.DateFlg, c.date);
    EXPECT_EQ(v.JpegTyp, c.jpegType);
}

INSTANTIATE_TEST_SUITE_P(
    Starts, DisplaySettings,
    ::testing::Values(DisplayCase{"Attended", false, false, false, JpegType::Exif},
                      DisplayCase{"Unattended", true, true, true, JpegType::Jpeg444}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(Headless, LoadsTheScheduleAndTicksTheSerialClockWithoutAPanel)
{
    t.station->unattended = true;
    t.profile.store(keys::Settings, "IP", "127.0.0.1");
    RecordingLoop loop(*t.station);
    loop.startStation();
    StationController &controller = *t.controller;
    EXPECT_EQ(controller.scheduleTexts()[5], "1");
    EXPECT_EQ(t.station->state.dataFolder(), t.profile.dataDir());

    t.station->state.setSecondsCounter(0);
    t.clock.advance(5000);
    EXPECT_EQ(t.station->rec.secondsCounter, 5);

    EXPECT_TRUE(controller.start());
    EXPECT_EQ(t.station->rec.startTime, QTime(0, 0));
    EXPECT_EQ(t.station->rec.endTime, QTime(23, 59));
    EXPECT_EQ(t.station->rec.interval, QTime(0, 1));
    EXPECT_EQ(t.station->state.status(), "Recording Standby");
    controller.stop();
    EXPECT_FALSE(t.station->rec.recording);
    EXPECT_EQ(t.profile.logMessages().filter("Recording").size(), 2);
}

} // namespace
