// Simulated days through the whole station: the camera simulator serves
// known-truth skies (cloud share, sun at the site's position for the time,
// the camera turned and seen from below), and the day's keogram, cloud
// figures, plot and video are checked against the ledger, the truth and the
// day's pictures.

#include "frame_count.h"
#include "products/product_files.h"
#include "products/sky_products.h"
#include "recording_fixture.h"
#include "sky_model.h"
#include "station/sun_times.h"
#include "store/imaging.h"
#include "virtual_clock.h"

#include <QFileInfo>
#include <QProcess>
#include <QTest>
#include <map>
#include <set>

namespace {

QByteArray contentOf(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

int minuteOf(const QTime &t)
{
    return t.hour() * 60 + t.minute();
}

// Per channel, the mean difference between a keogram column and a column
// computed from the picture itself.
// Where the sky of a keogram `width` minutes wide lies in its picture.
QRect skyOf(int width)
{
    return Keogram::skyFor(KeogramLayout{0, width, 1});
}

double columnDifference(const QImage &keogram, const QRect &sky, int x,
                        const std::vector<QRgb> &column)
{
    double sum = 0;
    for (int y = 0; y < int(column.size()); ++y) {
        const QRgb a = keogram.pixel(sky.left() + x, sky.top() + y), b = column[size_t(y)];
        sum += std::abs(qRed(a) - qRed(b)) + std::abs(qGreen(a) - qGreen(b)) +
               std::abs(qBlue(a) - qBlue(b));
    }
    return sum / (3.0 * column.size());
}

// Whether the sky's columns x0 .. x0 + span - 1 are the hatched magenta of
// a gap: red and blue far above green, as no sky is. The keogram is a JPEG,
// so the colours blur a little.
bool isGap(const QImage &keogram, const QRect &sky, int x0, int span)
{
    double r = 0, g = 0, b = 0;
    int n = 0;
    for (int x = x0; x < x0 + span; ++x)
        for (int y = 5; y < Keogram::kSkyHeight; y += 10, ++n) {
            const QRgb v = keogram.pixel(sky.left() + x, sky.top() + y);
            r += qRed(v);
            g += qGreen(v);
            b += qBlue(v);
        }
    return r / n > g / n + 40 && b / n > g / n + 30;
}

class ProductsDay : public RecordingDay {
protected:
    void SetUp() override
    {
        RecordingDay::SetUp();
        camera.setPictureOptions({320, 240, 92, 0, 0});
        moreSettings = [this](TempProfile &p) {
            p.store("Products", "NorthAngle", QString::number(north));
            p.store("Products", "Mirrored", "0");
            // The sky the truth counts.
            p.store("Products", "HorizonDegrees", "5");
            p.store("Products", "SunMaskRadius", "10");
        };
    }

    // The sky for this moment: the share of cloud the test wants now, the
    // sun where it stands at the default site.
    void serveSky(double cover)
    {
        const QDateTime now = t->clock.now();
        const SolarPosition sun = solarPositionAt(
            now, t->station->values.Latitude, t->station->values.Longitude, t->station->values.Tz);
        camsim::TruthSky sky;
        sky.cloudCover = cover;
        sky.sunAltitude = sun.altitude;
        sky.sunAzimuth = sun.azimuth;
        sky.northAngle = north;
        sky.sunMaskDegrees = 10;
        sky.seed = quint32(minuteOf(now.time()));
        camera.setTruthSky(sky);
        // The truth of each picture served, under its minute.
        if (camera.picturesServed() != served) {
            served = camera.picturesServed();
            truth[minuteOf(now.time())] = camera.lastTruthPercent();
        }
    }

    // Holds the loop, once the window is over, until the video is made; the
    // virtual clock would otherwise race through the night meanwhile, and
    // end the run before a slow ffmpeg (an idle-class one on a busy machine)
    // is done. Not inside a shot: that holds ffmpeg itself.
    bool waitForVideo(const QTime &after)
    {
        if (t->clock.now().time() < after || !loop)
            return false;
        const Timelapse &video = loop->products().timelapse();
        if (video.running() && !t->station->rec.shooting)
            QTest::qWaitFor([&] { return !video.running(); }, 60000);
        return !video.running() && video.state().phase != Timelapse::Phase::Idle;
    }

    QImage keogram() const
    {
        return imaging::decodeJpegFile(product_files::keogram(data(), kDay)).value_or(QImage());
    }

    double north = 30;
    quint64 served = 0;
    std::map<int, double> truth;
};

TEST_F(ProductsDay, ASimulatedDayMakesAllThreeProducts)
{
    const double covers[] = {0.0, 0.15, 0.35, 0.5, 0.7, 0.9, 1.0, 0.25};
    // 09:00 and 09:05 pass before the station runs; 09:20 fails all minute.
    runDay(QDateTime(kDay, QTime(9, 7)), QDateTime(kDay, QTime(12, 0)), {"9", "0", "10", "0", "5"},
           [&] {
               const QTime now = t->clock.now().time();
               serveSky(covers[(minuteOf(now) / 5) % 8]);
               camera.setFault(now >= QTime(9, 20) && now < QTime(9, 21, 5)
                                   ? camsim::Fault::ServerError
                                   : camsim::Fault::None);
               if (waitForVideo(QTime(10, 1)))
                   stop = true;
           });
    ASSERT_TRUE(loop);
    const std::vector<ledger::Row> rows = ledgerRows("20050603");
    ASSERT_EQ(rows.size(), 12u);

    // Cloud cover against the truth, in the ledger and in the day's figures.
    QByteArray csv = "minute,utc,sun_altitude,cloud_percent,thin_percent,opaque_percent,oktas,"
                     "sun_obscured,quality\n";
    int filed = 0;
    for (const ledger::Row &row : rows) {
        SCOPED_TRACE(row.minute);
        if (row.outcome != "filed") {
            EXPECT_LT(row.cloud, 0);
            continue;
        }
        ++filed;
        ASSERT_TRUE(truth.count(row.minute));
        EXPECT_NEAR(row.cloud, truth[row.minute], 5.0);
        // The site's zone is nine hours ahead of UT.
        const QTime local(row.minute / 60, row.minute % 60);
        EXPECT_EQ(row.sky.utc, "2005-06-03T" + local.addSecs(-9 * 3600).toString("HH:mm") + ":00Z");
        ASSERT_TRUE(row.sky.sunAltitude);
        EXPECT_GT(*row.sky.sunAltitude, 5);
        EXPECT_EQ(row.sky.oktas, oktasOf(row.cloud));
        EXPECT_TRUE(row.sky.quality == "no reference" || row.sky.quality == "ok")
            << row.sky.quality.toStdString();
        QList<QByteArray> fields = ledger::formatSky(row.sky).split(',');
        fields.insert(2, QByteArray::number(row.cloud, 'f', 1));
        csv += local.toString("HH:mm").toUtf8() + ',' + fields.join(',') + '\n';
    }
    EXPECT_EQ(filed, 9);
    EXPECT_EQ(contentOf(product_files::cloudCsv(data(), kDay)), csv);
    const QImage plot(product_files::cloudPlot(data(), kDay));
    EXPECT_EQ(plot.size(), QSize(CloudPlot::kWidth, CloudPlot::kHeight));

    // The keogram: one pixel per minute from 09:00, a gap for each minute
    // without a picture, each picture's meridian in its own columns.
    const QImage k = keogram();
    const QRect sky = skyOf(60);
    ASSERT_TRUE(k.rect().contains(sky));
    for (const ledger::Row &row : rows) {
        SCOPED_TRACE(row.minute);
        const int x0 = row.minute - 9 * 60;
        EXPECT_EQ(isGap(k, sky, x0, 5), row.outcome != "filed");
        for (int x = x0; x < x0 + 5 && row.outcome == "filed"; ++x) {
            const std::optional<QImage> picture = imaging::decodeJpegFile(data() + "/" + row.file);
            ASSERT_TRUE(picture);
            const std::vector<QRgb> column =
                meridianColumn(*picture, findSkyDisc(*picture), north, Keogram::kSkyHeight);
            // The JPEG's halved colour bleeds a gap's magenta into the
            // first column beside it.
            EXPECT_LT(columnDifference(k, sky, x, column), x == x0 ? 9.0 : 6.0) << x;
        }
    }

    // The video: one frame per picture of the day.
    const Timelapse::State &video = loop->products().timelapse().state();
    ASSERT_EQ(video.phase, Timelapse::Phase::Done) << video.error.toStdString();
    EXPECT_EQ(video.total, filed);
    EXPECT_EQ(filed, this->filed("20050603").size());
    EXPECT_EQ(countFrames(product_files::timelapse(data(), kDay)), filed);
    EXPECT_EQ(logCount("End Time"), 1);
    for (const QString &line : t->profile.logMessages())
        EXPECT_FALSE(line.contains("Error [")) << line.toStdString();
}

TEST_F(ProductsDay, TheSunIsMaskedWhereTheSettingsPutIt)
{
    // A clear sky: with the camera's turn known, the sun counts for nothing;
    // told the wrong turn, the station takes its glare for cloud.
    auto clearSky = [&](double told) {
        stop = false;
        truth.clear();
        served = 0;
        moreSettings = [told](TempProfile &p) {
            p.store("Products", "NorthAngle", QString::number(told));
        };
        runDay(QDateTime(kDay, QTime(9, 59, 50)), QDateTime(kDay, QTime(10, 1, 30)),
               {"10", "0", "10", "1", "1"}, [&] { serveSky(0.0); });
        const std::vector<ledger::Row> rows = ledgerRows("20050603");
        return rows.size() == 1 ? rows[0].cloud : -1;
    };
    const double right = clearSky(north);
    loop.reset();
    t.reset();
    const double wrong = clearSky(north + 180);
    EXPECT_GE(right, 0);
    EXPECT_LT(right, 0.2);
    // The sun's glare, about half a percent of this sky.
    EXPECT_GT(wrong, right + 0.3);
}

TEST_F(ProductsDay, ARestartKeepsTheDaysKeogramAndCloudFigures)
{
    auto untilVideo = [&] {
        serveSky(0.4);
        if (waitForVideo(QTime(9, 31)))
            stop = true;
    };
    runDay(QDateTime(kDay, QTime(9, 0)), QDateTime(kDay, QTime(9, 10, 30)),
           {"9", "0", "9", "30", "2"}, [&] { serveSky(0.4); });
    const QImage first = keogram();
    const QRect sky = skyOf(30);
    ASSERT_TRUE(first.rect().contains(sky));
    // The same day, run again after a pause; the first run's profile holds
    // the data folder.
    dataFolder = data();
    loop.reset();
    const std::unique_ptr<TestStation> firstRun = std::move(t);
    stop = false;
    runDay(QDateTime(kDay, QTime(9, 15)), QDateTime(kDay, QTime(11, 0)), {"9", "0", "9", "30", "2"},
           untilVideo);
    const QImage k = keogram();
    ASSERT_EQ(k.size(), first.size());
    std::map<int, ledger::Row> row;
    for (const ledger::Row &r : ledgerRows("20050603"))
        row[r.minute] = r;
    ASSERT_EQ(row.size(), 15u);
    for (const auto &[minute, r] : row) {
        SCOPED_TRACE(minute);
        const int x = minute - 9 * 60;
        EXPECT_EQ(isGap(k, sky, x, 2), r.outcome != "filed");
        if (minute <= 9 * 60 + 10) { // from the first run, kept
            EXPECT_LT(columnDifference(k, sky, x,
                                       [&] {
                                           std::vector<QRgb> c(Keogram::kSkyHeight);
                                           for (int y = 0; y < Keogram::kSkyHeight; ++y)
                                               c[size_t(y)] =
                                                   first.pixel(sky.left() + x, sky.top() + y);
                                           return c;
                                       }()),
                      3.0);
        }
    }
    EXPECT_EQ(row[9 * 60 + 12].detail, "not running");
    // Every filed minute once in the cloud figures, in time order.
    const QList<QByteArray> lines = contentOf(product_files::cloudCsv(data(), kDay)).split('\n');
    QStringList minutes;
    for (qsizetype i = 1; i < lines.size(); ++i)
        if (!lines[i].isEmpty())
            minutes << QString::fromUtf8(lines[i].left(5));
    QStringList expected;
    for (const auto &[minute, r] : row)
        if (r.outcome == "filed")
            expected << QTime(minute / 60, minute % 60).toString("HH:mm");
    EXPECT_EQ(minutes, expected);
    EXPECT_EQ(countFrames(product_files::timelapse(data(), kDay)), expected.size());
}

TEST_F(ProductsDay, ADayBegunWithTheOldLedgerKeepsItsSixColumns)
{
    // The ledger of the morning, from before the cloud column.
    moreSettings = [](TempProfile &p) {
        QDir(p.dataDir()).mkpath("ledger");
        QFile f(p.dataDir() + "/ledger/20050603.csv");
        f.open(QIODevice::WriteOnly);
        f.write("minute,outcome,file,bytes,attempts,detail\n"
                "08:30,filed,20050603/20050603_083000_00.jpg,20000,1,\n");
    };
    runDay(QDateTime(kDay, QTime(9, 0, 50)), QDateTime(kDay, QTime(9, 3, 30)),
           {"9", "0", "10", "0", "1"}, [&] { serveSky(0.6); });
    const QList<QByteArray> lines = contentOf(data() + "/ledger/20050603.csv").split('\n');
    ASSERT_GE(lines.size(), 6);
    EXPECT_EQ(lines[0], "minute,outcome,file,bytes,attempts,detail");
    EXPECT_TRUE(lines[2].startsWith("09:00,filed,")) << lines[2].toStdString();
    for (qsizetype i = 1; i < lines.size(); ++i)
        EXPECT_TRUE(lines[i].isEmpty() || lines[i].count(',') == 5) << lines[i].toStdString();
    // The cover is in the day's figures all the same.
    const QList<QByteArray> csv = contentOf(product_files::cloudCsv(data(), kDay)).split('\n');
    ASSERT_GE(csv.size(), 4);
    EXPECT_TRUE(csv[1].startsWith("09:00,")) << csv[1].toStdString();
}

TEST_F(ProductsDay, AProductThatCannotBeWrittenNeverStopsAShot)
{
    bool blocked = false;
    runDay(QDateTime(kDay, QTime(9, 0, 30)), QDateTime(kDay, QTime(9, 3, 30)),
           {"9", "0", "10", "0", "1"}, [&] {
               if (!blocked) {
                   QFile stray(data() + "/products");
                   stray.open(QIODevice::WriteOnly);
                   blocked = true;
               }
               serveSky(0.5);
           });
    EXPECT_EQ(filed("20050603").size(), 4);
    for (const ledger::Row &row : ledgerRows("20050603")) {
        EXPECT_EQ(row.outcome, "filed");
        EXPECT_GE(row.cloud, 0);
    }
    // Said once, not at every shot.
    EXPECT_EQ(
        logCount("Products Error [" + data() + "/products] a file of that name is in the way"), 1);
}

TEST_F(ProductsDay, NightAndTwilightAreGivenNoCover)
{
    // Before dawn to morning at the default site: night, twilight, day.
    runDay(QDateTime(kDay, QTime(3, 0)), QDateTime(kDay, QTime(5, 31)), {"3", "0", "5", "31", "10"},
           [&] { serveSky(0.3); });
    const std::vector<ledger::Row> rows = ledgerRows("20050603");
    ASSERT_EQ(rows.size(), 16u);
    std::set<QString> seen;
    for (const ledger::Row &row : rows) {
        SCOPED_TRACE(row.minute);
        ASSERT_EQ(row.outcome, "filed");
        const SolarPosition sun = solarPositionAt(
            QDateTime(kDay, QTime(row.minute / 60, row.minute % 60)), t->station->values.Latitude,
            t->station->values.Longitude, t->station->values.Tz);
        ASSERT_TRUE(row.sky.sunAltitude);
        EXPECT_NEAR(*row.sky.sunAltitude, sun.altitude, 0.01);
        seen.insert(row.sky.quality);
        if (sun.altitude < -6) {
            EXPECT_EQ(row.sky.quality, "night");
        } else if (sun.altitude < 5) {
            EXPECT_EQ(row.sky.quality, "twilight");
        } else {
            EXPECT_GE(row.cloud, 0);
            EXPECT_EQ(row.sky.oktas, oktasOf(row.cloud));
            continue;
        }
        // No figure at all, in the ledger or the day's figures.
        EXPECT_LT(row.cloud, 0);
        EXPECT_LT(row.sky.oktas, 0);
        EXPECT_LT(row.sky.thin, 0);
        EXPECT_LT(row.sky.sunObscured, 0);
    }
    EXPECT_EQ(seen.count("night"), 1u);
    EXPECT_EQ(seen.count("twilight"), 1u);
    const QList<QByteArray> csv = contentOf(product_files::cloudCsv(data(), kDay)).split('\n');
    ASSERT_EQ(csv.size(), 18); // the header, 16 minutes, the last line end
    EXPECT_TRUE(csv[1].startsWith("03:00,2005-06-02T18:00:00Z,")) << csv[1].toStdString();
    EXPECT_TRUE(csv[1].endsWith(",,,,,,night")) << csv[1].toStdString();
}

TEST_F(ProductsDay, AFullDayWindowMakesItsProductsAfterMidnight)
{
    // 00:00 to 23:59 never reaches its end: the day is finished once the
    // clock has left it, from its own pictures only.
    const QDate next = kDay.addDays(1);
    runDay(QDateTime(kDay, QTime(23, 40)), QDateTime(next, QTime(1, 0)),
           {"0", "0", "23", "59", "5"}, [&] {
               serveSky(0.4);
               if (t->clock.now() >= QDateTime(next, QTime(0, 12)) && waitForVideo(QTime(0, 0)))
                   stop = true;
           });
    ASSERT_TRUE(loop);
    const Timelapse::State &video = loop->products().timelapse().state();
    ASSERT_EQ(video.phase, Timelapse::Phase::Done) << video.error.toStdString();
    EXPECT_EQ(filed("20050603").size(), 4); // 23:40 .. 23:55
    EXPECT_EQ(countFrames(product_files::timelapse(data(), kDay)), 4);
    EXPECT_EQ(video.total, 4);
    EXPECT_TRUE(QFileInfo::exists(product_files::keogram(data(), kDay)));
    EXPECT_TRUE(QFileInfo::exists(product_files::cloudPlot(data(), kDay)));
    // The new day goes on with its own files; nothing of it is in the old
    // day's video, and it has none of its own yet.
    EXPECT_GE(filed("20050604").size(), 3);
    EXPECT_FALSE(QFileInfo::exists(product_files::timelapse(data(), next)));
    const QByteArray list = contentOf(product_files::timelapseList(data(), kDay));
    EXPECT_FALSE(list.contains("20050604")) << list.toStdString();
    EXPECT_EQ(logCount("End Time"), 0);
}

TEST_F(ProductsDay, AnOldCloudFileIsReadAndWrittenAgainInTodaysColumns)
{
    moreSettings = [this](TempProfile &p) {
        QDir(p.dataDir()).mkpath("products");
        QFile f(p.dataDir() + "/products/20050603_cloud.csv");
        f.open(QIODevice::WriteOnly);
        f.write("minute,cloud_percent\n08:30,40.0\n");
        p.store("Products", "NorthAngle", QString::number(north));
    };
    runDay(QDateTime(kDay, QTime(9, 0, 50)), QDateTime(kDay, QTime(9, 2, 30)),
           {"9", "0", "10", "0", "1"}, [&] { serveSky(0.2); });
    const QList<QByteArray> csv = contentOf(product_files::cloudCsv(data(), kDay)).split('\n');
    ASSERT_GE(csv.size(), 4);
    EXPECT_EQ(csv[0], "minute,utc,sun_altitude,cloud_percent,thin_percent,opaque_percent,oktas,"
                      "sun_obscured,quality");
    EXPECT_EQ(csv[1], "08:30,,,40.0,,,,,");
    EXPECT_TRUE(csv[2].startsWith("09:00,2005-06-03T00:00:00Z,")) << csv[2].toStdString();
}

TEST_F(ProductsDay, APhysicallyModelledSkyThroughTheCameraReadsNearItsTruth)
{
    // The camera serves the modelled sky of each minute; with no reference
    // yet the fixed ratio decides, and a cumulus sky at midday reads within
    // a generous bound of what the model put there.
    camera.setPictureOptions({480, 480, 92, 0, 0});
    std::map<int, double> modelled;
    runDay(QDateTime(kDay, QTime(11, 59, 50)), QDateTime(kDay, QTime(12, 2, 30)),
           {"12", "0", "12", "2", "1"}, [&] {
               const QDateTime now = t->clock.now();
               const SolarPosition sun =
                   solarPositionAt(now, t->station->values.Latitude, t->station->values.Longitude,
                                   t->station->values.Tz);
               camsim::TruthSky sky;
               camsim::SkyScene scene;
               scene.kind = camsim::SkyKind::Cumulus;
               scene.cover = 0.5;
               scene.sunAltitude = sun.altitude;
               scene.sunAzimuth = sun.azimuth;
               scene.northAngle = north;
               sky.scene = scene;
               camera.setTruthSky(sky);
               if (camera.picturesServed() != served) {
                   served = camera.picturesServed();
                   modelled[minuteOf(now.time())] = camera.lastTruthPercent();
               }
           });
    const std::vector<ledger::Row> rows = ledgerRows("20050603");
    ASSERT_EQ(rows.size(), 2u);
    for (const ledger::Row &row : rows) {
        SCOPED_TRACE(row.minute);
        ASSERT_EQ(row.outcome, "filed");
        EXPECT_EQ(row.sky.quality, "no reference");
        ASSERT_TRUE(modelled.count(row.minute));
        EXPECT_NEAR(modelled[row.minute], 50, 5);
        EXPECT_NEAR(row.cloud, modelled[row.minute], 25);
    }
}

TEST_F(ProductsDay, ADirtyDomeIsFlaggedInTheLedgerAndTheFiguresAndKeepsItsCover)
{
    // The modelled sky at this moment, seen from the station's camera.
    auto scene = [this](const QDateTime &at, double dirt) {
        const SolarPosition sun = solarPositionAt(at, t->station->values.Latitude,
                                                  t->station->values.Longitude,
                                                  t->station->values.Tz);
        camsim::SkyScene sc;
        sc.kind = camsim::SkyKind::Clear;
        sc.dirt = dirt;
        sc.domeSeed = 7;
        sc.sunAltitude = sun.altitude;
        sc.sunAzimuth = sun.azimuth;
        sc.northAngle = north;
        sc.seed = quint32(minuteOf(at.time()) + at.date().day());
        return sc;
    };
    // The station has learnt its clear sky on the days before: the state
    // folder holds the reference, as a station that has been running does.
    moreSettings = [&](TempProfile &p) {
        p.store("Products", "NorthAngle", QString::number(north));
        VirtualClock clock;
        ErrorLog log(clock, p.programDir());
        SettingsStore settings;
        RecordingState rec;
        rec.endTime = QTime(23, 59);
        SkyProducts before({log, settings, t->station->values, rec, [&p] { return p.dataDir(); },
                            [&p] { return p.programDir(); }});
        for (int minute = 6 * 60; minute <= 12 * 60; minute += 30) {
            const QDateTime at(kDay.addDays(-1), QTime(minute / 60, minute % 60));
            before.pictureFiled(at, camsim::renderScene(320, 320, scene(at, 0)).image);
        }
    };
    // This morning a film of dust lies on the dome.
    camera.setPictureOptions({640, 640, 92, 0, 0});
    runDay(QDateTime(kDay, QTime(7, 59, 50)), QDateTime(kDay, QTime(8, 42, 30)),
           {"8", "0", "8", "41", "10"}, [&] {
               camsim::TruthSky sky;
               sky.scene = scene(t->clock.now(), 0.45);
               camera.setTruthSky(sky);
           });
    const std::vector<ledger::Row> rows = ledgerRows("20050603");
    ASSERT_EQ(rows.size(), 5u);
    // Three pictures ten minutes apart before the dome is taken as dirty.
    EXPECT_EQ(rows[0].sky.quality, "ok");
    for (size_t k = 2; k < rows.size(); ++k) {
        SCOPED_TRACE(rows[k].minute);
        EXPECT_EQ(rows[k].sky.quality, "dome");
        EXPECT_GE(rows[k].cloud, 0);
        EXPECT_EQ(rows[k].sky.oktas, oktasOf(rows[k].cloud));
    }
    const QList<QByteArray> csv = contentOf(product_files::cloudCsv(data(), kDay)).split('\n');
    ASSERT_EQ(csv.size(), 7); // the header, five minutes, the last line end
    EXPECT_TRUE(csv[5].startsWith("08:40,")) << csv[5].toStdString();
    EXPECT_TRUE(csv[5].endsWith(",dome")) << csv[5].toStdString();
    EXPECT_FALSE(csv[5].split(',').value(3).isEmpty()) << csv[5].toStdString();
}

} // namespace
