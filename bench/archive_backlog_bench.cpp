// The archive draining a day's backlog to a real S3 (a single-node Ceph
// gateway on 127.0.0.1, objects on a sparse file, started here):
//  - 1440 one-megabyte pictures, the station's uploader against
//    `rclone copy` of the same folder with the same number of transfers
//    and checksums on, round by round in turns, each into a bucket of its
//    own; both sides must leave the same ETags;
//  - a shot's work (fetch from the camera simulator, decode, filing) while
//    the backlog drains, against the same shots with the archive idle.
#include "bench_support.h"

#include "archive/archiver.h"
#include "archive/s3_client.h"
#include "camera/camera_http.h"
#include "camera_sim.h"
#include "station/trusted_write.h"
#include "store/imaging.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QThread>

#include <cstdio>
#include <cstring>
#include <map>

namespace {

// Ties the gateway process to a scope: the constructor runs the script with `start`, the
// destructor runs it with `stop` on the same folder. `up` stays false unless the script succeeds
// and its `env` file names an endpoint, so callers must check it before using at().
struct Gateway {
    QString dir, endpoint, access, secret;
    bool up = false;
    explicit Gateway(const QString &folder) : dir(folder)
    {
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("S3_GATEWAY_STORE", "bluestore");
        p.setProcessEnvironment(env);
        p.setProcessChannelMode(QProcess::ForwardedChannels);
        p.start(QStringLiteral(TARVEL_S3_GATEWAY_SCRIPT), {"start", dir});
        // A `missing` file in the folder counts as a failed start even when the script exits with
        // 0.
        if (!p.waitForFinished(120000) || p.exitCode() != 0 || QFile::exists(dir + "/missing"))
            return;
        QFile f(dir + "/env");
        f.open(QIODevice::ReadOnly);
        // Each line is cut at its first '=' only, so a value may hold more of them:
        // `secret_key=ab=` gives the value `ab=`. Other keys are ignored.
        for (const QByteArray &line : f.readAll().split('\n')) {
            const QString k = QString::fromUtf8(line.left(line.indexOf('=')));
            const QString v = QString::fromUtf8(line.mid(line.indexOf('=') + 1));
            if (k == "endpoint")
                endpoint = v;
            else if (k == "access_key")
                access = v;
            else if (k == "secret_key")
                secret = v;
        }
        up = !endpoint.isEmpty();
    }
    // Runs whether or not `up` was set, so a start that failed or timed out half way gets its stop
    // command too.
    ~Gateway()
    {
        QProcess p;
        p.start(QStringLiteral(TARVEL_S3_GATEWAY_SCRIPT), {"stop", dir});
        p.waitForFinished(60000);
    }
    s3::Endpoint at(const QString &bucket) const
    {
        s3::Endpoint e;
        e.url = endpoint;
        e.bucket = bucket;
        e.accessKey = access;
        e.secretKey = secret;
        return e;
    }
};

QString newBucket(const Gateway &g)
{
    // 64 random bits as 16 zero-padded hex digits, so 0x2a gives `b-000000000000002a`. The digits
    // come out in lower case, which S3 bucket names require.
    const QString b = QStringLiteral("b-%1").arg(QRandomGenerator::global()->generate64(), 16, 16,
                                                 QLatin1Char('0'));
    s3::Client(g.at(b)).createBucket();
    return b;
}

// Key (without its first part) -> ETag, of every object under `prefix`.
std::map<QString, QString> etags(const Gateway &g, const QString &bucket, const QString &prefix)
{
    std::map<QString, QString> out;
    s3::Client c(g.at(bucket));
    QString token;
    // S3 returns at most 1000 keys a page, so the default 1440 pictures take more than one
    // request. The first goes out with an empty token.
    do {
        const s3::Reply r = c.listObjects(prefix, token);
        const QStringList keys = s3::xmlValues(r.body, "Key");
        const QStringList tags = s3::xmlValues(r.body, "ETag");
        // Keys and tags are paired by position. `st/20261201/x.jpg` is stored as `20261201/x.jpg`,
        // and the quotes S3 puts around an ETag are dropped.
        for (qsizetype i = 0; i < std::min(keys.size(), tags.size()); ++i)
            out[keys[i].mid(keys[i].indexOf(QLatin1Char('/')) + 1)] =
                QString(tags[i]).remove(QLatin1Char('"'));
        // value(0) is an empty string when the reply has no token, which ends the loop on the last
        // page.
        token = s3::xmlValues(r.body, "NextContinuationToken").value(0);
    } while (!token.isEmpty());
    return out;
}

ArchiveConfig configFor(const Gateway &g, const QString &bucket, int connections)
{
    ArchiveConfig c;
    c.endpoint = g.endpoint;
    c.region = "us-east-1";
    c.bucket = bucket;
    // Must stay the same as the `st/` in rcloneCopy's destination and in the prefixes main()
    // lists, or the two sides' objects can't be compared.
    c.station = "st";
    c.accessKey = g.access;
    c.secretKey = g.secret;
    c.connections = connections;
    return c;
}

// The caller owns the archiver and has to destroy it before the next call, because every call
// wipes the same `archive` folder under `data`.
std::unique_ptr<Archiver> startArchive(const Gateway &g, const QString &data, const QString &bucket,
                                       int connections)
{
    QDir(data + "/archive").removeRecursively(); // everything goes up again
    Archiver::Context ctx;
    ctx.config = configFor(g, bucket, connections);
    ctx.dataFolder = data;
    ctx.settleMs = 0;
    ctx.log = [](const QString &line) { std::fprintf(stderr, "%s\n", qPrintable(line)); };
    auto a = std::make_unique<Archiver>(std::move(ctx));
    a->start();
    return a;
}

double stationDrain(const Gateway &g, const QString &data, const QString &bucket, int connections)
{
    const auto t0 = std::chrono::steady_clock::now();
    auto a = startArchive(g, data, bucket, connections);
    // Events are processed here because this loop blocks main() from returning to an event loop.
    // The 1 ms sleep keeps the wait from taking a whole core from the uploads.
    while (a->pending() > 0) {
        QCoreApplication::processEvents();
        QThread::msleep(1);
    }
    // Worked out before `a` is destroyed, so the time covers the archiver's start but not its
    // shutdown.
    return msSince(t0);
}

// Describes the remote `gw` wholly through RCLONE_CONFIG_GW_* variables, so no config file has to
// be written. Returns -1 when rclone exits with an error.
double rcloneCopy(const Gateway &g, const QString &data, const QString &bucket, int transfers)
{
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("RCLONE_CONFIG_GW_TYPE", "s3");
    env.insert("RCLONE_CONFIG_GW_PROVIDER", "Ceph");
    env.insert("RCLONE_CONFIG_GW_ENDPOINT", g.endpoint);
    env.insert("RCLONE_CONFIG_GW_ACCESS_KEY_ID", g.access);
    env.insert("RCLONE_CONFIG_GW_SECRET_ACCESS_KEY", g.secret);
    env.insert("RCLONE_CONFIG_GW_REGION", "us-east-1");
    // An empty config keeps the user's own rclone settings out of the measurement.
    env.insert("RCLONE_CONFIG", "/dev/null");
    // Plain http on loopback: a CA bundle the environment names would only
    // make the AWS SDK refuse rclone's own transport.
    env.remove("AWS_CA_BUNDLE");
    p.setProcessEnvironment(env);
    p.setProcessChannelMode(QProcess::ForwardedChannels);
    const auto t0 = std::chrono::steady_clock::now();
    p.start("rclone", {"copy", data + "/20261201", "gw:" + bucket + "/st/20261201", "--transfers",
                       QString::number(transfers), "--checkers", QString::number(transfers),
                       "--checksum", "--s3-no-check-bucket"});
    // Without the -1, QProcess would give up after 30 seconds and a long copy would be cut short.
    p.waitForFinished(-1);
    const double ms = msSince(t0);
    return p.exitCode() == 0 ? ms : -1;
}

// One shot's work on this thread: fetch, decode, file.
double shotMs(const QString &url, const QString &folder, int i)
{
    const auto t0 = std::chrono::steady_clock::now();
    const FetchResult r = fetchBody(url);
    const imaging::Decoded d = imaging::decodePicture(r.body);
    trusted_write::writeFile(folder + QStringLiteral("/shot%1.jpg").arg(i), {r.body});
    return d.error.isEmpty() ? msSince(t0) : -1;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const int rounds = argValue(argc, argv, "rounds", 2);
    const int files = argValue(argc, argv, "files", 1440);
    const int connections = argValue(argc, argv, "connections", 2);

    QTemporaryDir work;
    // Declared after `work`, so it is destroyed first: the gateway is stopped before its folder is
    // deleted.
    Gateway g(work.path() + "/gateway");
    if (!g.up) {
        std::printf("archive_backlog: skipped, the gateway did not start (ceph-mon, ceph-osd, "
                    "radosgw needed)\n");
        return 0;
    }
    QProcess version;
    version.start("rclone", {"version"});
    if (!version.waitForFinished(20000) || version.exitCode() != 0) {
        std::printf("archive_backlog: skipped, rclone is not installed\n");
        return 0;
    }
    const QString data = work.path() + "/data";
    QDir().mkpath(data + "/20261201");
    QByteArray bytes(1024 * 1024, '\0');
    for (int i = 0; i < files; ++i) {
        // The size is a multiple of 8, so the last memcpy ends exactly at the buffer's end. Random
        // content gives each picture its own ETag, so a mixed-up object shows in the comparison.
        for (qsizetype j = 0; j < bytes.size(); j += 8) {
            const quint64 v = QRandomGenerator::global()->generate64();
            std::memcpy(bytes.data() + j, &v, 8);
        }
        // One picture per minute of the day: i = 75 is hour 01, minute 15, and gives
        // `20261201_011500_00.jpg`.
        trusted_write::writeFile(
            QStringLiteral("%1/20261201/20261201_%2%3_00.jpg")
                .arg(data)
                .arg(i / 60, 2, 10, QLatin1Char('0'))
                .arg(QStringLiteral("%1").arg(i % 60, 2, 10, QLatin1Char('0')) + "00"),
            {bytes});
    }

    PairedTimes drain;
    for (int r = 0; r < rounds; ++r) {
        const QString ours = newBucket(g), theirs = newBucket(g);
        const double station = stationDrain(g, data, ours, connections);
        const double rclone = rcloneCopy(g, data, theirs, connections);
        if (rclone < 0) {
            std::printf("archive_backlog: rclone copy failed\n");
            return 1;
        }
        const auto a = etags(g, ours, "st/20261201/"), b = etags(g, theirs, "st/20261201/");
        // Equal maps alone would not do, since two empty or equally short listings also match;
        // hence the count.
        if (a != b || int(a.size()) != files) {
            std::printf("archive_backlog: the two sides differ (%zu and %zu objects)\n", a.size(),
                        b.size());
            return 1;
        }
        drain.add(station, rclone);
        std::printf("round %d: station %.0f ms, rclone copy %.0f ms\n", r + 1, station, rclone);
    }
    reportFigure("archive_backlog_1440x1MB", drain, 1.0, "rclone copy, same transfers, --checksum");

    // Shots while a backlog drains, against shots with the archive idle.
    camsim::CameraSim camera;
    if (!camera.start())
        return 1;
    const QString url = livePictureUrl(camera.baseUrl());
    const QString shots = work.path() + "/shots";
    QDir().mkpath(shots);
    std::vector<double> idle, busy;
    // These times are thrown away, so first-use costs stay out of the idle figures.
    for (int i = 0; i < 5; ++i)
        shotMs(url, shots, i); // warm
    // Half the idle shots run before the drain and half after it, so a slow drift of the machine
    // weighs less on the comparison.
    for (int i = 0; i < 20; ++i)
        idle.push_back(shotMs(url, shots, i));
    {
        // The inner scope destroys the archiver before the second idle half starts.
        auto a = startArchive(g, data, newBucket(g), connections);
        QThread::msleep(300);
        // Stops early once the backlog is gone, so each busy shot starts with uploads still
        // pending.
        for (int i = 0; i < 20 && a->pending() > 0; ++i) {
            busy.push_back(shotMs(url, shots, i));
            QThread::msleep(100);
        }
    }
    for (int i = 0; i < 20; ++i)
        idle.push_back(shotMs(url, shots, i));
    // For example, a busy median of 58 ms against an idle one of 45 ms gives 13, which meets the
    // target of 20.
    Figure late;
    late.name = "archive_shot_lateness_while_draining";
    late.measured = median(busy);
    late.baselineValue = median(idle);
    // The figure is the difference, in ms, against a target of 20 ms.
    late.ratio = late.measured - late.baselineValue;
    late.target = 20;
    late.baseline = "the same shots with the archive idle (ratio: the difference in ms)";
    reportFigure(late);
    return 0;
}
