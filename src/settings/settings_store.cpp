/*
 * Keeps settings as plain text under section/key paths in a QSettings and converts that text to
 * and from numbers and flags. The overloads taking a Key hand over to those taking section and key
 * texts. QSettings may delay its writes to disk; sync() forces them out and then checks the file's
 * mode, and the destructor runs it a last time.
 */
#include "settings/settings_store.h"

#include "settings/setting_keys.h"

#include <QFile>
#include <QLocale>
#include <QSettings>
#include <QStringList>
#include <cmath>
#include <limits>

SettingsStore::SettingsStore()
    : settings_(std::make_unique<QSettings>(QSettings::NativeFormat, QSettings::UserScope,
                                            QStringLiteral("Tarvel"), QStringLiteral("Tarvel")))
{
}

SettingsStore::SettingsStore(const QString &iniFile)
    : settings_(std::make_unique<QSettings>(iniFile, QSettings::IniFormat))
{
}

SettingsStore::~SettingsStore()
{
    sync();
}

QString SettingsStore::read(const QString &section, const QString &key,
                            const QString &defaultText) const
{
    const QString path = section + QLatin1Char('/') + key;
    if (!settings_->contains(path))
        return defaultText;
    const QVariant v = settings_->value(path);
    // The INI reader turns an unquoted "a,b" (a hand-edited file) into a
    // list; the store holds plain text, so the parts go back as they stood.
    if (v.typeId() == QMetaType::QStringList)
        return v.toStringList().join(QLatin1Char(','));
    return v.toString();
}

void SettingsStore::write(const QString &section, const QString &key, const QString &text)
{
    settings_->setValue(section + QLatin1Char('/') + key, text);
}

bool SettingsStore::contains(const keys::Key &key) const
{
    return settings_->contains(key.section + QLatin1Char('/') + key.name);
}

QString SettingsStore::fileName() const
{
    return settings_->fileName();
}

QString SettingsStore::read(const keys::Key &key) const
{
    return read(key.section, key.name, key.defaultText);
}

void SettingsStore::write(const keys::Key &key, const QString &text)
{
    write(key.section, key.name, text);
}

void SettingsStore::sync()
{
    settings_->sync();
    // Comes after the write, so that the file and a newly stored secret key are on disk when the
    // mode is looked at.
    protectSecrets();
}

void SettingsStore::protectSecrets()
{
    // A file that holds the archive's secret is for its owner's eyes only;
    // a rewrite keeps the file's mode.
    if (read(keys::ArchiveSecretKey).isEmpty())
        return;
    const QFileDevice::Permissions others = QFileDevice::ReadGroup | QFileDevice::WriteGroup |
                                            QFileDevice::ExeGroup | QFileDevice::ReadOther |
                                            QFileDevice::WriteOther | QFileDevice::ExeOther;
    QFile file(settings_->fileName());
    // The mode is set only when a group or other bit is present: 0644 becomes 0600, while 0600 is
    // left alone.
    if (file.exists() && (file.permissions() & others))
        file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
}

namespace settings_text {

qint16 toInt16(const QString &text, qint16 defaultValue)
{
    bool ok = false;
    // Parsed as a double so that a fraction is accepted: in the default rounding mode "24.5" gives
    // 24 and "25.5" gives 26.
    const double v = QLocale::c().toDouble(text.trimmed(), &ok);
    if (!ok || !std::isfinite(v))
        return defaultValue;
    // Whole numbers as the store writes them; a fraction rounds half to even.
    const double r = std::nearbyint(v);
    // Tested before the cast, because converting a double outside the range of qint16 is
    // undefined. 32767.4 has been rounded to 32767 and passes; 32768 gives the default.
    if (r < std::numeric_limits<qint16>::min() || r > std::numeric_limits<qint16>::max())
        return defaultValue;
    return static_cast<qint16>(r);
}

double toDouble(const QString &text, double defaultValue)
{
    bool ok = false;
    const double v = QLocale::c().toDouble(text.trimmed(), &ok);
    // "inf" and "nan" can parse successfully, so the finite test is what sends them to the
    // default.
    return ok && std::isfinite(v) ? v : defaultValue;
}

bool toFlag(const QString &text)
{
    // An existing but empty text, or "00", therefore counts as on.
    return text != QLatin1String("0");
}

QString fromFlag(bool flag)
{
    return flag ? QStringLiteral("1") : QStringLiteral("0");
}

QString fromDouble(double value)
{
    // 15 digits bring a decimal such as 35.738 back as it was typed, without the binary rounding
    // error showing.
    return QString::number(value, 'g', 15);
}

} // namespace settings_text
