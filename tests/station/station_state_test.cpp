// The station state on its own: every named operation emits the signal of
// its kind and changed() once when it changes something, and nothing when
// it does not; today's ledger strip and the recent pictures keep their
// bounds.

#include "station/snapshot.h"
#include "station/station_state.h"

#include <QSignalSpy>
#include <functional>
#include <gtest/gtest.h>

namespace {

using Signal = void (StationState::*)();

// One row of the table below. The state is created inside the test, so a row cannot hold a
// finished spy and carries a function that attaches one instead. The name becomes part of the
// test's name, so it must be unique and made of letters and digits.
struct Operation {
    const char *name;
    std::function<void(StationState &)> apply;
    // Spies on the operation's own signal, connected by the row.
    std::function<std::unique_ptr<QSignalSpy>(StationState &)> spyOn;
};

// Args is deduced from the signal, so signals with and without parameters can share the table. The
// spy is made on the heap because a QSignalSpy cannot be copied or moved.
template <typename... Args> auto spy(void (StationState::*signal)(Args...))
{
    return [signal](StationState &s) { return std::make_unique<QSignalSpy>(&s, signal); };
}

class EachOperation : public ::testing::TestWithParam<Operation> {};

// Applies the row's operation twice to a fresh state: the first call must emit its own signal and
// changed() once each, the second neither. An operation that sets several values, such as
// setSchedule with its three times, still emits only once.
TEST_P(EachOperation, EmitsOnceOnAChangeAndNeverOnANoOp)
{
    const Operation &op = GetParam();
    // Declared before both spies, so it outlives them.
    StationState state;
    const std::unique_ptr<QSignalSpy> own = op.spyOn(state);
    QSignalSpy changed(&state, &StationState::changed);

    op.apply(state);
    EXPECT_EQ(own->count(), 1);
    EXPECT_EQ(changed.count(), 1);

    op.apply(state); // the same value again
    EXPECT_EQ(own->count(), 1);
    EXPECT_EQ(changed.count(), 1);
}

const QDateTime kNoon(QDate(2005, 6, 3), QTime(12, 0));

// Each row must change a fresh state, or the first call would emit nothing. That is why
// StartEnabled is set to false but StopEnabled to true, and why Menu uses Idle, since None changes
// nothing. ShowFrameCount and ClearFrameCount both pass, so a fresh state counts as neither shown
// nor cleared.
INSTANTIATE_TEST_SUITE_P(
    Table, EachOperation,
    ::testing::Values(
        Operation{"Recording", [](StationState &s) { s.setRecording(true); },
                  spy(&StationState::recordingChanged)},
        Operation{"ShotTaken", [](StationState &s) { s.setShotTaken(true); },
                  spy(&StationState::recordingChanged)},
        Operation{"Schedule",
                  [](StationState &s) { s.setSchedule(QTime(9, 0), QTime(17, 0), QTime(0, 30)); },
                  spy(&StationState::recordingChanged)},
        Operation{"Shooting", [](StationState &s) { s.setShooting(true); },
                  spy(&StationState::recordingChanged)},
        Operation{"StartEnabled", [](StationState &s) { s.setStartEnabled(false); },
                  spy(&StationState::controlsChanged)},
        Operation{"StopEnabled", [](StationState &s) { s.setStopEnabled(true); },
                  spy(&StationState::controlsChanged)},
        Operation{"ScheduleLocked", [](StationState &s) { s.setScheduleLocked(true); },
                  spy(&StationState::controlsChanged)},
        Operation{"Menu", [](StationState &s) { s.setMenu(MenuState::Idle); },
                  spy(&StationState::controlsChanged)},
        Operation{"Status", [](StationState &s) { s.setStatus("Ready"); },
                  spy(&StationState::statusChanged)},
        Operation{"NotRecordingReason", [](StationState &s) { s.setNotRecordingReason("why"); },
                  spy(&StationState::notRecordingChanged)},
        Operation{"ShowFrameCount", [](StationState &s) { s.showFrameCount(); },
                  spy(&StationState::frameCountChanged)},
        Operation{"ClearFrameCount", [](StationState &s) { s.clearFrameCount(); },
                  spy(&StationState::frameCountChanged)},
        Operation{"DataFolder", [](StationState &s) { s.setDataFolder("/data"); },
                  spy(&StationState::inputsChanged)},
        Operation{"CameraAddress", [](StationState &s) { s.setCameraAddress("127.0.0.1", "80"); },
                  spy(&StationState::inputsChanged)},
        Operation{"FreeBytes", [](StationState &s) { s.setFreeBytes(qint64(1) << 30); },
                  spy(&StationState::freeSpaceChanged)}),
    [](const auto &info) { return std::string(info.param.name); });

// The expected counts are running totals: 0 after resetting an empty count, 2 after two frames, 3
// after the reset that really clears something.
TEST(StationState, ResettingTheFrameCountEmitsOnlyWhenThereWasOne)
{
    StationState state;
    QSignalSpy recording(&state, &StationState::recordingChanged);
    state.resetFrameCount();
    EXPECT_EQ(recording.count(), 0);
    state.countFrame();
    state.countFrame();
    EXPECT_EQ(state.rec().capturedFrames, 2);
    EXPECT_EQ(recording.count(), 2);
    state.resetFrameCount();
    EXPECT_EQ(state.rec().capturedFrames, 0);
    EXPECT_EQ(recording.count(), 3);
}

// MenuState::None means "leave the menu alone": the earlier Idle stays and no signal goes out. The
// spy is attached after Idle is set, so that change is not counted.
TEST(StationState, NoMenuStateChangesNothing)
{
    StationState state;
    state.setMenu(MenuState::Idle);
    QSignalSpy controls(&state, &StationState::controlsChanged);
    state.setMenu(MenuState::None);
    EXPECT_EQ(state.controls().menu, MenuState::Idle);
    EXPECT_EQ(controls.count(), 0);
}

// Fills in only the minute of the day and the outcome, the two fields these tests look at; 540 is
// 9:00 and 1439 is 23:59.
LedgerCell cell(int minute, const char *outcome)
{
    return {minute, QString::fromLatin1(outcome), QString(), QString()};
}

// A row is judged by its date against the day of the strip: an earlier one is only counted, a
// later one replaces the strip, and one of the same day is appended.
TEST(StationState, AnEarlierDaysLedgerRowLeavesTodaysStripAlone)
{
    StationState state;
    const QDate today(2005, 6, 3);
    state.openLedgerDay(today, {cell(540, "filed")});
    state.addLedgerCell(today.addDays(-1), cell(1439, "failed"), kNoon);
    EXPECT_EQ(state.ledgerDay(), today);
    ASSERT_EQ(state.ledger().size(), 1);
    EXPECT_EQ(state.ledger()[0].minute, 540);
    // It still counts.
    EXPECT_EQ(state.counters().failedMinutes, 1);

    // A later day's row starts the strip afresh.
    state.addLedgerCell(today.addDays(1), cell(0, "missed"), kNoon.addDays(1));
    EXPECT_EQ(state.ledgerDay(), today.addDays(1));
    ASSERT_EQ(state.ledger().size(), 1);
    EXPECT_EQ(state.ledger()[0].outcome, "missed");

    // Two "filed" cells have gone in by now, but the count is 1: the cells handed to openLedgerDay
    // fill the strip without being counted. The time of the last filing is the one passed along
    // with the row.
    state.addLedgerCell(today.addDays(1), cell(1, "filed"), kNoon.addDays(1));
    EXPECT_EQ(state.ledger().size(), 2);
    EXPECT_EQ(state.counters().filed, 1);
    EXPECT_EQ(state.lastFiledAt(), kNoon.addDays(1));
}

// The first six of the list are kept in their order, so pictures 6 and 7 are dropped. A caller
// must therefore put the ones that matter most in front.
TEST(StationState, RecentPicturesAreCappedAtSix)
{
    StationState state;
    std::vector<RecentPicture> eight;
    for (int i = 0; i < 8; ++i)
        eight.push_back({QStringLiteral("/p/%1.jpg").arg(i), QImage()});
    state.setRecent(eight);
    ASSERT_EQ(state.recent().size(), size_t(StationState::kRecentPictures));
    EXPECT_EQ(StationState::kRecentPictures, 6);
    EXPECT_EQ(state.recent().front().path, "/p/0.jpg");
    EXPECT_EQ(state.recent().back().path, "/p/5.jpg");
}

TEST(StationState, TheLogKeepsItsLastLinesAndTheSnapshotTheReason)
{
    StationState state;
    // Five lines more than fit, numbered from 0, push out "0" to "4" and leave "5" in front. Here
    // the oldest entries go, whereas the recent pictures lose the end of their list.
    for (int i = 0; i < StationState::kRecentLogLines + 5; ++i)
        state.appendLog(QString::number(i));
    ASSERT_EQ(state.recentLog().size(), StationState::kRecentLogLines);
    EXPECT_EQ(state.recentLog().front(), "5");
    state.setNotRecordingReason("Camera address not set");
    EXPECT_EQ(snapshotOf(state, kNoon).notRecordingReason, "Camera address not set");
}

} // namespace

// The state keeps no more pixels than a view can use, provided the file can supply the rest.
// Without a file the full picture is kept even with no view, as it could not be read again.
TEST(StationState, TheLatestPictureIsKeptOnlyAsAViewShowsIt)
{
    // A 2000 x 1500 picture is reduced to the 400 x 300 bound, so a view of 800 x 600 needs the
    // file again. One of 500 x 375 is close enough to the bound to be kept whole, and then the
    // file has nothing more to give, even for the larger view.
    struct Case {
        const char *what;
        QSize bound, picture;
        QString file;
        QSize kept;        // empty: nothing kept
        bool needsMoreAtBound, needsMoreLarger;
    } cases[] = {
        // No view: nothing shows it, and a view that comes reads its file.
        {"no view, a file", {}, {2000, 1500}, "/data/a.jpg", {}, false, true},
        {"no view, no file", {}, {2000, 1500}, {}, {2000, 1500}, false, false},
        {"a view, large", {400, 300}, {2000, 1500}, "/data/a.jpg", {400, 300}, false, true},
        {"a view, about its size", {400, 300}, {500, 375}, "/data/a.jpg", {500, 375}, false, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        StationState state;
        // Set before the picture is shown, because the bound in force on arrival decides what is
        // kept.
        state.setLatestPictureBound(c.bound);
        QImage picture(c.picture, QImage::Format_RGB32);
        // A QImage made from a size alone has uninitialised pixels.
        picture.fill(Qt::gray);
        QSignalSpy shown(&state, &StationState::latestPictureChanged);
        state.showLatestPicture(picture, c.file);
        // The signal goes out even when no pixels are kept, since the file's name has changed.
        EXPECT_EQ(shown.count(), 1);
        EXPECT_EQ(state.latestPicture().isNull(), c.kept.isEmpty());
        if (!c.kept.isEmpty())
            EXPECT_EQ(state.latestPicture().size(), c.kept);
        EXPECT_EQ(state.latestPictureFile(), c.file);
        // With no view the bound is empty and doubling it would still be empty, so 400 x 300 is
        // used and the larger size becomes 800 x 600. The check at the bound itself still passes
        // the empty size, for which nothing more is ever needed.
        const QSize atBound = c.bound.isEmpty() ? QSize(400, 300) : c.bound;
        EXPECT_EQ(state.latestPictureNeedsMore(c.bound), c.needsMoreAtBound);
        EXPECT_EQ(state.latestPictureNeedsMore(atBound * 2), c.needsMoreLarger);
    }
}
