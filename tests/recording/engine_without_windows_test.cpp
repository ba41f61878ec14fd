// The recording loop on a station that has no windows at all: it shoots,
// files, keeps the ledger and says what it does through the station state.

#include "camera_sim.h"
#include "recording/recording_loop.h"
#include "scripted_prompter.h"
#include "settings/settings_store.h"
#include "station/station.h"
#include "temp_profile.h"
#include "virtual_clock.h"

#include <QDir>
#include <gtest/gtest.h>

namespace {

TEST(EngineWithoutWindows, ShootsAndFilesThroughTheStateAlone)
{
    camsim::CameraSim camera;
    ASSERT_TRUE(camera.start());
    TempProfile profile;
    VirtualClock clock(QDateTime(QDate(2005, 6, 3), QTime(9, 0, 30)));
    ScriptedPrompter prompter;
    SettingsStore settings;
    Station station(clock, prompter, settings, profile.programDir());
    ASSERT_EQ(station.windows, nullptr);
    StationState &state = station.state;
    state.setDataFolder(profile.dataDir());
    state.setCameraAddress("127.0.0.1", QString::number(camera.port()));
    state.setSchedule(QTime(9, 0), QTime(9, 3), QTime(0, 1));
    state.setRecording(true);

    QStringList statuses;
    QObject::connect(&state, &StationState::statusChanged, &state,
                     [&](const QString &s) { statuses << s; });
    RecordingLoop loop(station);
    loop.stopWhen = [&] { return clock.now() >= QDateTime(QDate(2005, 6, 3), QTime(9, 4, 30)); };
    loop.run();

    EXPECT_EQ(QDir(profile.dataDir() + "/20050603").entryList(QDir::Files),
              (QStringList{"20050603_090000_00.jpg", "20050603_090100_00.jpg",
                           "20050603_090200_00.jpg"}));
    EXPECT_EQ(profile.logMessages(), (QStringList{"Tarvel Starting", "End Time"}));
    EXPECT_EQ(statuses.count("Recording Now..."), 3);
    EXPECT_EQ(state.status(), "Recording Standby");
    EXPECT_EQ(state.counters().filed, 3);
    ASSERT_EQ(state.ledger().size(), 3);
    EXPECT_EQ(state.ledger()[2].file, "20050603/20050603_090200_00.jpg");
    ASSERT_EQ(state.recent().size(), 3u);
    EXPECT_FALSE(state.recent()[0].small.isNull());
    EXPECT_TRUE(state.freeBytes().has_value());
    // Nothing shows the latest picture: where it is is kept, not a copy.
    EXPECT_TRUE(state.latestPicture().isNull());
    EXPECT_EQ(state.latestPictureFile(), profile.dataDir() + "/20050603/20050603_090200_00.jpg");
    // Published for the page after the last change.
    EXPECT_EQ(station.snapshots.current()->counters.filed, 3);
}

} // namespace
