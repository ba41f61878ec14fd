// The unattended prompter: every prompt takes its default answer and leaves
// one line in the station's log.

#include "shell/prompter.h"
#include "station/error_log.h"
#include "temp_profile.h"
#include "virtual_clock.h"

#include <gtest/gtest.h>

namespace {

// Puts each kind of prompt to the prompter with no parent window, then compares the answers and
// the whole log. The log line reaches ErrorLog only through the callback given to setLog, so that
// call comes before the first prompt. The remaining tests answer without a callback and check the
// rule that picks this prompter.
TEST(UnattendedPrompter, AnswersEveryPromptWithItsDefaultAndLogsIt)
{
    TempProfile profile;
    VirtualClock clock(QDateTime(QDate(2005, 1, 1), QTime(6, 0, 0)));
    ErrorLog log(clock, profile.programDir());
    UnattendedPrompter prompter;
    // The callback holds log by reference; log is declared before prompter and so outlives it.
    prompter.setLog([&log](const QString &line) { log.writeErrorLog(line); });

    prompter.message(nullptr, "Data Save Path </srv/sky> does not exist. Please set-up.",
                     ProgramTitle);
    EXPECT_TRUE(prompter.question(nullptr, "Program End ? ", ProgramTitle));
    EXPECT_EQ(prompter.pickFolder(nullptr, "Select Data Save Folder", "/home"), QString());
    EXPECT_EQ(prompter.openFile(nullptr, "Open picture file", "JPEG (*.jpg)", "/srv"), QString());
    prompter.message(nullptr, "Port(COM):/dev/ttyUSB0 is unusual. Please re-set up.\n\nmore",
                     ProgramTitle);
    prompter.beep();

    // Six calls give five lines, as beep() leaves none. Whitespace is folded to keep a prompt on
    // one line: the blank after "Program End ?" goes, and the two newlines before "more" become
    // one space.
    EXPECT_EQ(
        profile.logMessages(),
        (QStringList{
            "Unattended: Data Save Path </srv/sky> does not exist. Please set-up. -> OK",
            "Unattended: Program End ? -> OK", "Unattended: Select Data Save Folder -> Cancel",
            "Unattended: Open picture file -> Cancel",
            "Unattended: Port(COM):/dev/ttyUSB0 is unusual. Please re-set up. more -> OK"}));
}

TEST(UnattendedPrompter, WithoutALogItStillAnswers)
{
    UnattendedPrompter prompter;
    EXPECT_TRUE(prompter.question(nullptr, "Program End ? ", ProgramTitle));
    EXPECT_EQ(prompter.pickFolder(nullptr, "Select Data Save Folder", "/"), QString());
}

TEST(UnattendedPrompter, ChosenOffscreenOrByTheFlag)
{
    // Offscreen needs no flag, while "minimal" without the flag still counts as attended.
    const struct {
        const char *platform;
        bool flag;
        bool unattended;
    } cases[] = {
        {"offscreen", false, true}, {"offscreen", true, true}, {"xcb", false, false},
        {"xcb", true, true},        {"wayland", false, false}, {"minimal", false, false},
    };
    for (const auto &c : cases)
        EXPECT_EQ(runsUnattended(c.platform, c.flag), c.unattended) << c.platform << c.flag;
}

} // namespace
