#pragma once
// A throw-away profile for a test: the settings store, the program folder
// (ERROR.LOG, full.jpg) and a data folder, all in one temporary directory.

#include "qt_print.h"

#include <QDir>
#include <QFile>
#include <QSettings>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

class TempProfile {
public:
    TempProfile()
    {
        QDir root(dir.path());
        root.mkpath(QStringLiteral("config"));
        root.mkpath(QStringLiteral("program"));
        root.mkpath(QStringLiteral("data"));
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, configDir());
        QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, configDir());
    }

    QString root() const { return dir.path(); }
    QString configDir() const { return dir.path() + QStringLiteral("/config"); }
    QString programDir() const { return dir.path() + QStringLiteral("/program"); }
    QString dataDir() const { return dir.path() + QStringLiteral("/data"); }
    // Where the log and the live picture go when the program folder fails.
    QString fallbackDir() const { return dir.path() + QStringLiteral("/fallback"); }
    QString settingsFile() const { return configDir() + QStringLiteral("/Tarvel/Tarvel.conf"); }
    QString logPath() const { return programDir() + QStringLiteral("/ERROR.LOG"); }

    // The log's lines with the date and time cut off.
    QStringList logMessages() const
    {
        QFile f(logPath());
        QStringList out;
        if (!f.open(QIODevice::ReadOnly))
            return out;
        const QString all = QString::fromUtf8(f.readAll());
        for (const QString &line : all.split(QStringLiteral("\r\n"), Qt::SkipEmptyParts))
            out << line.mid(20);
        return out;
    }

    // Writes a raw key into the store file, as an operator editing it would.
    void store(const QString &section, const QString &key, const QString &value) const
    {
        QSettings s(QSettings::NativeFormat, QSettings::UserScope, QStringLiteral("Tarvel"),
                    QStringLiteral("Tarvel"));
        s.setValue(section + QLatin1Char('/') + key, value);
    }
    // Writes the whole store file by hand, as an operator with an editor would.
    void writeStoreFile(const QByteArray &text) const
    {
        QDir().mkpath(configDir() + QStringLiteral("/Tarvel"));
        QFile f(settingsFile());
        if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(text) != text.size() ||
            !f.flush())
            qFatal("cannot write %s", qPrintable(settingsFile()));
    }
    QString stored(const QString &section, const QString &key) const
    {
        QSettings s(QSettings::NativeFormat, QSettings::UserScope, QStringLiteral("Tarvel"),
                    QStringLiteral("Tarvel"));
        return s.value(section + QLatin1Char('/') + key, QStringLiteral("<missing>")).toString();
    }

    QTemporaryDir dir;
};
