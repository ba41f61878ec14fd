// tarvel-station, the station without a screen, as the service manager runs
// it: a throw-away profile, the camera simulator on loopback. It records at
// once, files the picture, its ledger row and its edit copy, and loads no
// widget library.

#include "camera_sim.h"
#include "station_process.h"

#include <QFileInfo>
#include <QRegularExpression>

namespace {

QString run(const QString &program, const QStringList &args)
{
    QProcess p;
    p.start(program, args);
    if (!p.waitForFinished(30000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0)
        return {};
    return QString::fromLocal8Bit(p.readAllStandardOutput());
}

TEST(HeadlessStation, FilesAPictureItsLedgerRowAndItsEditCopy)
{
    camsim::CameraSim camera;
    ASSERT_TRUE(camera.start());
    StationProcess station;
    const QString data = station.profile.dataDir();
    // Nobody at the station: the stored display settings hold.
    StationProcess::writeSettings(station.settingsFile(), camera.port(),
                                  {{"DataPath/PathDataFile", data}, {"Settings/LrFlg", "1"}});

    ASSERT_TRUE(station.start(TARVEL_STATION));
    auto editCopies = [&] {
        QStringList out;
        for (const QString &day : QDir(data + "/Edit").entryList(QDir::Dirs | QDir::NoDotAndDotDot))
            for (const QString &f : QDir(data + "/Edit/" + day).entryList({"*.jpg"}, QDir::Files))
                out << day + "/" + f;
        return out;
    };
    auto ledgerRows = [&] {
        QStringList rows;
        for (const QString &f : QDir(data + "/ledger").entryList({"*.csv"}, QDir::Files)) {
            QFile file(data + "/ledger/" + f);
            if (file.open(QIODevice::ReadOnly))
                rows << QString::fromUtf8(file.readAll()).split('\n', Qt::SkipEmptyParts).mid(1);
        }
        return rows.filter(",filed,");
    };
    // No countdown: the first due minute follows at once, unless the clock
    // stands in 23:59.
    const bool done = station.waitFor(
        [&] {
            return !StationProcess::filedIn(data).isEmpty() && !editCopies().isEmpty() &&
                   !ledgerRows().isEmpty();
        },
        90000);
    EXPECT_EQ(station.stop(), 0);
    ASSERT_TRUE(done) << "filed " << StationProcess::filedIn(data).join(' ').toStdString()
                      << ", edit copies " << editCopies().join(' ').toStdString()
                      << ", ledger rows " << ledgerRows().join(' ').toStdString();

    const QString filed = StationProcess::filedIn(data).first();
    EXPECT_TRUE(ledgerRows().first().contains(filed)) << ledgerRows().first().toStdString();
    EXPECT_TRUE(inOrder(StationProcess::logMessages(station.stationFolder()),
                        {"Tarvel Starting", "Start Recording"}));
    EXPECT_GE(camera.requestCount("/Images/full.jpg"), 1);
}

TEST(HeadlessStation, NeedsNoWidgetLibrary)
{
    const QString needed = run("readelf", {"-d", TARVEL_STATION});
    ASSERT_TRUE(needed.contains("libQt6Core")) << needed.toStdString();
    EXPECT_FALSE(needed.contains("libQt6Widgets")) << needed.toStdString();
    const QString loaded = run("ldd", {TARVEL_STATION});
    ASSERT_FALSE(loaded.isEmpty());
    EXPECT_FALSE(loaded.contains("libQt6Widgets")) << loaded.toStdString();
    // The desktop program does load it: the check sees what it looks for.
    EXPECT_TRUE(run("readelf", {"-d", TARVEL_PROGRAM}).contains("libQt6Widgets"));
}

TEST(HeadlessStation, AnswersHelpAndVersionLikeTheDesktopProgram)
{
    const QString help = run(TARVEL_STATION, {"--help"});
    for (const char *option : {"--config", "--data", "--unattended", "--camera", "--version"})
        EXPECT_TRUE(help.contains(option)) << option;
    EXPECT_EQ(run(TARVEL_STATION, {"--help"}).section('\n', 1),
              run(TARVEL_PROGRAM, {"--help"}).section('\n', 1));
    EXPECT_EQ(run(TARVEL_STATION, {"--version"}).section(' ', 1),
              run(TARVEL_PROGRAM, {"--version"}).section(' ', 1));
}

} // namespace
