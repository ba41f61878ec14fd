/*
 * Settles how the station page listens and who may read it: stored settings become a checked port,
 * bind address and host list, and a bind address outside loopback also gets a secret token. A
 * request's token is picked from query, header or cookie, in that order, and then compared with
 * the stored one. An empty expected token matches nothing, so for loopback, where none is asked,
 * the caller has to skip the comparison.
 */
#include "web/web_access.h"

#include "settings/setting_keys.h"
#include "settings/settings_store.h"

#include <QFile>
#include <QHostAddress>
#include <QRandomGenerator>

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

std::optional<WebOptions> readOptions(SettingsStore &settings, QString *why)
{
    bool ok = false;
    // Text that is no number leaves `ok` false; neither that nor a port out of range sets `why`.
    const int port = settings.read(keys::WebPort).trimmed().toInt(&ok);
    if (!ok || port <= 0 || port > 65535)
        return std::nullopt;
    WebOptions options;
    options.port = port;
    options.bind = settings.read(keys::WebBind).trimmed();
    // isLoopback() is asked first because "localhost" is allowed but does not parse as a
    // QHostAddress.
    if (!isLoopback(options.bind) && QHostAddress(options.bind).isNull()) {
        // Empty would listen wherever the library likes.
        if (why)
            *why = QStringLiteral("Bind is not an address: \"") + options.bind + QLatin1Char('"');
        return std::nullopt;
    }
    for (const QString &name : settings.read(keys::WebHosts).split(QLatin1Char(',')))
        if (!name.trimmed().isEmpty())
            options.hosts << name.trimmed();
    if (isLoopback(options.bind))
        return options;
    // The store is about to hold a secret: only its owner may read it, from
    // before the secret is in it.
    const QString file = settings.fileName();
    const auto ownerOnly = QFileDevice::ReadOwner | QFileDevice::WriteOwner;
    // Permissions can only be set on a file that exists, so it is created first, empty if the sync
    // made none.
    if (!QFile::exists(file))
        settings.sync();
    if (!QFile::exists(file)) {
        QFile create(file);
        if (create.open(QIODevice::WriteOnly | QIODevice::Append))
            create.close();
    }
    QFile::setPermissions(file, ownerOnly);
    options.tokenFile = file;
    options.token = settings.read(keys::WebToken).trimmed();
    if (options.token.isEmpty()) {
        // Reads the mode back instead of relying on setPermissions(). Qt may report the current
        // user's rights beside the owner's, so those bits are allowed too.
        if ((QFile::permissions(file) &
             ~(ownerOnly | QFileDevice::ReadUser | QFileDevice::WriteUser)) != 0) {
            if (why)
                *why = QStringLiteral("cannot make ") + file +
                       QStringLiteral(" readable by its owner only; no token written");
            return std::nullopt;
        }
        options.token = makeToken();
        settings.write(keys::WebToken, options.token);
        settings.sync();
        QFile::setPermissions(file, ownerOnly);
    }
    return options;
}

bool tokenMatches(const QString &expected, const QString &given)
{
    const QByteArray a = expected.toUtf8();
    const QByteArray b = given.toUtf8();
    if (a.isEmpty())
        return false;
    // The lengths count too: expected "ab" against "abc" shows no differing byte in the loop, but
    // 2 ^ 3 = 1 keeps diff non-zero.
    unsigned diff = unsigned(a.size() ^ b.size());
    for (qsizetype i = 0; i < a.size(); ++i)
        diff |= unsigned(quint8(a[i]) ^ quint8(i < b.size() ? b[i] : 0));
    return diff == 0;
}

QString tokenOf(const QString &queryToken, const QString &authorization, const QString &cookie)
{
    if (!queryToken.isEmpty())
        return queryToken;
    const QString bearer = QStringLiteral("Bearer ");
    if (authorization.startsWith(bearer, Qt::CaseInsensitive))
        return authorization.mid(bearer.size()).trimmed();
    const QString name = QLatin1String(kTokenCookie) + QLatin1Char('=');
    for (const QString &pair : cookie.split(QLatin1Char(';')))
        if (pair.trimmed().startsWith(name))
            return pair.trimmed().mid(name.size());
    return {};
}

} // namespace web_access
