// The Web settings: when the page is on, where it listens, and the token it
// asks for once it listens beyond loopback.

#include "settings/setting_keys.h"
#include "settings/settings_store.h"
#include "temp_profile.h"
#include "web/web_access.h"

#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSettings>
#include <gtest/gtest.h>

namespace {

TEST(WebAccess, LoopbackAddresses)
{
    for (const char *a : {"127.0.0.1", "127.1.2.3", "::1", "localhost", "LocalHost"})
        EXPECT_TRUE(web_access::isLoopback(a)) << a;
    // The wildcard addresses count as beyond loopback, and so does an empty string. The last two
    // names only begin like a loopback one, so a prefix comparison would wrongly let them through.
    for (const char *a : {"0.0.0.0", "::", "192.0.2.1", "198.51.100.7", "", "127.0.0.1.example",
                          "localhost.example"})
        EXPECT_FALSE(web_access::isLoopback(a)) << a;
}

TEST(WebAccess, PortAndBindWithTheirDefaults)
{
    TempProfile profile;
    SettingsStore settings;
    const std::optional<WebOptions> standard = web_access::readOptions(settings);
    ASSERT_TRUE(standard);
    EXPECT_EQ(standard->port, 8180);
    EXPECT_EQ(standard->bind, "127.0.0.1");
    EXPECT_TRUE(standard->token.isEmpty());

    // A port that is zero, negative, above 65535, not a number or empty gives no options at all,
    // not the default port.
    for (const char *off : {"0", "-1", "70000", "web", ""}) {
        SCOPED_TRACE(off);
        settings.write(keys::WebPort, off);
        EXPECT_FALSE(web_access::readOptions(settings));
    }
    settings.write(keys::WebPort, "18080");
    for (const char *loopback : {"::1", "localhost", "127.0.0.2"}) {
        settings.write(keys::WebBind, loopback);
        const std::optional<WebOptions> o = web_access::readOptions(settings);
        ASSERT_TRUE(o);
        EXPECT_EQ(o->port, 18080);
        EXPECT_EQ(o->bind, loopback);
        EXPECT_TRUE(o->token.isEmpty());
    }
    // None of the reads above may leave a token behind, since every address used so far was
    // loopback.
    EXPECT_EQ(profile.stored(keys::Web, "Token"), "<missing>");
}

TEST(WebAccess, AnotherAddressGetsATokenMadeOnceAndKeptPrivate)
{
    TempProfile profile;
    // Kept outside the inner scope, so the token can be compared after the store that made it is
    // gone.
    std::optional<WebOptions> first;
    {
        SettingsStore settings;
        settings.write(keys::WebBind, "0.0.0.0");
        first = web_access::readOptions(settings);
    }
    ASSERT_TRUE(first);
    // 64 lowercase hex digits stand for 32 bytes, or 256 bits.
    EXPECT_TRUE(QRegularExpression("^[0-9a-f]{64}$").match(first->token).hasMatch());
    EXPECT_EQ(profile.stored(keys::Web, "Token"), first->token);
    // The mask keeps the read and write bits of group and others, and none of the four may be set.
    // The owner's bits are not looked at.
    EXPECT_EQ(QFileInfo(profile.settingsFile()).permissions() &
                  (QFileDevice::ReadGroup | QFileDevice::ReadOther | QFileDevice::WriteGroup |
                   QFileDevice::WriteOther),
              QFileDevice::Permissions());

    // The next run reads the same one; another store makes another.
    SettingsStore again;
    EXPECT_EQ(web_access::readOptions(again)->token, first->token);
    EXPECT_NE(web_access::makeToken(), web_access::makeToken());
}

TEST(WebAccess, ATokenInAnotherSettingsFileIsKeptPrivateBeforeItIsWritten)
{
    TempProfile profile;
    const QString file = profile.root() + "/second.ini";
    {
        QFile f(file);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        // The address is written by hand, so the store meets it on its first read.
        f.write("[Web]\nBind=0.0.0.0\n");
    }
    // The file starts out readable by group and others, so the permission check below can pass
    // only if readOptions() narrowed it.
    QFile::setPermissions(file, QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                    QFileDevice::ReadGroup | QFileDevice::ReadOther);
    SettingsStore settings(file);
    const std::optional<WebOptions> o = web_access::readOptions(settings);
    ASSERT_TRUE(o);
    EXPECT_EQ(o->tokenFile, file);
    EXPECT_EQ(QFileInfo(file).permissions() & (QFileDevice::ReadGroup | QFileDevice::ReadOther |
                                               QFileDevice::WriteGroup | QFileDevice::WriteOther),
              QFileDevice::Permissions());
    QSettings written(file, QSettings::IniFormat);
    EXPECT_EQ(written.value("Web/Token").toString(), o->token);
    // The default file stays as it was.
    EXPECT_FALSE(QFileInfo::exists(profile.settingsFile()) &&
                 QSettings(profile.settingsFile(), QSettings::IniFormat).contains("Web/Token"));
}

TEST(WebAccess, TokensCompareWhole)
{
    const QString t = QStringLiteral("abc123");
    EXPECT_TRUE(web_access::tokenMatches(t, "abc123"));
    // One character short, one too many, another case, nothing, and a wrong last character: each
    // must fail.
    for (const char *other : {"abc12", "abc1234", "ABC123", "", "abc124"})
        EXPECT_FALSE(web_access::tokenMatches(t, other)) << other;
    // Two empty strings do not match, otherwise a request without a token would pass wherever no
    // token is set.
    EXPECT_FALSE(web_access::tokenMatches(QString(), QString()));
    // The first argument wins over the header. The header counts only with the Bearer scheme, so
    // "Basic h" yields an empty token.
    EXPECT_EQ(web_access::tokenOf("q", "Bearer h"), "q");
    EXPECT_EQ(web_access::tokenOf({}, "Bearer h"), "h");
    EXPECT_EQ(web_access::tokenOf({}, "Basic h"), "");
}

} // namespace
