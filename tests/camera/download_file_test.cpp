/*
 * Fetches pictures over HTTP from a camera simulator running in the test process and compares the
 * bytes that arrive with the bytes that were served. The fixture pairs a fresh simulator with an
 * empty temporary folder; a test sets a reply or a fault, calls DownloadFile or fetchBody, then
 * looks at the result, the folder and the simulator's request count. DownloadFile has to either
 * replace the destination completely or leave it as it was. The fetchBody tests look at memory
 * instead: a body still held by the caller must survive later fetches and calls to prepareBodyRoom
 * and releaseBodyRoom.
 */
#include "camera/camera_http.h"

#include "camera_sim.h"
#include "small_volume.h"

#include "qt_print.h"
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <thread>
#include <vector>

using camsim::CameraSim;
using camsim::Fault;

namespace {

// Short time-outs so that fault cases finish quickly.
const DownloadOptions kFast{300, 800};

// A file that can't be opened reads as empty, just like an empty one, so tests that care about the
// difference also look at files() or QFile::exists.
QByteArray readAll(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Returns void because ASSERT_TRUE needs that; a failed open ends only this helper, and the
// calling test goes on. WriteOnly truncates, and the QFile destructor closes the file, so the
// bytes are there for the caller's next step.
void writeAll(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

class DownloadFileTest : public ::testing::Test {
protected:
    // A failed assertion here keeps the test body from running. The slash at the end of folder
    // matters, because dest() appends the file name with no separator of its own.
    void SetUp() override
    {
        ASSERT_TRUE(sim.start());
        folder = dir.path() + QLatin1Char('/');
    }
    QString live() const { return livePictureUrl(sim.baseUrl()); }
    QString dest() const { return folder + QStringLiteral("full.jpg"); }
    // Hidden files are listed too, so a leftover whose name begins with a dot would also break the
    // comparisons.
    QStringList files() const { return QDir(dir.path()).entryList(QDir::Files | QDir::Hidden); }

    CameraSim sim;
    QTemporaryDir dir;
    QString folder;
};

} // namespace

TEST(CameraUrls, BaseUrlAndRequests)
{
    EXPECT_EQ(getBaseUrl(QStringLiteral("127.0.0.1"), QStringLiteral("8080")),
              QStringLiteral("http://127.0.0.1:8080"));
    // Blanks and an empty port go into the address unchanged; UnusableAddressesFailCleanly builds
    // on this.
    EXPECT_EQ(getBaseUrl(QStringLiteral(" 127.0.0.1 "), QStringLiteral(" 80")),
              QStringLiteral("http:// 127.0.0.1 : 80"));
    EXPECT_EQ(getBaseUrl(QStringLiteral("127.0.0.1"), QString()),
              QStringLiteral("http://127.0.0.1:"));
    const QString base = QStringLiteral("http://127.0.0.1:80");
    EXPECT_EQ(livePictureUrl(base), QStringLiteral("http://127.0.0.1:80/Images/full.jpg"));
    EXPECT_EQ(recordingSwitchUrl(base, true),
              QStringLiteral("http://127.0.0.1:80/cgi/live_s_hide2.cgi?rec=1"));
    EXPECT_EQ(recordingSwitchUrl(base, false),
              QStringLiteral("http://127.0.0.1:80/cgi/live_s_hide2.cgi?rec=0"));
}

TEST_F(DownloadFileTest, SuccessWritesExactlyTheBody)
{
    writeAll(dest(), QByteArray(3'000'000, 'x')); // an older, longer picture
    ASSERT_TRUE(DownloadFile(live(), folder, QStringLiteral("full.jpg")));
    const QByteArray served = sim.lastPicture();
    ASSERT_FALSE(served.isEmpty());
    EXPECT_EQ(readAll(dest()), served);
    EXPECT_EQ(files(), QStringList{QStringLiteral("full.jpg")}); // no temporary left behind
    EXPECT_EQ(sim.requestCount(QStringLiteral("/Images/full.jpg")), 1);
}

TEST_F(DownloadFileTest, ShorterReplyLeavesFileExactlyAsLong)
{
    // The old file has 100,000 bytes and the reply 11, so writing over it without truncating would
    // show in both the size and the content.
    writeAll(dest(), QByteArray(100'000, 'x'));
    const QByteArray shortBody = "\xff\xd8 short \xff\xd9";
    sim.setStaticReply(QStringLiteral("/Images/full.jpg"), shortBody);
    ASSERT_TRUE(DownloadFile(live(), folder, QStringLiteral("full.jpg")));
    EXPECT_EQ(QFileInfo(dest()).size(), shortBody.size());
    EXPECT_EQ(readAll(dest()), shortBody);
}

TEST_F(DownloadFileTest, EachBodyIsExactlyItsReplyWhetherEarlierOnesAreHeldOrNot)
{
    // Let go of, a body's memory takes the next one; still held, it is left alone.
    const QByteArray replies[] = {QByteArray(200'000, 'a'), QByteArray(50, 'b'),
                                  QByteArray(300'000, 'c'), QByteArray(120'000, 'd')};
    // QByteArray shares its data when copied, so an entry here keeps a reference to the very
    // memory that fetchBody returned. That is what makes the body count as held during later
    // rounds.
    std::vector<QByteArray> held;
    for (const QByteArray &reply : replies) {
        sim.setStaticReply(QStringLiteral("/Images/full.jpg"), reply);
        const FetchResult kept = fetchBody(live(), kFast);
        ASSERT_TRUE(kept.ok()) << kept.error.toStdString();
        held.push_back(kept.body);
        // Runs while kept and held still refer to the first body, so it has to use other memory.
        // Its own result goes at the end of the round and is free for reuse by the next fetch.
        const FetchResult dropped = fetchBody(live(), kFast);
        ASSERT_TRUE(dropped.ok()) << dropped.error.toStdString();
        EXPECT_EQ(dropped.body, reply);
    }
    // Compared only after the last round, so that a later fetch writing into a held body would be
    // noticed.
    for (size_t i = 0; i < held.size(); ++i)
        EXPECT_EQ(held[i], replies[i]) << i;

    // Without a length the body grows as it comes, into the memory of the last one.
    sim.setStaticReply(QStringLiteral("/Images/full.jpg"), {});
    sim.setFault(Fault::TruncatedNoLength, QStringLiteral("/Images/full.jpg"), 1);
    const FetchResult grown = fetchBody(live(), kFast);
    ASSERT_TRUE(grown.ok()) << grown.error.toStdString();
    // Half a picture counts as success here: with no length announced, the end of the connection
    // is the end of the body. The TruncatedBody case in FaultsFailAndLeaveTheOldFile must fail
    // instead.
    EXPECT_EQ(grown.body, sim.lastPicture().left(sim.lastPicture().size() / 2));
}

TEST_F(DownloadFileTest, EachBodyIsExactlyItsReplyWhateverRoomWasMadeReadyOrGivenBack)
{
    // As a station does between its fetches, and out of turn: the room made
    // ready twice, given back twice, made ready and given back while the
    // caller holds the last body, smaller and larger than the next reply.
    releaseBodyRoom();
    prepareBodyRoom();
    // The flags vary what surrounds a fetch. Step 'd' skips prepareBefore, yet still finds the
    // room made ready at the end of step 'c'; step 'e' then needs 120,001 bytes, one more than the
    // body before it.
    struct Step {
        QByteArray reply;
        bool releaseAfter, prepareBefore, hold;
    } steps[] = {{QByteArray(300'000, 'a'), true, true, false},
                 {QByteArray(40, 'b'), true, true, true},
                 {QByteArray(700'000, 'c'), false, true, false},
                 {QByteArray(120'000, 'd'), true, false, true},
                 {QByteArray(120'001, 'e'), true, true, false}};
    std::vector<QByteArray> held;
    for (const Step &step : steps) {
        SCOPED_TRACE(step.reply.size());
        if (step.prepareBefore) {
            prepareBodyRoom();
            prepareBodyRoom();
        }
        sim.setStaticReply(QStringLiteral("/Images/full.jpg"), step.reply);
        FetchResult fetched = fetchBody(live(), kFast);
        ASSERT_TRUE(fetched.ok()) << fetched.error.toStdString();
        EXPECT_EQ(fetched.body, step.reply);
        if (step.hold)
            held.push_back(fetched.body);
        if (step.releaseAfter) {
            releaseBodyRoom();
            releaseBodyRoom();
        }
        prepareBodyRoom();
        // The caller still has this body, so neither giving room back nor making it ready may have
        // changed it.
        EXPECT_EQ(fetched.body, step.reply);
    }
    // Only the second and fourth steps set hold, hence indexes 1 and 3.
    EXPECT_EQ(held.at(0), steps[1].reply);
    EXPECT_EQ(held.at(1), steps[3].reply);

    // Without a length, into a made-ready room larger than the body.
    sim.setStaticReply(QStringLiteral("/Images/full.jpg"), {});
    sim.setFault(Fault::TruncatedNoLength, QStringLiteral("/Images/full.jpg"), 1);
    const FetchResult grown = fetchBody(live(), kFast);
    ASSERT_TRUE(grown.ok()) << grown.error.toStdString();
    EXPECT_EQ(grown.body, sim.lastPicture().left(sim.lastPicture().size() / 2));
    releaseBodyRoom();
}

TEST_F(DownloadFileTest, FaultsFailAndLeaveTheOldFile)
{
    const QByteArray old = "the previous picture";
    const struct {
        const char *name;
        Fault fault;
    } cases[] = {
        {"refused", Fault::Refuse},     {"no answer", Fault::Hang},
        {"slow body", Fault::SlowBody}, {"404", Fault::NotFound},
        {"500", Fault::ServerError},    {"cut short", Fault::TruncatedBody},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Written anew in each round, since the successful download that ends a round replaces it.
        writeAll(dest(), old);
        sim.setFault(c.fault,
                     c.fault == Fault::Refuse ? QString() : QStringLiteral("/Images/full.jpg"));
        QElapsedTimer t;
        t.start();
        EXPECT_FALSE(DownloadFile(live(), folder, QStringLiteral("full.jpg"), kFast));
        EXPECT_LT(t.elapsed(), 3000);
        EXPECT_EQ(readAll(dest()), old);
        EXPECT_EQ(files(), QStringList{QStringLiteral("full.jpg")});
        sim.clearFaults();
        // The channel works again once the camera does.
        EXPECT_TRUE(DownloadFile(live(), folder, QStringLiteral("full.jpg"), kFast));
        EXPECT_EQ(readAll(dest()), sim.lastPicture());
    }
}

TEST_F(DownloadFileTest, HungCameraFailsWithinTheTimeout)
{
    sim.setFault(Fault::Hang);
    QElapsedTimer t;
    t.start();
    EXPECT_FALSE(DownloadFile(live(), folder, QStringLiteral("full.jpg"), {300, 400}));
    // The lower bound lies between the two limits, 300 and 400, so a failure after only 300 ms
    // would not pass; the 50 ms below 400 allow for timer inaccuracy.
    EXPECT_GE(t.elapsed(), 350);
    EXPECT_LT(t.elapsed(), 2000);
    EXPECT_FALSE(QFile::exists(dest()));
}

TEST_F(DownloadFileTest, HtmlWithStatus200IsSavedAsItCame)
{
    // Not a picture, but a complete 2xx reply: decoding for display catches it.
    sim.setFault(Fault::NotJpeg, QStringLiteral("/Images/full.jpg"));
    ASSERT_TRUE(DownloadFile(live(), folder, QStringLiteral("full.jpg"), kFast));
    EXPECT_TRUE(readAll(dest()).startsWith("<html>"));
}

TEST_F(DownloadFileTest, OneShotFaultThenSuccess)
{
    sim.setFault(Fault::ServerError, QStringLiteral("/Images/full.jpg"), 1);
    EXPECT_FALSE(DownloadFile(live(), folder, QStringLiteral("full.jpg"), kFast));
    EXPECT_TRUE(DownloadFile(live(), folder, QStringLiteral("full.jpg"), kFast));
    // Two calls, two requests: DownloadFile doesn't retry by itself. A hidden retry would have
    // turned the first call into a success.
    EXPECT_EQ(sim.requestCount(QStringLiteral("/Images/full.jpg")), 2);
}

TEST_F(DownloadFileTest, UnusableAddressesFailCleanly)
{
    const QByteArray old = "old";
    // The port of a running simulator, so the cases with blanks can't fail merely because nobody
    // listens there.
    const QString port = QString::number(sim.port());
    const struct {
        const char *name;
        QString ip, port;
    } cases[] = {
        {"empty port", QStringLiteral("127.0.0.1"), QString()},
        {"blank after address", QStringLiteral("127.0.0.1 "), port},
        {"blank before address", QStringLiteral(" 127.0.0.1"), port},
        {"blank before port", QStringLiteral("127.0.0.1"), QLatin1Char(' ') + port},
        {"blank after port", QStringLiteral("127.0.0.1"), port + QLatin1Char(' ')},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        writeAll(dest(), old);
        const QString url = livePictureUrl(getBaseUrl(c.ip, c.port));
        EXPECT_TRUE(url.startsWith(QStringLiteral("http://") + c.ip + QLatin1Char(':') + c.port +
                                   QLatin1Char('/')));
        EXPECT_FALSE(DownloadFile(url, folder, QStringLiteral("full.jpg"), kFast));
        EXPECT_EQ(readAll(dest()), old);
    }
    EXPECT_EQ(sim.requests().size(), 0u);
}

TEST_F(DownloadFileTest, MissingFolderOrNameFails)
{
    const QString missing = dir.path() + QStringLiteral("/20050603/");
    EXPECT_FALSE(DownloadFile(live(), missing, QStringLiteral("full.jpg"), kFast));
    // The download must not create the day folder itself; the caller has to do that first.
    EXPECT_FALSE(QDir(missing).exists());
    EXPECT_FALSE(DownloadFile(live(), folder, QString(), kFast));
    EXPECT_TRUE(files().isEmpty());
}

TEST_F(DownloadFileTest, StopReleasesAHangingTransferQuickly)
{
    sim.setFault(Fault::Hang);
    // Starts as true so that the final check proves the call returned false. The thread writes it
    // and the test reads it only after join, so no lock is needed.
    bool result = true;
    std::thread client([&] {
        // With a limit of 20 seconds, an end within 3 can only come from stopping the simulator,
        // not from the time-out.
        result = DownloadFile(live(), folder, QStringLiteral("full.jpg"), {300, 20000});
    });
    // Waits up to 200 times 5 ms, about a second, for the request to arrive; stopping earlier
    // would test a refused connection rather than a hanging transfer.
    for (int i = 0; i < 200 && sim.requests().empty(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    QElapsedTimer t;
    t.start();
    sim.stop();
    client.join();
    EXPECT_LT(t.elapsed(), 3000);
    EXPECT_FALSE(result);
    EXPECT_FALSE(QFile::exists(dest()));
}

// The body streams into the temporary file: a disk that fills up half-way
// fails the download and leaves the earlier picture and nothing else.
TEST(DownloadFileOnAFullDisk, FailsAndLeavesTheOldFile)
{
    SmallVolume volume(2 * 1024 * 1024);
    if (!volume.mounted())
        GTEST_SKIP() << volume.whyNot;
    CameraSim sim;
    ASSERT_TRUE(sim.start());
    const QString folder = volume.path() + QLatin1Char('/');
    const QString url = livePictureUrl(sim.baseUrl());
    ASSERT_TRUE(DownloadFile(url, folder, QStringLiteral("full.jpg"), kFast));
    const QByteArray picture = readAll(folder + "full.jpg");
    ASSERT_GT(picture.size(), 4096);
    // Must come before fillLeaving: truncating the first picture frees its space, and doing so
    // afterwards would leave enough room for the next download to fit.
    writeAll(folder + "full.jpg", "the previous picture");
    volume.fillLeaving(picture.size() / 2);
    EXPECT_FALSE(DownloadFile(url, folder, QStringLiteral("full.jpg"), kFast));
    EXPECT_EQ(readAll(folder + "full.jpg"), "the previous picture");
    // The .filler entry belongs to the volume that was filled up; beside it only the old picture
    // may remain.
    EXPECT_EQ(QDir(folder).entryList(QDir::Files | QDir::Hidden),
              (QStringList{".filler", "full.jpg"}));
    volume.unfill();
    EXPECT_TRUE(DownloadFile(url, folder, QStringLiteral("full.jpg"), kFast));
    EXPECT_EQ(readAll(folder + "full.jpg"), sim.lastPicture());
}
