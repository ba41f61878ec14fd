// The command line and a second station's settings file.

#include "app/command_line.h"
#include "settings/settings_store.h"
#include "temp_profile.h"

#include <QCommandLineParser>
#include <gtest/gtest.h>

namespace {

// Turns arguments into the options the program would see. The leading "tarvel" stands in for
// argv[0], which QCommandLineParser skips. parse() only reports an error, where process() would
// end the test program.
CommandLine parse(const QStringList &args)
{
    QCommandLineParser parser;
    addStationOptions(parser);
    EXPECT_TRUE(parser.parse(QStringList{"tarvel"} + args)) << parser.errorText().toStdString();
    return readStationOptions(parser);
}

TEST(CommandLine, Options)
{
    // Relative paths are expected back absolute, against the current folder and without a trailing
    // slash: "sky/" becomes here + "/sky".
    const QString here = QDir::currentPath();
    const struct {
        QStringList args;
        bool unattended;
        QString config, data, station;
    } cases[] = {
        {{}, false, "", "", ""},
        {{"--unattended"}, true, "", "", ""},
        {{"--config", "/etc/tarvel/north.conf"}, false, "/etc/tarvel/north.conf", "", "north"},
        {{"--config=south.ini", "--data", "sky/"},
         false,
         here + "/south.ini",
         here + "/sky",
         "south"},
        {{"--data", "/srv/sky", "--unattended", "--config", "/x/.conf"},
         true,
         "/x/.conf",
         "/srv/sky",
         "station"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.args.join(' ').toStdString());
        const CommandLine o = parse(c.args);
        EXPECT_EQ(o.unattended, c.unattended);
        EXPECT_EQ(o.configFile, c.config);
        EXPECT_EQ(o.dataFolder, c.data);
        // The station is named after the settings file without its suffix: north.conf gives
        // "north", no --config gives "", and /x/.conf, with nothing before the dot, gives
        // "station".
        EXPECT_EQ(stationName(o), c.station);
    }
}

TEST(CommandLine, HelpAndVersionAreSeenBeforeAnyWindow)
{
    const struct {
        std::vector<const char *> argv;
        bool asks;
    } cases[] = {
        {{"tarvel"}, false},
        {{"tarvel", "--help"}, true},
        {{"tarvel", "-h"}, true},
        {{"tarvel", "--unattended", "--version"}, true},
        {{"tarvel", "-v"}, true},
        {{"tarvel", "--help-all"}, false},
        {{"tarvel", "--data", "/srv/sky"}, false},
    };
    // The list carries no closing null pointer, so the count passed along is the only bound. The
    // const_cast is there for the char ** parameter; the strings are literals and must not be
    // written to.
    for (const auto &c : cases) {
        std::vector<char *> argv;
        for (const char *a : c.argv)
            argv.push_back(const_cast<char *>(a));
        EXPECT_EQ(asksForHelpOrVersion(int(argv.size()), argv.data()), c.asks) << c.argv.back();
    }
}

TEST(CommandLine, SecondStationKeepsItsSettingsInItsOwnFile)
{
    TempProfile profile;
    const QString file = profile.root() + "/stations/north.conf";
    {
        // The block ends this store before the file is read back by others.
        SettingsStore store(file);
        EXPECT_EQ(store.read("Communication", "Port", "1"), "1");
        store.write("Settings", "IP", "127.0.0.1");
        store.write("Operation", "Mode Auto", "True");
    }
    // Read with plain QSettings, so the group and key layout on disk is checked apart from
    // SettingsStore's own reading.
    QSettings s(file, QSettings::IniFormat);
    EXPECT_EQ(s.value("Settings/IP").toString(), "127.0.0.1");
    EXPECT_EQ(SettingsStore(file).read("Operation", "Mode Auto", ""), "True");
    // The usual store was not touched.
    EXPECT_FALSE(QFile::exists(profile.settingsFile()));
    EXPECT_EQ(SettingsStore().read("Settings", "IP", "<default>"), "<default>");
}

TEST(CommandLine, CameraAddressIsStoredAsIfTyped)
{
    const struct {
        const char *given;
        const char *ip, *port; // port nullptr: the stored one stays
    } cases[] = {
        {"127.0.0.1", "127.0.0.1", nullptr},
        {"127.0.0.1:8080", "127.0.0.1", "8080"},
        {"camera.local:81", "camera.local", "81"},
        {"[::1]:8080", "[::1]", "8080"},
        {"::1", "::1", nullptr},
        {"127.0.0.1:http", "127.0.0.1:http", nullptr},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.given);
        TempProfile profile;
        SettingsStore store(profile.root() + "/station.conf");
        // A port is stored beforehand, so that an address without one can be seen to leave it at
        // 80.
        store.write("Settings", "IP-Port", "80");
        storeCameraAddress(parse({"--camera", c.given}), store);
        EXPECT_EQ(store.read("Settings", "IP", ""), c.ip);
        EXPECT_EQ(store.read("Settings", "IP-Port", ""), c.port ? c.port : "80");
    }
    // Without --camera nothing is written.
    TempProfile profile;
    SettingsStore store(profile.root() + "/station.conf");
    storeCameraAddress(parse({}), store);
    // The fallback coming back shows that the key was never written, not even as empty.
    EXPECT_EQ(store.read("Settings", "IP", "<none>"), "<none>");
}

} // namespace
