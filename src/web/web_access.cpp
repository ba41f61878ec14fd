#include "web/web_access.h"

#include "settings/setting_keys.h"
#include "settings/settings_store.h"

#include <QFile>
#include <QHostAddress>
#include <QRandomGenerator>
#include <QSettings>

namespace web_access {

bool isLoopback(const QString &address)
{
    if (address.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0)
        return true;
    QHostAddress host;
    return host.setAddress(address) && host.isLoopback();
}

QString makeToken()
{
    quint32 words[8];
    QRandomGenerator::system()->fillRange(words);
    return QString::fromLatin1(
        QByteArray(reinterpret_cast<const char *>(words), sizeof words).toHex());
}

std::optional<WebOptions> readOptions(SettingsStore &settings)
{
    bool ok = false;
    const int port = settings.read(keys::WebPort).trimmed().toInt(&ok);
    if (!ok || port <= 0 || port > 65535)
        return std::nullopt;
    WebOptions options;
    options.port = port;
    options.bind = settings.read(keys::WebBind).trimmed();
    if (isLoopback(options.bind))
        return options;
    options.token = settings.read(keys::WebToken).trimmed();
    if (options.token.isEmpty()) {
        options.token = makeToken();
        settings.write(keys::WebToken, options.token);
        settings.sync();
    }
    // The store now holds a secret: only its owner may read it.
    const QString file = QSettings(QSettings::NativeFormat, QSettings::UserScope,
                                   QStringLiteral("Tarvel"), QStringLiteral("Tarvel"))
                             .fileName();
    QFile::setPermissions(file, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    return options;
}

bool tokenMatches(const QString &expected, const QString &given)
{
    const QByteArray a = expected.toUtf8();
    const QByteArray b = given.toUtf8();
    if (a.isEmpty())
        return false;
    unsigned diff = unsigned(a.size() ^ b.size());
    for (qsizetype i = 0; i < a.size(); ++i)
        diff |= unsigned(quint8(a[i]) ^ quint8(i < b.size() ? b[i] : 0));
    return diff == 0;
}

QString tokenOf(const QString &queryToken, const QString &authorization)
{
    if (!queryToken.isEmpty())
        return queryToken;
    const QString bearer = QStringLiteral("Bearer ");
    if (authorization.startsWith(bearer, Qt::CaseInsensitive))
        return authorization.mid(bearer.size()).trimmed();
    return {};
}

} // namespace web_access
