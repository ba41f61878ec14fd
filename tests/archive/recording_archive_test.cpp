// Whole recording days on the virtual clock with the archive on, against
// the real gateway: every filed picture, the ledger, the products, the
// day's manifest and latest.json end up in the bucket, also when the
// gateway is away for an hour of the day, and no shot waits for it.

#include "archive/archive_journal.h"
#include "archive/archiver.h"
#include "gateway.h"
#include "products/sky_products.h"
#include "recording_fixture.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QThread>

namespace {

using gateway::waitFor;

// Shared state ties the steps together: a test fills `access` and `bucket`, then calls
// runArchivedDay(), drain() and expectDayInBucket() in that order. The first creates the archiver,
// the second empties its queue, and the third compares the disk with the bucket.
class ArchivedDay : public RecordingDay {
protected:
    // Runs the day with the archive wired to the loop as the program wires it.
    void runArchivedDay(const QDateTime &start, const QDateTime &until, const Schedule &s,
                        const QString &endpoint, std::function<void()> atTick = {})
    {
        // The endpoint is captured by reference, so this callback may run only while
        // runArchivedDay() is on the stack. The values must be in the profile before the first
        // tick, which reads the archive's configuration from the settings.
        moreSettings = [&](TempProfile &p) {
            p.store(keys::Archive, "Endpoint", endpoint);
            p.store(keys::Archive, "Bucket", bucket);
            p.store(keys::Archive, "Station", "sky1");
            p.store(keys::Archive, "AccessKey", access.accessKey);
            p.store(keys::Archive, "SecretKey", access.secretKey);
        };
        runDay(start, until, s, [this, atTick] {
            // The time is copied into an atomic on every tick, so that nowMs can be called from
            // another thread without touching the virtual clock itself.
            virtualMs = t->clock.now().toMSecsSinceEpoch();
            // Only the first tick builds and wires the archiver; later ticks just move its time
            // on.
            if (!archive) {
                Archiver::Context ctx;
                ctx.config = readArchiveConfig(*t->settings, "host");
                ctx.dataFolder = data();
                ctx.log = [this](const QString &line) { t->station->writeErrorLog(line); };
                ctx.nowMs = [this] { return virtualMs.load(); };
                // The day's video is made after End Time; the test takes it
                // as soon as it is there, not a minute later.
                ctx.settleMs = 0;
                archive = std::make_unique<Archiver>(std::move(ctx));
                archive->start();
                loop->pictureFiled = [this](const QString &path, const QDateTime &due,
                                            double cloud) {
                    archive->pictureFiled(path, due, cloud, "recording");
                };
                loop->windowEnded = [this](const QDate &day) { archive->windowEnded(day); };
            }
            // Runs after the time is updated and the archiver exists. The check is needed because
            // calling an empty std::function throws.
            if (atTick)
                atTick();
        });
    }

    // After the day: what is left on disk goes up (the products settle).
    void drain()
    {
        ASSERT_TRUE(archive);
        // The video must be finished before the queue is judged: pending() could be 0 while the
        // time-lapse is still being written, and the file would then be missed.
        ASSERT_TRUE(waitFor([this] { return !loop->products().timelapse().running(); }));
        loop->products().flush();
        archive->setConfig(archive->config()); // back-off forgotten, reconcile now
        ASSERT_TRUE(waitFor([this] { return archive->pending() == 0; }))
            << t->profile.logMessages().join('\n').toStdString();
    }

    // Goes from the disk to the bucket: each file that the scan finds must be there under its key
    // with the same bytes, and be listed in the day's manifest. Further objects in the bucket are
    // not reported.
    void expectDayInBucket(const QString &day)
    {
        // Reads through the fixture's gateway even when the day was uploaded through the test's
        // own one; both serve the same cluster.
        s3::Client c(gateway::endpoint(access, bucket));
        const QStringList keys = gateway::listKeys(c, "sky1/");
        const std::vector<archive_keys::File> files = archive_keys::scan(data(), "sky1");
        // Without files the loop below would check nothing and the test would pass.
        ASSERT_FALSE(files.empty());
        const s3::Reply manifest = c.get("sky1/manifest/" + day + ".json");
        ASSERT_TRUE(manifest.ok());
        const QJsonArray listed = QJsonDocument::fromJson(manifest.body)["objects"].toArray();
        for (const archive_keys::File &f : files) {
            SCOPED_TRACE(f.key.toStdString());
            // Counting, rather than asking for presence, also catches a key that two pages of the
            // listing both return.
            EXPECT_EQ(keys.count(f.key), 1);
            QFile local(f.path);
            ASSERT_TRUE(local.open(QIODevice::ReadOnly));
            const QByteArray bytes = local.readAll();
            EXPECT_TRUE(c.get(f.key).body == bytes);
            bool inManifest = false;
            // Key, MD5 and size must match within one and the same entry, so a stale entry for a
            // file that changed later does not count.
            for (const QJsonValue &o : listed)
                inManifest =
                    inManifest ||
                    (o["key"].toString() == f.key &&
                     o["md5"].toString() ==
                         QCryptographicHash::hash(bytes, QCryptographicHash::Md5).toHex() &&
                     o["bytes"].toInteger() == bytes.size());
            EXPECT_TRUE(inManifest);
        }
        // A multipart upload that was begun but neither completed nor aborted would show up here.
        EXPECT_TRUE(gateway::openUploads(c, "sky1/").isEmpty());
    }

    QString bucket;
    gateway::Access access;
    std::atomic<qint64> virtualMs{0};
    std::unique_ptr<Archiver> archive;

    // The archiver's callbacks use the station and virtualMs, so it is destroyed while those still
    // exist.
    void TearDown() override { archive.reset(); }
};

} // namespace

// The window 9:00 to 9:30 at one shot a minute gives the minutes 9:00 to 9:29, hence 30 rows and a
// latest picture of 09:29. The run goes on to 9:33 so that the end of the window falls within it.
TEST_F(ArchivedDay, ADayAtIntervalOneEndsWithEverythingInTheBucket)
{
    TARVEL_GATEWAY_OR_SKIP(a, b);
    // The macro declares local variables; the fixture's methods read the members, so both are
    // copied before the day runs.
    access = a;
    bucket = b;
    runArchivedDay(QDateTime(kDay, QTime(8, 59)), QDateTime(kDay, QTime(9, 33)),
                   {"9", "0", "9", "30", "1"}, a.endpoint);
    drain();
    const std::vector<ledger::Row> rows = ledgerRows("20050603");
    ASSERT_EQ(rows.size(), 30u);
    for (const ledger::Row &row : rows)
        EXPECT_EQ(row.outcome, "filed") << row.minute;
    EXPECT_EQ(filed("20050603").size(), 30);
    expectDayInBucket("20050603");

    s3::Client c(gateway::endpoint(a, b));
    const QStringList keys = gateway::listKeys(c, "sky1/");
    EXPECT_TRUE(keys.contains("sky1/ledger/20050603.csv"));
    EXPECT_TRUE(keys.contains("sky1/products/20050603_keogram.jpg"));
    const QJsonObject latest = QJsonDocument::fromJson(c.get("sky1/latest.json").body).object();
    EXPECT_EQ(latest["key"].toString(), "sky1/20050603/20050603_092900_00.jpg");
    EXPECT_EQ(latest["minute"].toString(), "2005-06-03T09:29");
    EXPECT_EQ(latest["queue"].toInt(), 0);
    for (const QString &line : t->profile.logMessages())
        EXPECT_FALSE(line.startsWith("Archive Error")) << line.toStdString();
}

TEST_F(ArchivedDay, AnHourWithoutTheGatewayIsCaughtUpAndNoShotWaits)
{
    TARVEL_GATEWAY_OR_SKIP(a, b);
    access = a;
    bucket = b;
    // Drops the "t-" of a bucket name and keeps eight of its random hex digits, so that gateways
    // of different runs do not share a name.
    const QString name = "day" + gateway::uniqueBucket().mid(2, 8);
    const int port = gateway::startOwnGateway(name);
    ASSERT_GT(port, 0);
    const QString endpoint = QStringLiteral("http://127.0.0.1:%1").arg(port);
    bool down = false, up = false;
    runArchivedDay(QDateTime(kDay, QTime(8, 59)), QDateTime(kDay, QTime(10, 33)),
                   {"9", "0", "10", "30", "1"}, endpoint, [&] {
                       // The ticks need not hit 9:20 or 10:20 exactly, so the times are compared
                       // with >= and the flags let the stop and the start happen once each.
                       const QTime now = t->clock.now().time();
                       if (!down && now >= QTime(9, 20)) {
                           down = true;
                           ASSERT_TRUE(gateway::stopOwnGateway(name));
                       }
                       if (!up && now >= QTime(10, 20)) {
                           up = true;
                           // The same port is asked for again, because the archiver keeps the
                           // endpoint it was configured with at the first tick.
                           ASSERT_EQ(gateway::startOwnGateway(name, port), port);
                       }
                   });
    drain();
    gateway::stopOwnGateway(name);
    const std::vector<ledger::Row> rows = ledgerRows("20050603");
    // 9:00 to 10:29 is 90 minutes; a shot held up by the hour without a gateway would be missing
    // here or have another outcome.
    ASSERT_EQ(rows.size(), 90u);
    for (const ledger::Row &row : rows)
        EXPECT_EQ(row.outcome, "filed") << row.minute;
    expectDayInBucket("20050603");
    const QStringList log = t->profile.logMessages();
    // The whole outage may log this line once, however many uploads fail in it, and its end is
    // logged once too.
    EXPECT_EQ(log.count("Archive Error: cannot reach " + endpoint +
                        ": Couldn't connect to server: check Archive/Endpoint and the network"),
              1)
        << log.join('\n').toStdString();
    EXPECT_EQ(log.filter("Archive Resumed: ").size(), 1);
}
