// The countdown on the virtual clock: 99 ticks of 105 ms.

#include "settings/setting_keys.h"
#include "shell/auto_start_window.h"
#include "test_station.h"

#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <gtest/gtest.h>
#include <optional>

namespace {

// The callback captures this, so a Countdown must stay where it was built. outcome is declared
// before window: it exists, empty, before the window could report anything and outlives it at
// destruction.
struct Countdown {
    explicit Countdown(TestStation &t)
        : window(*t.station, [this](Frm_AutoStart::Outcome o) { outcome = o; })
    {
        window.show();
    }
    std::optional<Frm_AutoStart::Outcome> outcome;
    Frm_AutoStart window;
};

TEST(AutoStart, ExpiresOnTheNinetyNinthTick)
{
    TestStation t;
    Countdown c(t);
    EXPECT_EQ(c.window.windowTitle(), "Orvane  - Auto Start -");
    t.clock.advance(105);
    EXPECT_EQ(c.window.tickCount(), 1);
    EXPECT_EQ(c.window.PBar1->value(), 99);
    // With the first tick this makes 98, and the bar shows 100 minus the ticks: 100 - 98 = 2. One
    // more tick ends the countdown.
    t.clock.advance(97 * 105);
    EXPECT_EQ(c.window.tickCount(), 98);
    EXPECT_EQ(c.window.PBar1->value(), 2);
    EXPECT_FALSE(c.outcome);
    EXPECT_EQ(t.profile.stored(keys::Operation, "Mode Auto"), "<missing>");

    t.clock.advance(105);
    ASSERT_EQ(c.outcome, Frm_AutoStart::Outcome::AutoStart);
    EXPECT_EQ(c.window.PBar1->value(), 1);
    EXPECT_FALSE(c.window.Timer1->isActive());
    EXPECT_FALSE(c.window.isVisible());
    EXPECT_TRUE(t.station->rec.recording);
    EXPECT_EQ(t.profile.stored(keys::Operation, "Mode Auto"), "True");
    EXPECT_EQ(t.profile.stored(keys::Operation, "Mode Man"), "False");
    // 99 * 105 = 10395 ms: starting the recording at expiry takes no virtual time of its own.
    EXPECT_EQ(t.clock.elapsedMs(), 99 * 105);

    // Expiry happens once.
    t.clock.advance(10 * 105);
    EXPECT_EQ(c.window.tickCount(), 99);
}

struct ButtonCase {
    const char *button;
    Frm_AutoStart::Outcome outcome;
};

// GoogleTest finds this overload through the argument's type and prints the button's name for a
// failing case.
void PrintTo(const ButtonCase &c, std::ostream *os)
{
    *os << c.button;
}

class AutoStartButton : public ::testing::TestWithParam<ButtonCase> {};

TEST_P(AutoStartButton, StopsTheCountdownAndStoresNothing)
{
    TestStation t;
    Countdown c(t);
    t.clock.advance(50 * 105);
    // The lookup goes by Qt object name, so renaming the button object breaks it. The assertion
    // stops the test before a null pointer is clicked.
    auto *button = c.window.findChild<QPushButton *>(GetParam().button);
    ASSERT_NE(button, nullptr);
    QTest::mouseClick(button, Qt::LeftButton);
    ASSERT_EQ(c.outcome, GetParam().outcome);
    EXPECT_FALSE(c.window.Timer1->isActive());
    EXPECT_FALSE(c.window.isVisible());
    EXPECT_FALSE(t.station->rec.recording);
    // Writes out values still held in memory; without it a missing file could just mean they were
    // pending.
    t.settings->sync();
    EXPECT_FALSE(QFile::exists(t.profile.settingsFile()));
    EXPECT_FALSE(QFile::exists(t.profile.logPath()));
    // 50 + 100 periods would pass the 99th tick if the timer still ran.
    t.clock.advance(100 * 105);
    EXPECT_EQ(c.window.tickCount(), 50);
}

INSTANTIATE_TEST_SUITE_P(Buttons, AutoStartButton,
                         ::testing::Values(ButtonCase{"Command1",
                                                      Frm_AutoStart::Outcome::ManualStart},
                                           ButtonCase{"Command2", Frm_AutoStart::Outcome::End}));

TEST(AutoStart, Captions)
{
    TestStation t;
    Countdown c(t);
    EXPECT_EQ(c.window.Label1->text(), "It starts automatically after about 10 seconds.");
    EXPECT_EQ(c.window.Label2->text(), "/_/_/ Cautions /_/_/ Start in automatic recording mode.");
    EXPECT_EQ(c.window.Command1->text(), "Cancel");
    EXPECT_EQ(c.window.Command2->text(), "End");
    EXPECT_EQ(c.window.PBar1->minimum(), 0);
    EXPECT_EQ(c.window.PBar1->maximum(), 100);
}

} // namespace
