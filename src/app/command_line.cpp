/*
 * Declares the station's options to Qt's parser, turns the parsed values into a CommandLine and
 * writes a given camera address to the settings. addStationOptions has to run before the parse and
 * readStationOptions after it, on the same parser. The two asksFor functions look at the raw
 * arguments instead, so main can choose its path before it creates an application object.
 */
#include "app/command_line.h"

#include "settings/setting_keys.h"
#include "settings/settings_store.h"
#include "station/program_folder.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QSettings>

namespace {
// Names without dashes, shared by the declaring and the reading function. asksForArchiveCheck
// spells out the dashed form of the last one, so the two must change together.
const QString UnattendedOption = QStringLiteral("unattended");
const QString ConfigOption = QStringLiteral("config");
const QString DataOption = QStringLiteral("data");
const QString CameraOption = QStringLiteral("camera");
const QString ArchiveCheckOption = QStringLiteral("archive-check");

// An empty path stays empty, because readers of CommandLine take empty as "not given". Otherwise
// the path is resolved against the current folder: in /home/a, "../b.ini" becomes /home/b.ini.
QString absolute(const QString &path)
{
    return path.isEmpty() ? path : QDir::cleanPath(QDir::current().absoluteFilePath(path));
}

// Where ERROR.LOG and full.jpg go, for --help.
QString programFolderRule()
{
#if defined(Q_OS_WIN) || defined(Q_OS_DARWIN)
    return QStringLiteral("the program's folder");
#else
    return userStateFolder(qEnvironmentVariable("XDG_STATE_HOME"), QDir::homePath()) +
           QStringLiteral(
               "\n              ($XDG_STATE_HOME/Tarvel, by default ~/.local/state/Tarvel)");
#endif
}
} // namespace

void addStationOptions(QCommandLineParser &parser)
{
    // Only the path is wanted from this object. On Windows the native format is the registry, so
    // the help shows a registry path there.
    const QString settingsFile = QSettings(QSettings::NativeFormat, QSettings::UserScope,
                                           QStringLiteral("Tarvel"), QStringLiteral("Tarvel"))
                                     .fileName();
    parser.setApplicationDescription(
        QStringLiteral(
            "Runs an unattended whole-sky imaging station: on its daily schedule it fetches\n"
            "the camera's picture and files it in the data folder.\n"
            "\n"
            "Where files go:\n"
            "  settings    %1, or the --config file\n"
            "  ERROR.LOG   %2;\n"
            "              with --config FILE, the folder named after FILE inside it\n"
            "  full.jpg    the live picture, beside ERROR.LOG\n"
            "  pictures    the data folder: yyyymmdd/ per day, edit copies in Edit/yyyymmdd/\n"
            "\n"
            "On the offscreen platform (QT_QPA_PLATFORM=offscreen) or with --unattended\n"
            "every prompt takes its default answer and is logged, and the station records\n"
            "only once the camera's address is set: IP (and IP-Port) in [Settings] of the\n"
            "settings file, or --camera.")
            .arg(settingsFile, programFolderRule()));
    parser.addHelpOption();
    parser.addVersionOption();
    parser.addOption(
        {UnattendedOption, QStringLiteral("Answer every prompt with its default and log it; "
                                          "a missing data folder is logged, not asked for.")});
    // The third entry, FILE, makes the option take a value; without it the parser would treat it
    // as a plain switch.
    parser.addOption({ConfigOption,
                      QStringLiteral("Use this settings file (INI) instead of the usual one, "
                                     "for a second station on one machine."),
                      QStringLiteral("FILE")});
    parser.addOption(
        {DataOption,
         QStringLiteral("The data folder for this run; the stored one is left as it is."),
         QStringLiteral("DIR")});
    parser.addOption({CameraOption,
                      QStringLiteral("The camera's address, ADDRESS or ADDRESS:PORT; stored in "
                                     "the settings file as if typed on the panel."),
                      QStringLiteral("ADDRESS")});
    // The raw arguments already decide this case in main. It is declared here so that the help
    // lists it and process() in runArchiveCheck accepts it.
    parser.addOption(
        {ArchiveCheckOption,
         QStringLiteral("Put, head, get and delete a probe object in the archive (settings "
                        "group Archive), say what to check, and end; exit status 0 only when "
                        "all four work.")});
}

CommandLine readStationOptions(const QCommandLineParser &parser)
{
    CommandLine options;
    options.unattended = parser.isSet(UnattendedOption);
    options.configFile = absolute(parser.value(ConfigOption));
    options.dataFolder = absolute(parser.value(DataOption));
    options.camera = parser.value(CameraOption).trimmed();
    return options;
}

void storeCameraAddress(const CommandLine &options, SettingsStore &settings)
{
    if (options.camera.isEmpty())
        return;
    QString address = options.camera;
    // A port follows the one colon of a name or IPv4 address, or the
    // bracket of an IPv6 one; a bare IPv6 address has no port.
    const qsizetype colon = address.lastIndexOf(QLatin1Char(':'));
    // In "[fe80::1]:8080" the last colon is at 9 and the bracket at 8, so a port follows. In
    // "[::1]" a colon stands before the last one, so there is none. The test for colon > 0 keeps
    // the index valid.
    const bool bracketed =
        address.startsWith(QLatin1Char('[')) && colon > 0 && address[colon - 1] == QLatin1Char(']');
    bool isPort = false;
    // toUShort refuses empty text, letters and numbers above 65535. "cam:80" is split, while
    // "cam:70000" is stored whole as the address.
    if (colon > 0 && (address.count(QLatin1Char(':')) == 1 || bracketed))
        address.mid(colon + 1).toUShort(&isPort);
    if (isPort) {
        // The port is copied before truncate cuts it off. Without a port in the option, the stored
        // IPPort is left alone.
        settings.write(keys::IPPort, address.mid(colon + 1));
        address.truncate(colon);
    }
    settings.write(keys::IP, address);
    settings.sync();
}

bool asksForHelpOrVersion(int argc, char **argv)
{
    // Starts at 1 to pass over the program's name.
    for (int i = 1; i < argc; ++i) {
        const QByteArray a(argv[i]);
        // --help-all lists Qt's own options too and is left to the full parse.
        if (a == "-h" || a == "--help" || a == "-?" || a == "-v" || a == "--version")
            return true;
    }
    return false;
}

bool asksForArchiveCheck(int argc, char **argv)
{
    for (int i = 1; i < argc; ++i)
        if (QByteArray(argv[i]) == "--archive-check")
            return true;
    return false;
}

QString stationName(const CommandLine &options)
{
    if (options.configFile.isEmpty())
        return {};
    const QString name = QFileInfo(options.configFile).completeBaseName();
    // A file called ".ini" has an empty base name, which would read as the usual settings, so it
    // gets a fixed name. "north.cam.ini" gives "north.cam".
    return name.isEmpty() ? QStringLiteral("station") : name;
}
