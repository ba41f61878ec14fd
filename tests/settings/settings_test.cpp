// Loading and saving the settings through the operation panel, against the
// real store in a temporary folder.

#include "panel/operation_panel.h"
#include "settings/setting_keys.h"
#include "test_station.h"

#include <QCheckBox>
#include <QLineEdit>
#include <gtest/gtest.h>

namespace {

// Checks how stored setting texts turn into panel fields and module values, and what writeSetup()
// then puts back in the store. The panel tests fill the temporary profile first and build
// LoadedPanel afterwards, because its constructor already runs initOperation(), which does the
// loading. They then compare the fields, the station's values and the stored texts. The last two
// tests work without a panel: they read and write through the settings object and reopen it, so
// that the texts have to survive the file.
struct LoadedPanel {
    explicit LoadedPanel(TestStation &t) : panel(*t.station) { panel.initOperation(); }
    frmOperation panel;
};

TEST(Settings, FirstRunShowsTheDefaults)
{
    TestStation t;
    LoadedPanel p(t);
    // Index 4 is left out: 0 to 3 are the start and end times, 5 and 6 the interval's minutes and
    // seconds. They are compared as text, so "00" must keep both digits.
    const QStringList fields = {p.panel.Text1[0]->text(), p.panel.Text1[1]->text(),
                                p.panel.Text1[2]->text(), p.panel.Text1[3]->text(),
                                p.panel.Text1[5]->text(), p.panel.Text1[6]->text()};
    EXPECT_EQ(fields, (QStringList{"9", "0", "17", "0", "30", "00"}));
    EXPECT_EQ(p.panel.txt_lat->text(), "35.738");
    EXPECT_EQ(p.panel.txt_long->text(), "139.315");
    EXPECT_EQ(p.panel.txt_tz->text(), "9");
    EXPECT_EQ(p.panel.txtIp->text(), keys::IP.defaultText);
    EXPECT_EQ(p.panel.txtPort->text(), "80");
    const ModuleValues &v = t.station->values;
    EXPECT_EQ(v.AdjTime, 1);
    EXPECT_EQ(v.Quality, 24);
    EXPECT_EQ(v.JpegTyp, JpegType::Jpeg444);
    EXPECT_EQ(v.Delay, 15);
    // Minutes, where the panel shows hours: 540 / 60 = 9.
    EXPECT_EQ(v.Tz, 540);
    EXPECT_FALSE(v.LrFlg);
    EXPECT_FALSE(v.DateFlg);
    EXPECT_FALSE(v.RawFlg);
    EXPECT_TRUE(p.panel.chk_time->isChecked());
}

TEST(Settings, WriteSetupStoresEveryKey)
{
    TestStation t;
    LoadedPanel p(t);
    // Nothing was stored or edited before this, so each text expected below comes from a default
    // that went through the panel and the module values.
    p.panel.writeSetup();
    const std::pair<const keys::Key *, QString> expected[] = {
        {&keys::StartHour, "9"},
        {&keys::StartMinute, "0"},
        {&keys::EndHour, "17"},
        {&keys::EndMinute, "0"},
        {&keys::IntervalMinute, "30"},
        {&keys::IntervalSecond, "00"},
        {&keys::Latitude, "35.738"},
        {&keys::Longitude, "139.315"},
        {&keys::Tz, "540"},
        {&keys::Quality, "24"},
        {&keys::LrFlg, "0"},
        {&keys::DateFlg, "0"},
        {&keys::Delay, "15"},
        {&keys::JpegTyp, "10"},
        {&keys::RawFlg, "0"},
        {&keys::AdjTime, "1"},
        {&keys::IP, keys::IP.defaultText},
        {&keys::IPPort, "80"},
    };
    for (const auto &[key, text] : expected) {
        SCOPED_TRACE(key->name.toStdString());
        EXPECT_EQ(t.profile.stored(key->section, key->name), text);
    }
}

// A flag is False only for the exact text "0"; saving writes "1" or "0".
struct FlagCase {
    const char *stored;
    bool loaded;
    const char *saved;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// FlagCase; without it a failing case would be printed as raw bytes.
void PrintTo(const FlagCase &c, std::ostream *os)
{
    *os << '"' << c.stored << '"';
}

class StoredFlag : public ::testing::TestWithParam<FlagCase> {};

TEST_P(StoredFlag, LoadsAndSavesBack)
{
    const FlagCase c = GetParam();
    TestStation t;
    for (const keys::Key *k : {&keys::LrFlg, &keys::DateFlg, &keys::RawFlg})
        t.profile.store(k->section, k->name, QString::fromUtf8(c.stored));
    LoadedPanel p(t);
    EXPECT_EQ(t.station->values.LrFlg, c.loaded);
    EXPECT_EQ(t.station->values.DateFlg, c.loaded);
    EXPECT_EQ(t.station->values.RawFlg, c.loaded);
    p.panel.writeSetup();
    for (const keys::Key *k : {&keys::LrFlg, &keys::DateFlg, &keys::RawFlg})
        EXPECT_EQ(t.profile.stored(k->section, k->name), QString::fromUtf8(c.saved));
}

// The comparison is by text, not by number, so "00" loads as true and is saved as "1". A stored
// empty text is true as well, while a key that was never stored loads as false, as the first-run
// test shows.
INSTANTIATE_TEST_SUITE_P(Texts, StoredFlag,
                         ::testing::Values(FlagCase{"", true, "1"}, FlagCase{"0", false, "0"},
                                           FlagCase{"True", true, "1"}, FlagCase{"7", true, "1"},
                                           FlagCase{"00", true, "1"}, FlagCase{"1", true, "1"}));

// Conversions of stored values that reach the module values and back.
struct ValueCase {
    // Must point at the keys object itself, since moduleText() compares addresses, not names.
    const keys::Key *key;
    const char *stored;
    const char *shownOrValue; // what the panel or the module value holds
    const char *saved;
};

void PrintTo(const ValueCase &c, std::ostream *os)
{
    *os << c.key->name.toStdString() << "=\"" << c.stored << '"';
}

class StoredValue : public ::testing::TestWithParam<ValueCase> {};

// Gives the loaded value of one key as text, so that a single table can cover numbers and panel
// fields. A key without a branch here yields an empty text, so a new key in the table needs its
// own branch.
QString moduleText(const TestStation &t, const frmOperation &panel, const keys::Key *key)
{
    const ModuleValues &v = t.station->values;
    // Both sides are joined because they can differ: a stored 330 shows 5.5 hours while the value
    // holds 360 minutes.
    if (key == &keys::Tz)
        return panel.txt_tz->text() + " -> " + QString::number(v.Tz);
    if (key == &keys::AdjTime)
        return QString::number(v.AdjTime);
    if (key == &keys::Quality)
        return QString::number(v.Quality);
    if (key == &keys::Delay)
        return QString::number(v.Delay);
    if (key == &keys::JpegTyp)
        return QString::number(qint16(v.JpegTyp));
    if (key == &keys::Latitude)
        return panel.txt_lat->text();
    if (key == &keys::Longitude)
        return panel.txt_long->text();
    return {};
}

TEST_P(StoredValue, LoadsAndSavesBack)
{
    const ValueCase c = GetParam();
    TestStation t;
    t.profile.store(c.key->section, c.key->name, QString::fromUtf8(c.stored));
    LoadedPanel p(t);
    EXPECT_EQ(moduleText(t, p.panel, c.key), QString::fromUtf8(c.shownOrValue));
    p.panel.writeSetup();
    // The save writes what was loaded, not what was stored: "abc" for Quality loads as the default
    // 24, and "24" replaces it.
    EXPECT_EQ(t.profile.stored(c.key->section, c.key->name), QString::fromUtf8(c.saved));
}

// For 330 the panel shows 330 / 60 = 5.5, the whole-hour handling makes it 6, and 6 * 60 = 360 is
// held and saved. Texts that are no number, and an empty Delay or Latitude, fall back to the
// default, unlike an empty flag. For AdjTime, 0 stays 0, while 7 and -1 both load as 1.
INSTANTIATE_TEST_SUITE_P(
    Texts, StoredValue,
    ::testing::Values(
        // The zone is shown in hours; its change handling takes whole hours.
        ValueCase{&keys::Tz, "330", "5.5 -> 360", "360"},
        ValueCase{&keys::Tz, "-540", "-9 -> -540", "-540"},
        ValueCase{&keys::Tz, "99999", "9 -> 540", "540"}, // beyond 16 bits: default
        ValueCase{&keys::Tz, "abc", "9 -> 540", "540"}, ValueCase{&keys::AdjTime, "7", "1", "1"},
        ValueCase{&keys::AdjTime, "-1", "1", "1"}, ValueCase{&keys::AdjTime, "0", "0", "0"},
        ValueCase{&keys::Quality, "abc", "24", "24"}, ValueCase{&keys::Quality, "56", "56", "56"},
        ValueCase{&keys::Quality, "40000", "24", "24"}, ValueCase{&keys::Delay, "", "15", "15"},
        ValueCase{&keys::JpegTyp, "98", "98", "98"},
        ValueCase{&keys::Latitude, "", "35.738", "35.738"},
        ValueCase{&keys::Latitude, "-33.8688", "-33.8688", "-33.8688"},
        ValueCase{&keys::Longitude, "x", "139.315", "139.315"}));

TEST(Settings, ScheduleFieldsAreStoredAsTheyStand)
{
    TestStation t;
    t.profile.store(keys::Operation, "EndMinute", "7x");
    LoadedPanel p(t);
    EXPECT_EQ(p.panel.Text1[3]->text(), "7x");
    p.panel.Text1[0]->setText("");
    p.panel.Text1[5]->setText(" 15 ");
    p.panel.writeSetup();
    // An emptied field is saved as empty; the default "9" does not come back in its place.
    EXPECT_EQ(t.profile.stored(keys::Operation, "StartHour"), "");
    EXPECT_EQ(t.profile.stored(keys::Operation, "IntervalMinute"), " 15 ");
    EXPECT_EQ(t.profile.stored(keys::Operation, "EndMinute"), "7x");
}

TEST(Settings, CameraAddressTextIsKeptVerbatim)
{
    TestStation t;
    // The leading space and the comma are what an INI file can trim or split when a value is not
    // quoted.
    t.profile.store(keys::Settings, "IP", " 127.0.0.1, x");
    t.profile.store(keys::Settings, "IP-Port", "");
    {
        LoadedPanel p(t);
        EXPECT_EQ(p.panel.txtIp->text(), " 127.0.0.1, x");
        EXPECT_EQ(p.panel.txtPort->text(), "");
        p.panel.writeSetup();
    }
    // Reopened so that the texts below have been through the file, after the panel's scope has
    // ended.
    t.reopenSettings();
    EXPECT_EQ(t.settings->read(keys::IP), " 127.0.0.1, x");
    EXPECT_EQ(t.settings->read(keys::IPPort), "");
}

TEST(Settings, HandEditedValuesWithCommasReadBackAsWritten)
{
    TestStation t;
    // Written as raw file text, past the store's own quoting. The doubled comma checks that an
    // empty piece between commas is kept, and the quoted "8,0" that only the quotes are dropped.
    t.profile.writeStoreFile("[DataPath]\n"
                             "PathDataFile=/srv/sky,cam\n"
                             "[Settings]\n"
                             "IP=cam,1,,2\n"
                             "IP-Port=\"8,0\"\n");
    t.reopenSettings();
    EXPECT_EQ(t.settings->read(keys::PathDataFile), "/srv/sky,cam");
    EXPECT_EQ(t.settings->read(keys::IP), "cam,1,,2");
    EXPECT_EQ(t.settings->read(keys::IPPort), "8,0");
    // Written back, the store quotes them and they come back the same.
    t.settings->write(keys::PathDataFile, t.settings->read(keys::PathDataFile));
    t.settings->sync();
    t.reopenSettings();
    EXPECT_EQ(t.settings->read(keys::PathDataFile), "/srv/sky,cam");
}

TEST(Settings, StoreReadsMissingAndEmptyKeys)
{
    TestStation t;
    EXPECT_EQ(t.settings->read("Operation", "StartHour", "9"), "9");
    t.settings->write("Operation", "StartHour", "");
    // The default stands in for a missing key only; an empty text counts as a stored value, here
    // and after the reopening below.
    EXPECT_EQ(t.settings->read("Operation", "StartHour", "9"), "");
    // The space in the key name has to survive the file too.
    t.settings->write("Operation", "Mode Auto", "True");
    t.settings->sync();
    EXPECT_TRUE(QFile::exists(t.profile.settingsFile()));
    t.reopenSettings();
    EXPECT_EQ(t.settings->read("Operation", "Mode Auto", "-"), "True");
    EXPECT_EQ(t.settings->read("Operation", "StartHour", "9"), "");
}

} // namespace
