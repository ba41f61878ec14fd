// Download runs on the real operation panel against the camera simulator:
// which pictures are fetched, how they are presented, and how a run ends.

#include "camera/recorder_download.h"

#include "camera/page_loader.h"
#include "camera/search_query.h"
#include "camera_sim.h"
#include "panel/operation_panel.h"
#include "recording/recording_loop.h"
#include "settings/setting_keys.h"
#include "shell/main_window.h"
#include "test_station.h"

#include "qt_print.h"

#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMdiSubWindow>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

using camsim::CameraSim;
using camsim::Fault;

namespace {

const QString kNoData = QStringLiteral("ダウンロードするファイルがありません");
const QString kComplete = QStringLiteral("ダウンロードを完了しました");
const QString kNoMore = QStringLiteral("これ以上ダウンロードするファイルが見つかりません");
const QString kBadInterval = QStringLiteral("録画間隔が正しくないため、ダウンロードを中止しました");
const QString kSearchPath = QStringLiteral("/cgi/srch.cgi");

// The press: 3 June 2005 13:37:20.
const QDateTime kPress(QDate(2005, 6, 3), QTime(13, 37, 20));

QDateTime at(int h, int m, int s = 0)
{
    return QDateTime(QDate(2005, 6, 3), QTime(h, m, s));
}

QByteArray readAll(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

struct DownloadRunTest : ::testing::Test {
    DownloadRunTest() : t(kPress) {}

    void SetUp() override
    {
        ASSERT_TRUE(sim.start());
        sim.setSearchDirection(camsim::SearchDirection::Forward);
        t.profile.store(keys::DataPath, "PathDataFile", t.profile.dataDir());
        t.profile.store(keys::Settings, "IP", "127.0.0.1");
        t.profile.store(keys::Settings, "IP-Port", QString::number(sim.port()));
        loop = std::make_unique<RecordingLoop>(*t.station);
        loop->startStation();
        panel = t.station->panel;
        ASSERT_NE(panel, nullptr);
        panel->Text1[5]->setText(QStringLiteral("5"));
        t.station->values.RawFlg = true; // keep the raw copies to look at
        dayFolder = t.profile.dataDir() + QStringLiteral("/20050603/");
        ASSERT_TRUE(QDir().mkpath(dayFolder));
        sim.clearRequests();
    }
    void TearDown() override { loop.reset(); }

    // A recording with the recorder's usual path, and whether the station has it.
    QString record(const QDateTime &when, bool present = false, int frame = 0)
    {
        sim.addRecording(when, frame);
        const QString name = camsim::recordingName(when, frame);
        if (present) {
            QFile f(dayFolder + name);
            EXPECT_TRUE(f.open(QIODevice::WriteOnly));
            f.write("already here");
        }
        return name;
    }

    // Runs Test_DL and pumps events until the run has ended.
    bool run()
    {
        QSignalSpy ended(panel->downloadRun, &RecorderDownload::runEnded);
        panel->Test_DL();
        return !ended.isEmpty() || ended.wait(10000);
    }

    // The searches sent, as the query's from_ time, and the pictures fetched.
    std::vector<QString> searchTimes() const
    {
        std::vector<QString> out;
        for (const auto &r : sim.requests())
            if (r.path() == kSearchPath)
                out.push_back(r.query());
        return out;
    }
    std::vector<QString> fetched() const
    {
        std::vector<QString> out;
        for (const auto &r : sim.requests())
            if (r.path() != kSearchPath)
                out.push_back(r.path().section(QLatin1Char('/'), -1));
        return out;
    }
    static QString queryFor(const QDateTime &s) { return recorder_search::searchQuery(s); }

    QString status() const { return panel->Label7->text(); }
    QString count() const { return panel->lbl_dlcnt->text(); }

    TestStation t;
    CameraSim sim;
    std::unique_ptr<RecordingLoop> loop;
    frmOperation *panel = nullptr;
    QString dayFolder;
};

} // namespace

TEST_F(DownloadRunTest, PresentPicturesLeadOneIntervalBackThenMissingOnesAreFetchedInPageOrder)
{
    const QString a = record(at(13, 28));
    const QString b = record(at(13, 29), false, 7);
    record(at(13, 33), true);
    record(at(13, 36), true);

    ASSERT_TRUE(run());

    // 13:32:20 lists 13:33 and 13:36, both present; 13:27:20 lists 13:28 and 13:29.
    EXPECT_EQ(
        searchTimes(),
        (std::vector<QString>{
            QStringLiteral("srch_type=0&s_mode=0&dl=1&ar0=on&from_year=5&from_mon=5&from_day=2"
                           "&from_hour=13&from_min=32&from_sec=20&from_frame=0&maxnum=2"),
            QStringLiteral("srch_type=0&s_mode=0&dl=1&ar0=on&from_year=5&from_mon=5&from_day=2"
                           "&from_hour=13&from_min=27&from_sec=20&from_frame=0&maxnum=2")}));
    EXPECT_EQ(fetched(), (std::vector<QString>{a, b}));
    EXPECT_EQ(readAll(dayFolder + a), sim.recordingBody(camsim::recordingPath(at(13, 28), 0)));
    EXPECT_EQ(readAll(dayFolder + b), sim.recordingBody(camsim::recordingPath(at(13, 29), 7)));
    EXPECT_EQ(readAll(dayFolder + "20050603_133300_00.jpg"), "already here");

    EXPECT_EQ(count(), QStringLiteral("2"));
    EXPECT_EQ(panel->downloadRun->downloadedCount(), 2);
    // The page brought pictures: the status line keeps the last record's text.
    EXPECT_EQ(status(), QStringLiteral("DownLoad File : 20050603_132900_07.jpg ..."));

    // Shown and thumbnailed like captures, newest last.
    EXPECT_EQ(t.station->store.currentPicturePath, dayFolder + b);
    EXPECT_TRUE(t.station->store.fromCapture);
    EXPECT_EQ(t.station->thumbs.paths[0], dayFolder + b);
    EXPECT_EQ(t.station->thumbs.paths[1], dayFolder + a);
    EXPECT_TRUE(t.station->thumbs.shown[0]);
    EXPECT_EQ(t.station->main->documentWindow()->windowTitle(), QStringLiteral("2005/06/03 13:29"));
    EXPECT_EQ(t.station->main->thumbnailWindow(0)->windowTitle(), QStringLiteral("1/") + a);
    EXPECT_TRUE(t.profile.logMessages().filter(QStringLiteral("Data Format Error")).isEmpty());
    EXPECT_FALSE(panel->Command2->isEnabled()); // idle: Stop stays off
}

struct Recorded {
    QTime time;
    int frame;
    bool fetched;
};
struct NewerCase {
    const char *name;
    std::vector<Recorded> records;
};

class NewerThanThePress : public DownloadRunTest,
                          public ::testing::WithParamInterface<NewerCase> {};

TEST_P(NewerThanThePress, EndsTheRun)
{
    std::vector<QString> expected;
    for (const Recorded &r : GetParam().records) {
        const QString path =
            record(at(r.time.hour(), r.time.minute(), r.time.second()), false, r.frame);
        if (r.fetched)
            expected.push_back(path);
    }
    ASSERT_TRUE(run());
    EXPECT_EQ(fetched(), expected);
    EXPECT_EQ(searchTimes().size(), 1u);
    EXPECT_EQ(status(), kComplete);
    EXPECT_EQ(count(), QStringLiteral("1"));
    EXPECT_FALSE(QFile::exists(dayFolder + "20050603_133721_00.jpg"));
}

INSTANTIATE_TEST_SUITE_P(
    Pictures, NewerThanThePress,
    ::testing::Values(
        // One second after the press is newer.
        NewerCase{
            "ASecondLater",
            {{QTime(13, 33), 0, true}, {QTime(13, 37, 21), 0, false}, {QTime(13, 38), 0, false}}},
        // The press counts with frame 0: the same second's frame 0 is
        // fetched, its frame 1 is newer.
        NewerCase{"ThePressSecond", {{QTime(13, 37, 20), 0, true}, {QTime(13, 37, 20), 1, false}}}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(DownloadRunTest, NoDataEndsTheRunAndItsBlankPageChangesNothing)
{
    t.station->state.setRecording(true); // armed: Stop usable
    t.station->state.setStopEnabled(true);
    QSignalSpy pages(panel->WbBrowser1, &PageLoader::documentComplete);

    ASSERT_TRUE(run());
    EXPECT_EQ(status(), kNoData);
    EXPECT_EQ(count(), QStringLiteral("0"));
    EXPECT_TRUE(fetched().empty());
    // The blank page that follows completes without touching the panel.
    ASSERT_TRUE(QTest::qWaitFor([&] { return pages.count() == 2; }, 2000));
    EXPECT_EQ(pages.at(1).at(0).toString(), QStringLiteral("about:blank"));
    EXPECT_TRUE(panel->Command2->isEnabled());
    EXPECT_EQ(status(), kNoData);
}

TEST_F(DownloadRunTest, StopFollowsTheRecordingStateAfterARun)
{
    struct Case {
        const char *name;
        bool armed;
        bool shooting; // a shot's cool-down is handling events
        bool stopAfter;
    };
    const Case cases[] = {
        {"armed", true, false, true},
        {"idle", false, false, false},
        // The shot gives Stop back itself.
        {"in the middle of a shot", true, true, false},
    };
    record(at(13, 33));
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QFile::remove(dayFolder + "20050603_133300_00.jpg");
        t.station->state.setRecording(c.armed);
        t.station->state.setShooting(c.shooting);
        t.station->state.setStopEnabled(c.armed && !c.shooting);
        ASSERT_TRUE(run());
        EXPECT_EQ(count(), QStringLiteral("1"));
        EXPECT_EQ(panel->Command2->isEnabled(), c.stopAfter);
    }
}

TEST_F(DownloadRunTest, StartUpBlankPageLeavesStopAlone)
{
    t.station->state.setRecording(true);
    t.station->state.setStopEnabled(true);
    QSignalSpy pages(panel->WbBrowser1, &PageLoader::documentComplete);
    panel->WbBrowser1->load(QStringLiteral("about:blank"));
    ASSERT_TRUE(pages.wait(2000));
    EXPECT_TRUE(panel->Command2->isEnabled());
    EXPECT_FALSE(panel->downloadRun->isRunning());
    EXPECT_TRUE(sim.requests().empty());
}

TEST_F(DownloadRunTest, EndlessSearchesAreBounded)
{
    // Replies without records and without "NO_DATA": every step goes one
    // interval further back until the bound.
    camsim::SearchLayout empty;
    empty.noData = "nothing recorded";
    sim.setSearchLayout(empty);
    const struct {
        const char *interval;
        size_t steps;
        QDateTime oldest;
    } cases[] = {
        {"5", 288, kPress.addSecs(-24 * 3600)},  // a day of 5-minute steps
        {"10", 144, kPress.addSecs(-24 * 3600)}, // the day is reached first
        {"7", 205, kPress.addSecs(-205 * 7 * 60)},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.interval);
        sim.clearRequests();
        panel->Text1[5]->setText(QString::fromLatin1(c.interval));
        ASSERT_TRUE(run());
        const auto searches = searchTimes();
        EXPECT_EQ(searches.size(), c.steps);
        EXPECT_EQ(searches.back(), queryFor(c.oldest));
        EXPECT_EQ(status(), kNoMore);
        EXPECT_FALSE(panel->Command2->isEnabled());
    }
}

TEST_F(DownloadRunTest, UnusableIntervalEndsTheRunAtOnce)
{
    record(at(13, 33));
    for (const char *text : {"", "0", "abc", "-5", "0.4"}) {
        SCOPED_TRACE(text);
        panel->Text1[5]->setText(QString::fromLatin1(text));
        panel->Test_DL();
        EXPECT_FALSE(panel->downloadRun->isRunning());
        EXPECT_EQ(status(), kBadInterval);
        EXPECT_EQ(count(), QStringLiteral("0"));
    }
    QTest::qWait(20);
    EXPECT_TRUE(sim.requests().empty());
}

TEST_F(DownloadRunTest, FailingDownloadIsSkippedAndNotCounted)
{
    const QString bad = record(at(13, 33));
    const QString good = record(at(13, 34));
    sim.setFault(Fault::NotFound, QLatin1Char('/') + camsim::recordingPath(at(13, 33), 0));

    ASSERT_TRUE(run());
    EXPECT_EQ(fetched(), (std::vector<QString>{bad, good}));
    EXPECT_FALSE(QFile::exists(dayFolder + bad));
    EXPECT_TRUE(QFile::exists(dayFolder + good));
    EXPECT_EQ(count(), QStringLiteral("1"));
    EXPECT_EQ(t.station->thumbs.paths[0], dayFolder + good);
    EXPECT_TRUE(t.station->thumbs.paths[1].isEmpty());
}

TEST_F(DownloadRunTest, PageOfFailedDownloadsLeadsToTheNextStep)
{
    record(at(13, 33));
    sim.setFault(Fault::ServerError, QLatin1Char('/') + camsim::recordingPath(at(13, 33), 0));
    const QString older = record(at(13, 28));
    // 13:32:20 lists only 13:33 (failing), 13:27:20 lists 13:28 and 13:33.
    ASSERT_TRUE(run());
    EXPECT_EQ(searchTimes().size(), 2u);
    EXPECT_EQ(count(), QStringLiteral("1"));
    EXPECT_TRUE(QFile::exists(dayFolder + older));
}

TEST_F(DownloadRunTest, SearchPageThatFailsToLoadLeadsToTheNextStep)
{
    const QString a = record(at(13, 28));
    // An error page (text, no records), then no answer at all (empty text).
    sim.setFault(Fault::ServerError, kSearchPath, 1);
    ASSERT_TRUE(run());
    EXPECT_EQ(searchTimes().size(), 2u);
    EXPECT_EQ(fetched(), (std::vector<QString>{a}));

    QFile::remove(dayFolder + a);
    sim.clearRequests();
    panel->WbBrowser1->setTransferTimeout(200);
    sim.setFault(Fault::Hang, kSearchPath, 1);
    ASSERT_TRUE(run());
    EXPECT_EQ(searchTimes().size(), 2u);
    EXPECT_EQ(fetched(), (std::vector<QString>{a}));
    EXPECT_EQ(count(), QStringLiteral("1"));
}

TEST_F(DownloadRunTest, NamesWithoutSlashOrOfOtherLengths)
{
    // No "/": no file name. In an empty day folder nothing can be written;
    // a name that is not 22 characters never counts as newer.
    camsim::Recording noSlash;
    noSlash.time = at(13, 33);
    noSlash.path = QStringLiteral("picture.jpg");
    sim.addRecording(noSlash);
    camsim::Recording late;
    late.time = at(13, 50);
    late.path = QStringLiteral("sd/late.jpg");
    sim.addRecording(late);

    ASSERT_TRUE(run());
    EXPECT_EQ(fetched(), (std::vector<QString>{QStringLiteral("late.jpg")}));
    EXPECT_EQ(count(), QStringLiteral("1"));
    EXPECT_TRUE(QFile::exists(dayFolder + "late.jpg"));
    // Fetched and counted; the display cannot read a date from the name.
    EXPECT_EQ(status(), QStringLiteral("Data Format Error, It cann't display?"));

    // A file in the day folder changes nothing for the nameless record.
    sim.clearRequests();
    QFile::remove(dayFolder + "late.jpg");
    sim.clearRecordings();
    sim.addRecording(noSlash);
    QFile f(dayFolder + "other.jpg");
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.close();
    camsim::SearchLayout layout;
    layout.noData = "none"; // so the run goes back until the bound
    sim.setSearchLayout(layout);
    panel->Text1[5]->setText(QStringLiteral("720")); // two steps reach a day
    ASSERT_TRUE(run());
    EXPECT_TRUE(fetched().empty());
    EXPECT_EQ(searchTimes().size(), 2u);
    EXPECT_EQ(status(), kNoMore);
}

TEST_F(DownloadRunTest, NamelessRecordIsNotCheckedAgainstTheDayFolder)
{
    // More files than a check can list: checking an empty name would fail
    // with a buffer overflow and leave its error on the status line.
    for (int i = 0; i <= 1000; ++i) {
        QFile f(dayFolder + QStringLiteral("old%1.jpg").arg(i));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }
    const QString a = record(at(13, 33));
    camsim::Recording noSlash;
    noSlash.time = at(13, 34);
    noSlash.path = QStringLiteral("picture.jpg");
    sim.addRecording(noSlash);

    ASSERT_TRUE(run());
    EXPECT_EQ(fetched(), (std::vector<QString>{a}));
    EXPECT_EQ(count(), QStringLiteral("1"));
    // The run ends on the page that brought a picture, with its last record's text.
    EXPECT_EQ(status(), QStringLiteral("DownLoad File :  ..."));
}

TEST_F(DownloadRunTest, SecondPressStartsAfresh)
{
    const QString a = record(at(13, 33));
    panel->Test_DL();
    ASSERT_TRUE(run()); // replaces the search of the first press
    EXPECT_EQ(fetched(), (std::vector<QString>{a}));
    EXPECT_EQ(count(), QStringLiteral("1"));
}

TEST_F(DownloadRunTest, TestButtonShownButDisabled)
{
    EXPECT_FALSE(panel->Command4->isEnabled());
    EXPECT_FALSE(panel->Command4->isHidden());
    EXPECT_EQ(panel->Command4->text(), QStringLiteral("Test(DL)"));
    EXPECT_FALSE(panel->syncTimer.Tim_sync->isActive());
    EXPECT_EQ(panel->syncTimer.Tim_sync->interval(), 10000);
    EXPECT_EQ(panel->syncTimer.tickCount, 0);
    EXPECT_FALSE(panel->syncTimer.syncDue);
}
