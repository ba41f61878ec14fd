/*
 * Turns the settings group and the environment into one ArchiveConfig, and that into the
 * connection data for the S3 client. Values are trimmed and given defaults first, then checked, so
 * the checks see what will really be used. A bad value does not stop the reading: the first one
 * found is described in problem, which makes usable() false.
 */
#include "archive/archive_config.h"

#include "archive/archive_keys.h"
#include "settings/setting_keys.h"
#include "settings/settings_store.h"

#include <QRegularExpression>
#include <QUrl>

#include <algorithm>

ArchiveConfig readArchiveConfig(const SettingsStore &settings, const QString &hostName)
{
    ArchiveConfig c;
    c.endpoint = settings.read(keys::ArchiveEndpoint).trimmed();
    c.region = settings.read(keys::ArchiveRegion).trimmed();
    if (c.region.isEmpty())
        c.region = keys::ArchiveRegion.defaultText;
    c.bucket = settings.read(keys::ArchiveBucket).trimmed();
    c.station = settings.read(keys::ArchiveStation).trimmed();
    if (c.station.isEmpty())
        c.station = archive_keys::stationFromHostName(hostName);
    c.accessKey = settings.read(keys::ArchiveAccessKey).trimmed();
    c.secretKey = settings.read(keys::ArchiveSecretKey).trimmed();
    // A variable that is set but empty still replaces the key from the settings file, and the
    // check below then reports the key as needed.
    if (qEnvironmentVariableIsSet("AWS_ACCESS_KEY_ID"))
        c.accessKey = qEnvironmentVariable("AWS_ACCESS_KEY_ID").trimmed();
    if (qEnvironmentVariableIsSet("AWS_SECRET_ACCESS_KEY"))
        c.secretKey = qEnvironmentVariable("AWS_SECRET_ACCESS_KEY").trimmed();
    // At least 1, because endpointOf divides by this number.
    c.connections =
        std::clamp<int>(settings_text::toInt16(settings.read(keys::ArchiveConnections), 2), 1, 16);
    // A negative cap becomes 0, which endpointOf treats as no cap to share out.
    c.maxKBps = std::max<qint64>(
        0, qint64(settings_text::toDouble(settings.read(keys::ArchiveMaxKBps), 0)));

    while (c.endpoint.endsWith(QLatin1Char('/')))
        c.endpoint.chop(1);
    const QUrl url(c.endpoint, QUrl::StrictMode);
    // An archive that is not configured gets no problem text, so "off" and "wrongly set" stay
    // apart.
    if (c.on()) {
        if (!url.isValid() ||
            (url.scheme() != QLatin1String("http") && url.scheme() != QLatin1String("https")) ||
            url.host().isEmpty() || !url.path().isEmpty() || !url.userInfo().isEmpty() ||
            url.hasQuery() || url.hasFragment())
            c.problem = QStringLiteral("Archive/Endpoint must be http:// or https:// with a host "
                                       "and an optional port, nothing more");
        else if (!QRegularExpression(QStringLiteral("^[a-z0-9][a-z0-9.-]{1,61}[a-z0-9]$"))
                      .match(c.bucket)
                      .hasMatch())
            c.problem = QStringLiteral("Archive/Bucket must be an S3 bucket name (3 to 63 of "
                                       "a-z, 0-9, '.' and '-')");
        else if (!archive_keys::validStation(c.station))
            c.problem = QStringLiteral("Archive/Station may hold only letters, digits, '.', '_' "
                                       "and '-'");
        else if (c.accessKey.isEmpty() || c.secretKey.isEmpty())
            c.problem = QStringLiteral("Archive/AccessKey and SecretKey are needed");
    }
    return c;
}

s3::Endpoint endpointOf(const ArchiveConfig &config)
{
    s3::Endpoint e;
    e.url = config.endpoint;
    e.region = config.region;
    e.bucket = config.bucket;
    e.accessKey = config.accessKey;
    e.secretKey = config.secretKey;
    // 1000 KB/s over 4 connections gives each 256000 bytes/s. A share below 1024 is raised to it:
    // 1 KB/s over 2 connections would be 512.
    if (config.maxKBps > 0)
        e.maxBytesPerSecond = std::max<qint64>(1024, config.maxKBps * 1024 / config.connections);
    return e;
}
