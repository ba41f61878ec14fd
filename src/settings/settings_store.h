#pragma once
// The per-user settings store: section -> key -> text under the application
// "Tarvel". A missing key reads as the caller's default; an existing empty
// value reads as empty. Nothing is ever deleted.

#include <QString>
#include <memory>

class QSettings;
namespace keys {
struct Key;
}

class SettingsStore {
public:
    // QSettings in native format, organization and application "Tarvel"
    // (on Linux ~/.config/Tarvel/Tarvel.conf).
    SettingsStore();
    // Another settings file in the same INI layout, for a second station on
    // one machine (--config).
    explicit SettingsStore(const QString &iniFile);
    ~SettingsStore();

    QString read(const QString &section, const QString &key, const QString &defaultText) const;
    void write(const QString &section, const QString &key, const QString &text);
    QString read(const keys::Key &key) const;
    void write(const keys::Key &key, const QString &text);
    // The key has a value of its own in the file, even one equal to its default.
    bool contains(const keys::Key &key) const;
    // Where the file is, for messages that tell the operator what to set.
    QString fileName() const;
    void sync();

private:
    void protectSecrets();
    std::unique_ptr<QSettings> settings_;
};

// The program's own conversions of stored text.
namespace settings_text {
// A stored number that does not parse, or is out of range, gives the default.
qint16 toInt16(const QString &text, qint16 defaultValue);
double toDouble(const QString &text, double defaultValue);
// False only for the exact text "0".
bool toFlag(const QString &text);
QString fromFlag(bool flag);
// Up to 15 significant digits, "." as the decimal point, "-" for negatives.
QString fromDouble(double value);
} // namespace settings_text
