// The day's video by Debian's ffmpeg, on real pictures in a real data
// folder: frame count read back with ffprobe, the edit copies chosen over the
// raw ones, a day not made twice, and the failures that must not stop the
// station.

#include "frame_count.h"
#include "products/product_files.h"
#include "products/timelapse.h"
#include "sky_picture.h"
#include "station/error_log.h"
#include "temp_profile.h"
#include "virtual_clock.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSignalSpy>
#include <QTest>
#include <gtest/gtest.h>

namespace {

const QDate kDay(2005, 6, 3);

class TimelapseTest : public ::testing::Test {
protected:
    QString data() const { return profile.dataDir(); }
    QString video() const { return product_files::timelapse(data(), kDay); }

    // `count` pictures a minute apart from 09:00; every `editEvery`-th one
    // also has an edit copy.
    void shootDay(int count, int editEvery = 0)
    {
        QDir(data()).mkpath("20050603");
        QDir(data()).mkpath("Edit/20050603");
        const camsim::SkyPicture sky({96, 64, 80, 2, 0});
        for (int i = 0; i < count; ++i) {
            const QString name =
                QStringLiteral("20050603_09%1").arg(i, 2, 10, QChar('0')) + "00_00.jpg";
            write(data() + "/20050603/" + name, sky.render(quint64(i), "raw"));
            if (editEvery > 0 && i % editEvery == 0)
                write(data() + "/Edit/20050603/" + name, sky.render(quint64(i), "edit"));
        }
    }
    static void write(const QString &path, const QByteArray &bytes)
    {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    }
    bool finished() const
    {
        return QTest::qWaitFor([&] { return !lapse.running(); }, 60000);
    }

    TempProfile profile;
    VirtualClock clock;
    ErrorLog log{clock, profile.programDir()};
    Timelapse lapse{log};
};

TEST_F(TimelapseTest, PicturesAreTheEditCopiesWhereTheyExistInTimeOrder)
{
    shootDay(5, 2);
    // Not pictures of the day: hidden, other names, another day.
    write(data() + "/20050603/.20050603_090500_00.jpg.ab12cd.part", "x");
    write(data() + "/20050603/notes.txt", "x");
    write(data() + "/20050603/20050602_235900_00.jpg", "x");
    // A downloaded picture keeps the camera's name: a name of the right
    // length that is no picture name stays out of ffmpeg's list.
    write(data() + "/20050603/20050603_0'\nfile x.jpg", "x");
    write(data() + "/20050603/20050603_0900ab_00.jpg", "x");
    const QStringList got = timelapse::pictures(data(), kDay);
    const QDir d(data());
    EXPECT_EQ(got, (QStringList{d.filePath("Edit/20050603/20050603_090000_00.jpg"),
                                d.filePath("20050603/20050603_090100_00.jpg"),
                                d.filePath("Edit/20050603/20050603_090200_00.jpg"),
                                d.filePath("20050603/20050603_090300_00.jpg"),
                                d.filePath("Edit/20050603/20050603_090400_00.jpg")}));
    // A name with a quote is quoted for ffmpeg.
    EXPECT_TRUE(
        timelapse::concatList({"/data/it's/a.jpg"}).contains("file '/data/it'\\''s/a.jpg'"));
}

TEST_F(TimelapseTest, MakesOneFramePerPictureAndNotTwiceForTheSamePictures)
{
    shootDay(12, 3);
    QSignalSpy changes(&lapse, &Timelapse::changed);
    lapse.make(data(), kDay);
    EXPECT_EQ(lapse.state().phase, Timelapse::Phase::Running);
    EXPECT_EQ(lapse.state().total, 12);
    ASSERT_TRUE(finished());
    ASSERT_EQ(lapse.state().phase, Timelapse::Phase::Done) << lapse.state().error.toStdString();
    EXPECT_EQ(lapse.state().video, video());
    EXPECT_EQ(lapse.state().frames, 12);
    EXPECT_GE(changes.count(), 2);
    EXPECT_EQ(countFrames(video()), 12);
    // Nothing left behind but the video and its list.
    EXPECT_EQ(QDir(product_files::folder(data()))
                  .entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name),
              (QStringList{"20050603_timelapse.mp4", "20050603_timelapse.txt"}));

    // The same pictures: done at once, the video untouched.
    const QDateTime made = QFileInfo(video()).lastModified();
    lapse.make(data(), kDay);
    EXPECT_EQ(lapse.state().phase, Timelapse::Phase::Done);
    EXPECT_EQ(QFileInfo(video()).lastModified(), made);

    // One picture more: made again.
    write(data() + "/20050603/20050603_093000_00.jpg",
          camsim::SkyPicture({96, 64, 80, 2, 0}).render(99, "late"));
    lapse.make(data(), kDay);
    EXPECT_EQ(lapse.state().phase, Timelapse::Phase::Running);
    ASSERT_TRUE(finished());
    EXPECT_EQ(lapse.state().phase, Timelapse::Phase::Done);
    EXPECT_EQ(countFrames(video()), 13);
    EXPECT_TRUE(profile.logMessages().isEmpty()) << profile.logMessages().join("\n").toStdString();
}

TEST_F(TimelapseTest, ADayWithoutPicturesHasNoVideo)
{
    lapse.make(data(), kDay);
    EXPECT_EQ(lapse.state().phase, Timelapse::Phase::Done);
    EXPECT_EQ(lapse.state().total, 0);
    EXPECT_TRUE(lapse.state().video.isEmpty());
    EXPECT_FALSE(QFileInfo::exists(video()));
}

TEST_F(TimelapseTest, WithoutFfmpegItFailsAndSaysSo)
{
    shootDay(3);
    lapse.program = "tarvel-test-no-such-ffmpeg";
    lapse.make(data(), kDay);
    EXPECT_EQ(lapse.state().phase, Timelapse::Phase::Failed);
    EXPECT_EQ(lapse.state().error, "ffmpeg missing");
    EXPECT_EQ(profile.logMessages(),
              QStringList{"TimeLapse Error [" + video() + "] ffmpeg missing"});
    EXPECT_FALSE(QFileInfo::exists(video()));
}

TEST_F(TimelapseTest, AFailedRunLogsItsExitCodeAndLastLineAndKeepsTheOldVideo)
{
    shootDay(4);
    lapse.make(data(), kDay);
    ASSERT_TRUE(finished());
    ASSERT_EQ(lapse.state().phase, Timelapse::Phase::Done);
    const QByteArray before = [&] {
        QFile f(video());
        f.open(QIODevice::ReadOnly);
        return f.readAll();
    }();
    // A new picture, and a folder where ffmpeg's output must go.
    write(data() + "/20050603/20050603_091000_00.jpg",
          camsim::SkyPicture({96, 64, 80, 2, 0}).render(7, "x"));
    ASSERT_TRUE(QDir(product_files::folder(data())).mkdir(".20050603_timelapse.mp4.part"));
    lapse.make(data(), kDay);
    ASSERT_TRUE(finished());
    EXPECT_EQ(lapse.state().phase, Timelapse::Phase::Failed);
    EXPECT_TRUE(lapse.state().error.startsWith("exit ")) << lapse.state().error.toStdString();
    EXPECT_GT(lapse.state().error.size(), QString("exit 1: ").size());
    const QStringList logged = profile.logMessages();
    ASSERT_EQ(logged.size(), 1);
    EXPECT_EQ(logged[0], "TimeLapse Error [" + video() + "] " + lapse.state().error);
    QFile f(video());
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), before);
    // The old list stays with the old video, so the next try makes it anew.
    QDir(product_files::folder(data())).rmdir(".20050603_timelapse.mp4.part");
    lapse.make(data(), kDay);
    EXPECT_EQ(lapse.state().phase, Timelapse::Phase::Running);
    ASSERT_TRUE(finished());
    EXPECT_EQ(countFrames(video()), 5);
}

TEST_F(TimelapseTest, ASecondDayWaitsForTheFirst)
{
    shootDay(3);
    QDir(data()).mkpath("20050604");
    write(data() + "/20050604/20050604_090000_00.jpg",
          camsim::SkyPicture({96, 64, 80, 2, 0}).render(1, "next"));
    lapse.make(data(), kDay);
    lapse.make(data(), kDay.addDays(1));
    EXPECT_EQ(lapse.state().day, kDay);
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return lapse.state().day == kDay.addDays(1) && !lapse.running(); }, 60000));
    EXPECT_EQ(countFrames(product_files::timelapse(data(), kDay)), 3);
    EXPECT_EQ(countFrames(product_files::timelapse(data(), kDay.addDays(1))), 1);
}

// A day's video takes minutes of two cores; a shot must never wait for it.
TEST_F(TimelapseTest, TheVideoIsMadeBelowTheStationInTheScheduler)
{
    shootDay(2);
    // Stands in for ffmpeg: tells how it was started, then fails.
    const QString fake = profile.programDir() + "/fake-ffmpeg";
    const QString seen = profile.programDir() + "/seen.txt";
    write(fake, QStringLiteral("#!/bin/sh\nread -r stat < /proc/$$/stat\n"
                               "echo \"$stat\" > '%1'\nexit 3\n")
                    .arg(seen)
                    .toUtf8());
    ASSERT_TRUE(
        QFile::setPermissions(fake, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    lapse.program = fake;
    lapse.make(data(), kDay);
    ASSERT_TRUE(finished());
    EXPECT_EQ(lapse.state().phase, Timelapse::Phase::Failed);
    EXPECT_TRUE(lapse.state().error.startsWith("exit 3")) << lapse.state().error.toStdString();

    QFile f(seen);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QByteArray stat = f.readAll();
    // The fields after the program's name: state is the 3rd field of
    // /proc/<pid>/stat, nice the 19th, the scheduling policy the 41st.
    const QList<QByteArray> fields = stat.mid(stat.lastIndexOf(')') + 2).trimmed().split(' ');
    ASSERT_GT(fields.size(), 38) << stat.toStdString();
    EXPECT_EQ(fields[19 - 3].toInt(), 19) << "nice";
    constexpr int kSchedIdle = 5;
    EXPECT_EQ(fields[41 - 3].toInt(), kSchedIdle) << "scheduling policy";
}

TEST_F(TimelapseTest, AShotHoldsTheVideoWhereItIsAndLetsItGoOn)
{
    shootDay(2);
    // Stands in for a long ffmpeg run: tells its process id, then waits.
    const QString fake = profile.programDir() + "/fake-ffmpeg";
    const QString pidFile = profile.programDir() + "/pid.txt";
    write(fake, QStringLiteral("#!/bin/sh\necho $$ > '%1'\nexec sleep 30\n").arg(pidFile).toUtf8());
    ASSERT_TRUE(
        QFile::setPermissions(fake, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    lapse.program = fake;
    lapse.make(data(), kDay);
    ASSERT_TRUE(QTest::qWaitFor([&] { return QFileInfo(pidFile).size() > 0; }, 10000));
    QFile f(pidFile);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QByteArray pid = f.readAll().trimmed();
    // The process's state, the field after its name in /proc/<pid>/stat.
    const auto state = [&] {
        QFile stat("/proc/" + pid + "/stat");
        if (!stat.open(QIODevice::ReadOnly))
            return '?';
        const QByteArray text = stat.readAll();
        const QByteArray field = text.mid(text.lastIndexOf(')') + 2, 1);
        return field.isEmpty() ? '?' : field[0];
    };
    const auto becomes = [&](char wanted) {
        return QTest::qWaitFor([&] { return state() == wanted; }, 5000);
    };
    ASSERT_TRUE(becomes('S')); // sleeping in its wait
    lapse.hold(true);
    EXPECT_TRUE(becomes('T'));
    lapse.hold(true); // twice is once
    lapse.hold(false);
    EXPECT_TRUE(becomes('S'));
    EXPECT_TRUE(lapse.running());
    // Held as the program ends: it goes all the same.
    lapse.hold(true);
    ASSERT_TRUE(becomes('T'));
}

} // namespace
