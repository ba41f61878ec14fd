// The uploader against the real gateway: a backlog drains exactly once,
// every refusal is said once per streak and keeps the queue, an outage is
// waited out, and an interrupted multipart upload leaves nothing open.

#include "archive/archive_journal.h"
#include "archive/archiver.h"
#include "gateway.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QThread>
#include <gtest/gtest.h>

namespace {

using gateway::waitFor;

// The same seed and size give the same bytes each time, so a test can work out the expected
// contents again instead of keeping them.
QByteArray pictureBytes(int seed, int size = 20000)
{
    QByteArray b(size, '\0');
    // The 1 added here keeps seed 0 from starting at zero. The arithmetic is unsigned, so overflow
    // wraps in a defined way.
    quint32 x = quint32(seed) * 2654435761u + 1;
    for (char &c : b) {
        x = x * 1664525u + 1013904223u;
        // The top byte is taken because the low bits of such a generator repeat after a short
        // cycle.
        c = char(x >> 24);
    }
    return b;
}

void put(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    ASSERT_EQ(f.write(bytes), bytes.size());
}

// The minute counts from 09:00, so 5 gives 090500 and 30 gives 093000; 60 would roll over to
// 100000. Folder and name both carry the day, as the scan demands.
QString capture(const QString &data, const QString &day, int minute)
{
    return QStringLiteral("%1/%2/%2_%3%4_00.jpg")
        .arg(data, day)
        .arg(9 + minute / 60, 2, 10, QLatin1Char('0'))
        .arg(QStringLiteral("%1").arg(minute % 60, 2, 10, QLatin1Char('0')) + "00");
}

// One station with its own data folder, log and clocks. After archiver.reset(), start() can be
// called again and stands for a restart of the program, because the folder with its journal stays.
struct ArchiveRun {
    explicit ArchiveRun(ArchiveConfig c) : config(std::move(c)) {}
    void start()
    {
        Archiver::Context ctx;
        // The configuration is copied at each start, so a change to config counts from the next
        // start(); a running archiver needs setConfig.
        ctx.config = config;
        ctx.dataFolder = data.path();
        ctx.log = [this](const QString &line) { log << line; };
        // The back-off runs on a clock that moves only when a test calls later(), so no test has
        // to sit through real waits.
        ctx.nowMs = [this] { return virtualMs.load(); };
        // Requests are signed with the real time plus an offset. This is separate from the virtual
        // clock, so skipping a back-off doesn't also skew the signatures.
        ctx.signingTime = [this] {
            return QDateTime::currentDateTimeUtc().addSecs(clockOffset.load());
        };
        ctx.settleMs = 0;
        archiver = std::make_unique<Archiver>(std::move(ctx));
        archiver->start();
    }
    bool drained(int ms = 30000)
    {
        return waitFor([this] { return archiver->pending() == 0; }, ms);
    }
    // Moves the archive's clock past any back-off.
    void later(qint64 ms = 11 * 60 * 1000) { virtualMs += ms; }
    int logged(const QString &line) const { return int(log.count(line)); }

    ArchiveConfig config;
    QTemporaryDir data;
    QStringList log;
    // The step later() takes by default is 660000 ms, above the back-off's ceiling of 600000.
    // Atomic, so a callback on another thread may read it while the test changes it.
    std::atomic<qint64> virtualMs{1000000};
    std::atomic<qint64> clockOffset{0};
    // Must stay the last member. Members are destroyed in reverse order, so the archiver ends
    // while the log and the clocks its callbacks use are still alive.
    std::unique_ptr<Archiver> archiver;
};

// Every key of the scan is in the bucket with the file's bytes; the journal
// has each once.
void expectArchived(s3::Client &c, const QString &data, const QString &station)
{
    const std::vector<archive_keys::File> files = archive_keys::scan(data, station);
    const QStringList keys = gateway::listKeys(c, station + "/");
    // Loaded fresh from the disk, so this checks what a restart would find and not what the
    // running archiver remembers.
    archive_journal::Journal j(data);
    j.load();
    for (const archive_keys::File &f : files) {
        EXPECT_EQ(keys.count(f.key), 1) << f.key.toStdString();
        QFile local(f.path);
        ASSERT_TRUE(local.open(QIODevice::ReadOnly));
        const QByteArray bytes = local.readAll();
        const s3::Reply got = c.get(f.key);
        // The sizes are compared first and the contents only as true or false, which keeps a
        // failure from printing the whole picture.
        EXPECT_EQ(got.body.size(), bytes.size()) << f.key.toStdString();
        EXPECT_TRUE(got.body == bytes) << f.key.toStdString();
        EXPECT_TRUE(j.confirms(f.key, f.path)) << f.key.toStdString();
    }
    // A multipart upload left open stays in the bucket without showing among the objects, so it
    // has to be asked for separately.
    EXPECT_TRUE(gateway::openUploads(c, station + "/").isEmpty());
}

} // namespace

TEST(Archiver, ABacklogDrainsOnceAndARestartSendsNothingAgain)
{
    TARVEL_GATEWAY_OR_SKIP(a, bucket);
    ArchiveRun run(gateway::config(a.endpoint, a, bucket));
    const QString d = run.data.path();
    for (int m = 0; m < 12; ++m) {
        // The two days use different seeds, so a picture stored under the wrong day shows up as
        // wrong bytes.
        put(capture(d, "20261201", m), pictureBytes(m));
        put(capture(d, "20261202", m), pictureBytes(100 + m));
    }
    // Both copies of one picture kept; only the edit copy of another.
    put(QString(capture(d, "20261202", 0)).replace(d, d + "/Edit"), pictureBytes(900));
    // Minute 20 has no raw copy, so it is expected below under the plain key, while the edit copy
    // of minute 0 gets an Edit part.
    put(QString(capture(d, "20261202", 20)).replace(d, d + "/Edit"), pictureBytes(901));
    put(d + "/ledger/20261201.csv", "minute,outcome\n09:00,filed\n");
    put(d + "/products/20261201_keogram.jpg", pictureBytes(7, 5000));

    run.start();
    ASSERT_TRUE(run.drained());
    s3::Client c(gateway::endpoint(a, bucket));
    expectArchived(c, d, "st1");
    const QStringList keys = gateway::listKeys(c, "st1/");
    EXPECT_TRUE(keys.contains("st1/20261202/Edit/20261202_090000_00.jpg"));
    EXPECT_TRUE(keys.contains("st1/20261202/20261202_092000_00.jpg"));
    EXPECT_TRUE(keys.contains("st1/latest.json"));
    // Past days get their catalog.
    for (const QString day : {"20261201", "20261202"}) {
        const s3::Reply m = c.get("st1/manifest/" + day + ".json");
        ASSERT_TRUE(m.ok()) << day.toStdString();
        const QJsonArray objects = QJsonDocument::fromJson(m.body)["objects"].toArray();
        // The catalog is held against the scan: each file the scan assigns to this day must be
        // listed by its key.
        for (const archive_keys::File &f : archive_keys::scan(d, "st1"))
            if (f.day == QDate::fromString(day, "yyyyMMdd")) {
                bool listed = false;
                for (const QJsonValue &o : objects)
                    listed = listed || o["key"].toString() == f.key;
                EXPECT_TRUE(listed) << f.key.toStdString();
            }
        // Keeps the check from passing for nothing if the scan gave no file for the day.
        EXPECT_FALSE(objects.isEmpty());
    }
    // The scan holds 24 raw pictures, 2 edit copies, 1 ledger and 1 keogram, 28 in all. The
    // catalogs and latest.json are not in the scan and must not be counted.
    EXPECT_EQ(run.archiver->figures().uploadedFiles, qint64(archive_keys::scan(d, "st1").size()));
    EXPECT_EQ(run.archiver->figures().queuedFiles, 0);
    EXPECT_TRUE(run.log.isEmpty()) << run.log.join('\n').toStdString();

    // A file that appears later in a day found complete is still found.
    run.archiver->reconcileSoon();
    // This first round lets the archiver see the days as complete. Only then does the late file
    // appear, so the second round must look into the finished day again.
    ASSERT_TRUE(run.drained());
    const QString late = capture(d, "20261201", 30);
    put(late, pictureBytes(555));
    run.archiver->reconcileSoon();
    ASSERT_TRUE(run.drained());
    EXPECT_TRUE(c.get("st1/20261201/20261201_093000_00.jpg").body == pictureBytes(555));

    // The next run finds everything confirmed.
    run.archiver.reset();
    // A new archiver starts with its figures at zero. They stay there because the journal on the
    // disk already confirms all the files.
    run.start();
    ASSERT_TRUE(run.drained());
    EXPECT_EQ(run.archiver->figures().uploadedFiles, 0);
}

// The name chooses the fault that the test sets up, the line is the expected log text, and the
// reason is the key under which the failures are counted.
struct Streak {
    const char *name;
    const char *line;
    const char *reason;
};
class ArchiverStreaks : public ::testing::TestWithParam<Streak> {};
TEST_P(ArchiverStreaks, ARefusalIsLoggedOncePerStreakAndNothingIsDropped)
{
    TARVEL_GATEWAY_OR_SKIP(a, bucket);
    const QString which = GetParam().name;
    ArchiveConfig config = gateway::config(a.endpoint, a, bucket);
    // Taken before the fault goes in, so it is the working configuration that the test switches to
    // later.
    ArchiveConfig fixed = config;
    if (which == "wrong_secret")
        config.secretKey = "not-the-secret";
    else if (which == "unknown_key")
        config.accessKey = "NOSUCHKEY0000000000";
    else if (which == "missing_bucket")
        config.bucket = fixed.bucket = gateway::uniqueBucket();
    else if (which == "write_refused") {
        config.accessKey = a.otherAccessKey;
        config.secretKey = a.otherSecretKey;
    }
    ArchiveRun run(config);
    // Signs 1200 seconds ahead of the real time; the keys and the bucket stay right.
    if (which == "clock_20_minutes_off")
        run.clockOffset = 20 * 60;
    const QString d = run.data.path();
    for (int m = 0; m < 5; ++m)
        put(capture(d, "20261203", m), pictureBytes(m));
    run.start();
    // Several tries, each after its back-off.
    for (qint64 seen = 0; seen < 3;) {
        ASSERT_TRUE(waitFor([&] {
            return run.archiver->figures().failures[GetParam().reason] > seen;
        })) << run.log.join('\n').toStdString();
        seen = run.archiver->figures().failures[GetParam().reason];
        run.later();
    }
    QString line = GetParam().line;
    line.replace("ENDPOINT", a.endpoint);
    if (which == "clock_20_minutes_off") {
        // For the clock only the start of the line and two pieces of it are compared, not the
        // complete text.
        ASSERT_EQ(run.log.size(), 1) << run.log.join('\n').toStdString();
        EXPECT_TRUE(run.log.first().startsWith(line)) << run.log.first().toStdString();
        EXPECT_TRUE(run.log.first().contains(" ahead of the archive's: check the system clock"));
        EXPECT_TRUE(run.log.first().contains("20 min")) << run.log.first().toStdString();
    } else {
        // Three or more failures, yet the log holds this one line and nothing else.
        EXPECT_EQ(run.log, QStringList{line});
    }
    // All five pictures are still waiting; a refusal may not take a file out of the queue.
    EXPECT_EQ(run.archiver->figures().queuedFiles, 5);
    EXPECT_EQ(run.archiver->figures().lastError, run.log.first());

    // The keeper mends it: everything goes up.
    if (which == "missing_bucket") {
        ASSERT_TRUE(s3::Client(gateway::endpoint(a, fixed.bucket)).createBucket().ok());
    }
    run.clockOffset = 0;
    // The last later() may have allowed one more failed try under the old settings. The virtual
    // clock now stands still, so the drain relies on the new configuration not leaving that wait
    // in place.
    run.archiver->setConfig(fixed);
    ASSERT_TRUE(run.drained());
    s3::Client c(gateway::endpoint(a, fixed.bucket));
    expectArchived(c, d, "st1");
    // The end of the streak is logged too, and the last error is cleared with it.
    EXPECT_TRUE(run.log.last().startsWith("Archive Resumed: ")) << run.log.last().toStdString();
    EXPECT_TRUE(run.archiver->figures().lastError.isEmpty());
}
// The names are compared as text in the test body. A row whose name matches no branch there would
// run with working settings and never see its failure.
INSTANTIATE_TEST_SUITE_P(
    Gateway, ArchiverStreaks,
    ::testing::Values(
        Streak{"wrong_secret",
               "Archive Error: 403 SignatureDoesNotMatch: check Archive/AccessKey and SecretKey",
               "signature"},
        Streak{"unknown_key",
               "Archive Error: 403 InvalidAccessKeyId: check Archive/AccessKey and SecretKey",
               "access_key"},
        Streak{"missing_bucket", "Archive Error: 404 NoSuchBucket: check Archive/Bucket",
               "no_bucket"},
        Streak{"write_refused",
               "Archive Error: 403 AccessDenied: check that the key may write to Archive/Bucket "
               "under Archive/Station",
               "access_denied"},
        Streak{"clock_20_minutes_off",
               "Archive Error: 403 RequestTimeTooSkewed: the station's clock is 20 min",
               "clock_skew"}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(Archiver, AnOutageIsWaitedOutAndTheBacklogDrains)
{
    TARVEL_GATEWAY_OR_SKIP(a, bucket);
    const QString name = "outage" + gateway::uniqueBucket().mid(2, 8);
    // A gateway of its own, so it can be stopped without taking the shared one away from other
    // tests.
    const int port = gateway::startOwnGateway(name);
    ASSERT_GT(port, 0);
    const QString endpoint = QStringLiteral("http://127.0.0.1:%1").arg(port);
    ArchiveRun run(gateway::config(endpoint, a, bucket));
    const QString d = run.data.path();
    put(capture(d, "20261204", 0), pictureBytes(0));
    run.start();
    // One picture goes up first, which shows that the endpoint works before the outage begins.
    ASSERT_TRUE(run.drained());

    ASSERT_TRUE(gateway::stopOwnGateway(name));
    for (int m = 1; m < 6; ++m) {
        put(capture(d, "20261204", m), pictureBytes(m));
        // The archiver is already running, so each new picture is announced to it as it is filed.
        run.archiver->pictureFiled(capture(d, "20261204", m), {}, 50, "recording");
    }
    for (qint64 seen = 0; seen < 3;) {
        ASSERT_TRUE(
            waitFor([&] { return run.archiver->figures().failures["unreachable"] > seen; }));
        seen = run.archiver->figures().failures["unreachable"];
        run.later();
    }
    EXPECT_EQ(run.log, QStringList{"Archive Error: cannot reach " + endpoint +
                                   ": Couldn't connect to server: check Archive/Endpoint and the "
                                   "network"});
    // Minutes 1 to 5 are waiting; minute 0 went up before the outage.
    EXPECT_EQ(run.archiver->figures().queuedFiles, 5);

    // The same port is needed again, because the running archiver keeps the endpoint it was
    // started with.
    ASSERT_EQ(gateway::startOwnGateway(name, port), port);
    // Without this step the archiver would stay in its back-off, since the virtual clock doesn't
    // run by itself.
    run.later();
    ASSERT_TRUE(run.drained()) << run.log.join('\n').toStdString();
    gateway::stopOwnGateway(name);
    // Read back through the shared gateway, as the test's own one has stopped by now; both must
    // therefore show the same bucket.
    s3::Client c(gateway::endpoint(a, bucket));
    expectArchived(c, d, "st1");
    const QJsonObject latest = QJsonDocument::fromJson(c.get("st1/latest.json").body).object();
    // The newest picture is minute 5, hence 090500. A queue of 0 means latest.json was written
    // again after the backlog had gone.
    EXPECT_EQ(latest["key"].toString(), "st1/20261204/20261204_090500_00.jpg");
    EXPECT_EQ(latest["queue"].toInt(), 0);
}

TEST(Archiver, AnInterruptedMultipartUploadIsAbortedAndTheFileGoesUpWhole)
{
    TARVEL_GATEWAY_OR_SKIP(a, bucket);
    ArchiveConfig slow = gateway::config(a.endpoint, a, bucket);
    // At 16 MB a second the 40 MB file needs about two and a half seconds, long enough to catch
    // the upload while it is open.
    slow.maxKBps = 16 * 1024;
    slow.connections = 1;
    ArchiveRun run(slow);
    const QString d = run.data.path();
    const QString video = d + "/products/20261205_timelapse.mp4";
    // The odd 123 bytes leave a short last part; with parts of 8 MiB, for example, there are five
    // full ones and a sixth of 123 bytes.
    const QByteArray bytes = pictureBytes(5, 40 * 1024 * 1024 + 123);
    put(video, bytes);
    run.start();
    s3::Client c(gateway::endpoint(a, bucket));
    ASSERT_TRUE(waitFor([&] { return !gateway::openUploads(c, "st1/").isEmpty(); }));
    run.archiver.reset(); // as the program ending mid-transfer
    // Ending the archiver leaves the upload open in the bucket, so clearing it away falls to the
    // next start.
    EXPECT_FALSE(gateway::openUploads(c, "st1/").isEmpty());
    // S3 shows an object only once its multipart upload is completed, so a broken transfer never
    // looks like a finished file.
    EXPECT_EQ(c.head("st1/products/20261205_timelapse.mp4").status, 404);

    run.config.maxKBps = 0;
    run.start();
    ASSERT_TRUE(run.drained(60000)) << run.log.join('\n').toStdString();
    EXPECT_TRUE(gateway::openUploads(c, "st1/").isEmpty());
    const s3::Reply head = c.head("st1/products/20261205_timelapse.mp4");
    EXPECT_EQ(head.contentLength, bytes.size());
    // S3 ends a multipart ETag with the number of parts, here 6.
    EXPECT_TRUE(head.etag.endsWith("-6")) << head.etag.toStdString();
    EXPECT_EQ(c.get("st1/products/20261205_timelapse.mp4").body, bytes);
    archive_journal::Journal j(d);
    j.load();
    ASSERT_TRUE(j.find("st1/products/20261205_timelapse.mp4"));
    // Such an ETag is not the MD5 of the contents, so the journal has to hold the hash of the
    // whole file on its own.
    EXPECT_EQ(j.find("st1/products/20261205_timelapse.mp4")->md5,
              QCryptographicHash::hash(bytes, QCryptographicHash::Md5).toHex());
}

TEST(Archiver, TheNewestPictureGoesFirstThenTheBacklogFromItsOldestDay)
{
    TARVEL_GATEWAY_OR_SKIP(a, bucket);
    ArchiveConfig one = gateway::config(a.endpoint, a, bucket);
    // With a single connection the files go up one after the other, so their upload times give the
    // order.
    one.connections = 1;
    ArchiveRun run(one);
    const QString d = run.data.path();
    // The days are written out of order on purpose: neither the order of creation nor its reverse
    // gives the expected result.
    for (const QString day : {"20261203", "20261201", "20261202"})
        for (int m = 0; m < 3; ++m)
            put(capture(d, day, m), pictureBytes(m + day.toInt()));
    run.start();
    ASSERT_TRUE(run.drained());
    archive_journal::Journal j(d);
    j.load();
    // Sorted by upload time, and by key where two times are equal. The journal's times must
    // therefore tell uploads apart, or a tie would move the newest picture behind the others.
    std::vector<std::pair<QDateTime, QString>> order;
    for (const archive_keys::File &f : archive_keys::scan(d, "st1"))
        order.push_back({j.find(f.key)->uploaded, f.key.mid(4)});
    std::sort(order.begin(), order.end());
    QStringList keys;
    for (const auto &o : order)
        keys << o.second;
    // The newest picture, 0902 of the 3rd, goes first so the archive is current at once. The
    // backlog follows from the 1st onwards, and the other two pictures of the newest day come
    // last.
    EXPECT_EQ(keys,
              (QStringList{"20261203/20261203_090200_00.jpg", "20261201/20261201_090000_00.jpg",
                           "20261201/20261201_090100_00.jpg", "20261201/20261201_090200_00.jpg",
                           "20261202/20261202_090000_00.jpg", "20261202/20261202_090100_00.jpg",
                           "20261202/20261202_090200_00.jpg", "20261203/20261203_090000_00.jpg",
                           "20261203/20261203_090100_00.jpg"}));
}
