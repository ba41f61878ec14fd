// `cmake --install` into a temporary DESTDIR gives a tree that runs the
// station on its own: the installed program against the installed camera
// simulator, offscreen, in a throw-away profile, files a picture. The desktop
// entries and the systemd user unit name the installed program, the unit
// lies where the user manager looks for the prefix, the manual page is
// there, and an install with --strip strips every program.

#include "station_process.h"

#include <QImage>
#include <QStandardPaths>
#include <QTemporaryDir>

namespace {

using Ini = QMap<QString, QMap<QString, QString>>;

// Desktop entries and unit files: [Section] and Key=Value lines.
Ini readKeyFile(const QString &path)
{
    Ini out;
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly | QIODevice::Text))
        return out;
    QString section;
    for (const QString &raw : QString::fromUtf8(f.readAll()).split('\n')) {
        const QString line = raw.trimmed();
        if (line.isEmpty() || line.startsWith('#') || line.startsWith(';'))
            continue;
        if (line.startsWith('[') && line.endsWith(']')) {
            section = line.mid(1, line.size() - 2);
            continue;
        }
        const qsizetype eq = line.indexOf('=');
        if (eq > 0)
            out[section][line.left(eq).trimmed()] = line.mid(eq + 1).trimmed();
    }
    return out;
}

// `cmake --install` of the build under `prefix` into `destdir`, with more
// arguments; "" when it worked, else what it said.
std::string install(const QString &destdir, const QString &prefix, const QStringList &more = {})
{
    QProcess install;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("DESTDIR", destdir);
    install.setProcessEnvironment(env);
    install.setProcessChannelMode(QProcess::MergedChannels);
    install.start(TARVEL_CMAKE,
                  QStringList{"--install", TARVEL_BUILD_DIR, "--prefix", prefix} + more);
    if (!install.waitForFinished(120000))
        return "cmake --install did not finish";
    return install.exitCode() == 0 ? std::string() : install.readAll().toStdString();
}

// What a program prints and its exit code.
std::pair<int, QString> runProgram(const QString &program, const QStringList &args)
{
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(program, args);
    if (!p.waitForFinished(30000))
        return {-1, "did not finish"};
    return {p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1,
            QString::fromLocal8Bit(p.readAll())};
}

class InstalledTree : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dest.isValid());
        ASSERT_EQ(install(dest.path(), prefix), "");
        tree = dest.path() + prefix;
    }

    const QString prefix = "/opt/tarvel";
    QTemporaryDir dest;
    QString tree;
};

TEST_F(InstalledTree, RunsTheStationAgainstTheInstalledSimulator)
{
    for (const char *name : {"tarvel", "tarvel-station", "tarvel-camera-sim", "tarvel-shade-sim"}) {
        const QFileInfo program(tree + "/bin/" + name);
        EXPECT_TRUE(program.isFile() && program.isExecutable()) << name;
    }

    QProcess sim;
    sim.setWorkingDirectory(dest.path());
    sim.start(tree + "/bin/tarvel-camera-sim", {});
    ASSERT_TRUE(sim.waitForStarted(10000));
    int port = 0;
    for (int i = 0; i < 100 && port == 0; ++i) {
        sim.waitForReadyRead(100);
        const QString line = QString::fromLatin1(sim.readLine()).trimmed();
        if (line.startsWith("PORT "))
            port = line.mid(5).toInt();
    }
    ASSERT_GT(port, 0);

    StationProcess station;
    StationProcess::writeSettings(station.settingsFile(), port,
                                  {{"DataPath/PathDataFile", station.profile.dataDir()}});
    ASSERT_TRUE(station.start(tree + "/bin/tarvel"));
    const QString data = station.profile.dataDir();
    const bool filed =
        station.waitFor([&] { return !StationProcess::filedIn(data).isEmpty(); }, 90000);
    EXPECT_EQ(station.stop(), 0);
    sim.closeWriteChannel(); // the simulator ends with its standard input
    EXPECT_TRUE(sim.waitForFinished(10000));
    ASSERT_TRUE(filed);
    EXPECT_TRUE(inOrder(StationProcess::logMessages(station.stationFolder()),
                        {"Tarvel Starting", "Start Recording"}));
}

TEST_F(InstalledTree, DesktopEntriesNameTheInstalledProgramAndItsIcon)
{
    for (const QString &entry : {tree + "/share/applications/tarvel.desktop",
                                 tree + "/share/tarvel/autostart/tarvel.desktop"}) {
        const Ini ini = readKeyFile(entry);
        ASSERT_TRUE(ini.contains("Desktop Entry")) << entry.toStdString();
        const auto &e = ini["Desktop Entry"];
        EXPECT_EQ(e.value("Type"), "Application");
        EXPECT_EQ(e.value("Name"), "Tarvel");
        EXPECT_EQ(e.value("Exec"), prefix + "/bin/tarvel");
        EXPECT_EQ(e.value("Icon"), "tarvel");
        EXPECT_EQ(e.value("Terminal"), "false");
    }
    for (int size : {32, 48, 64, 128, 256}) {
        const QImage icon(tree + QString("/share/icons/hicolor/%1x%1/apps/tarvel.png").arg(size));
        EXPECT_EQ(icon.size(), QSize(size, size));
    }
    EXPECT_TRUE(QFile::exists(tree + "/share/doc/tarvel/docs/operator.md"));
    EXPECT_TRUE(QFile::exists(tree + "/share/doc/tarvel/README.md"));
}

TEST_F(InstalledTree, TheSimulatorsAnswerHelp)
{
    for (const char *name : {"tarvel-camera-sim", "tarvel-shade-sim"}) {
        const auto [code, said] = runProgram(tree + "/bin/" + name, {"--help"});
        EXPECT_EQ(code, 0) << name;
        EXPECT_TRUE(said.startsWith("usage: ")) << said.toStdString();
        EXPECT_TRUE(said.contains("--help")) << said.toStdString();
    }
}

TEST_F(InstalledTree, TheManualPageCoversBothPrograms)
{
    const QString page = tree + "/share/man/man1/tarvel.1";
    QFile f(page);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QByteArray text = f.readAll();
    EXPECT_TRUE(text.startsWith(".TH TARVEL 1 ")) << text.left(40).toStdString();
    EXPECT_TRUE(text.contains("tarvel\\-station"));
    QFile station(tree + "/share/man/man1/tarvel-station.1");
    ASSERT_TRUE(station.open(QIODevice::ReadOnly));
    EXPECT_EQ(station.readAll(), ".so man1/tarvel.1\n");

    const QString groff = QStandardPaths::findExecutable("groff");
    if (groff.isEmpty())
        return;
    // Formatted without a single warning.
    const auto [code, said] = runProgram(groff, {"-man", "-Tutf8", "-ww", "-z", page});
    EXPECT_EQ(code, 0);
    EXPECT_TRUE(said.trimmed().isEmpty()) << said.toStdString();
}

TEST(InstalledSystemTree, TheUnitGoesWhereSystemdLooksAndStripMeansStripped)
{
    QTemporaryDir dest;
    ASSERT_EQ(install(dest.path(), "/usr/local", {"--strip"}), "");
    const QString tree = dest.path() + "/usr/local";
    // Under /usr and /usr/local Debian's place; under a home prefix (the
    // other tests' /opt/tarvel, ~/.local) share/systemd/user.
    EXPECT_TRUE(QFile::exists(tree + "/lib/systemd/user/tarvel.service"));
    EXPECT_FALSE(QFile::exists(tree + "/share/systemd/user/tarvel.service"));
    EXPECT_EQ(readKeyFile(tree + "/lib/systemd/user/tarvel.service")["Service"].value("ExecStart"),
              "/usr/local/bin/tarvel");

    const QString readelf = QStandardPaths::findExecutable("readelf");
    if (readelf.isEmpty())
        GTEST_SKIP() << "no readelf to look at the programs";
    for (const char *name : {"tarvel", "tarvel-camera-sim", "tarvel-shade-sim"}) {
        const auto [code, sections] = runProgram(readelf, {"-S", "-W", tree + "/bin/" + name});
        EXPECT_EQ(code, 0) << name;
        EXPECT_TRUE(sections.contains(".text")) << name;
        EXPECT_FALSE(sections.contains(".symtab")) << name;
        EXPECT_FALSE(sections.contains(".debug_info")) << name;
    }
}

TEST_F(InstalledTree, UserUnitIsWellFormed)
{
    const QString unit = tree + "/share/systemd/user/tarvel.service";
    const Ini ini = readKeyFile(unit);
    EXPECT_FALSE(ini["Unit"].value("Description").isEmpty());
    EXPECT_EQ(ini["Service"].value("ExecStart"), prefix + "/bin/tarvel");
    // It says when it is up and pings its watchdog.
    EXPECT_EQ(ini["Service"].value("Type"), "notify");
    EXPECT_FALSE(ini["Service"].value("WatchdogSec").isEmpty());
    EXPECT_EQ(ini["Service"].value("Restart"), "on-failure");
    EXPECT_FALSE(ini["Service"].value("RestartSec").isEmpty());
    EXPECT_EQ(ini["Service"].value("KillSignal"), "SIGTERM");
    EXPECT_FALSE(ini["Install"].value("WantedBy").isEmpty());

    const QString analyze = QStandardPaths::findExecutable("systemd-analyze");
    if (analyze.isEmpty())
        return; // the parse above is the check
    // verify wants the program where ExecStart says: point it into the tree.
    QFile in(unit);
    ASSERT_TRUE(in.open(QIODevice::ReadOnly));
    QByteArray text = in.readAll();
    text.replace("ExecStart=" + (prefix + "/bin/tarvel").toUtf8(),
                 "ExecStart=" + (tree + "/bin/tarvel").toUtf8());
    QTemporaryDir units;
    QFile out(units.path() + "/tarvel.service");
    ASSERT_TRUE(out.open(QIODevice::WriteOnly) && out.write(text) == text.size() && out.flush());
    out.close();
    QProcess verify;
    verify.setProcessChannelMode(QProcess::MergedChannels);
    // It looks the unit's manual page up: the installed one.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("MANPATH", tree + "/share/man");
    verify.setProcessEnvironment(env);
    verify.start(analyze, {"verify", out.fileName()});
    ASSERT_TRUE(verify.waitForFinished(60000));
    const QString said = QString::fromLocal8Bit(verify.readAll());
    EXPECT_EQ(verify.exitCode(), 0) << said.toStdString();
    EXPECT_TRUE(said.trimmed().isEmpty()) << said.toStdString(); // warnings too
}

TEST_F(InstalledTree, HeadlessUnitRunsTheStationWithoutADisplay)
{
    const Ini ini = readKeyFile(tree + "/share/systemd/user/tarvel-station.service");
    EXPECT_EQ(ini["Service"].value("ExecStart"), prefix + "/bin/tarvel-station");
    EXPECT_EQ(ini["Service"].value("Restart"), "on-failure");
    EXPECT_EQ(ini["Service"].value("KillSignal"), "SIGTERM");
    // Neither a display nor Qt's offscreen platform to be set for it.
    EXPECT_FALSE(ini["Service"].contains("Environment"));
    EXPECT_FALSE(ini["Unit"].value("After").contains("graphical"));
    EXPECT_EQ(ini["Install"].value("WantedBy"), "default.target");
}

} // namespace
