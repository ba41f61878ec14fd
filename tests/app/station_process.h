#pragma once
// The station program as an operator starts it, in a throw-away profile:
// settings (XDG_CONFIG_HOME) and state (XDG_STATE_HOME) in a temporary
// folder, the offscreen platform, the working folder a temporary folder too.
// The camera, when there is one, is the simulator on 127.0.0.1.

#include "temp_profile.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QSettings>
#include <QThread>
#include <functional>
#include <gtest/gtest.h>

class StationProcess {
public:
    StationProcess()
    {
        QDir(profile.root()).mkpath(QStringLiteral("state"));
        QDir(profile.root()).mkpath(QStringLiteral("work"));
    }
    ~StationProcess()
    {
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished(5000);
        }
    }

    QString stateHome() const { return profile.root() + QStringLiteral("/state"); }
    // Where ERROR.LOG and full.jpg go; a second station's is inside it.
    QString stationFolder(const QString &station = QString()) const
    {
        const QString f = stateHome() + QStringLiteral("/Tarvel");
        return station.isEmpty() ? f : f + QLatin1Char('/') + station;
    }
    QString settingsFile() const { return profile.settingsFile(); }

    // A schedule that is due at once (every minute of the whole day) and the
    // camera at 127.0.0.1:port, written into `file` (default: the usual one).
    static void writeSettings(const QString &file, int cameraPort,
                              const QMap<QString, QString> &more = {})
    {
        QSettings s(file, QSettings::IniFormat);
        s.setValue("Operation/StartHour", "0");
        s.setValue("Operation/StartMinute", "0");
        s.setValue("Operation/EndHour", "23");
        s.setValue("Operation/EndMinute", "59");
        s.setValue("Operation/IntervalMinute", "1");
        s.setValue("Settings/IP", "127.0.0.1");
        s.setValue("Settings/IP-Port", QString::number(cameraPort));
        s.setValue("Settings/RawFlg", "1");
        // Programs of parallel tests would all want the page's usual port.
        s.setValue("Web/Port", "0");
        for (auto it = more.begin(); it != more.end(); ++it)
            s.setValue(it.key(), it.value());
    }

    QProcessEnvironment environment() const
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("XDG_CONFIG_HOME", profile.configDir());
        env.insert("XDG_STATE_HOME", stateHome());
        env.insert("QT_QPA_PLATFORM", "offscreen");
        return env;
    }

    bool start(const QString &program, const QStringList &args = {})
    {
        process.setProcessEnvironment(environment());
        process.setWorkingDirectory(profile.root() + QStringLiteral("/work"));
        process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process.start(program, args);
        return process.waitForStarted(10000);
    }

    // Waits, while the program runs, until `done` holds; false on time-out.
    bool waitFor(const std::function<bool()> &done, int timeoutMs)
    {
        QElapsedTimer waited;
        waited.start();
        while (!done()) {
            if (waited.elapsed() > timeoutMs || process.state() != QProcess::Running)
                return done();
            QThread::msleep(100);
        }
        return true;
    }

    // Captures filed under their capture name in the day folders of `data`.
    static QStringList filedIn(const QString &data)
    {
        static const QRegularExpression captureName("^\\d{8}_\\d{4}00_00\\.jpg$");
        QStringList filed;
        for (const QString &day : QDir(data).entryList(QDir::Dirs | QDir::NoDotAndDotDot))
            for (const QString &f : QDir(data + "/" + day).entryList(QDir::Files))
                if (captureName.match(f).hasMatch())
                    filed << day + "/" + f;
        return filed;
    }

    // The log's messages, date and time cut off.
    static QStringList logMessages(const QString &folder)
    {
        QFile f(folder + QStringLiteral("/ERROR.LOG"));
        QStringList out;
        if (!f.open(QIODevice::ReadOnly))
            return out;
        for (const QString &line :
             QString::fromUtf8(f.readAll()).split(QStringLiteral("\r\n"), Qt::SkipEmptyParts))
            out << line.mid(20);
        return out;
    }

    // SIGTERM, as the service manager stops it; the exit code, or -1.
    int stop()
    {
        process.terminate();
        if (!process.waitForFinished(20000))
            return -1;
        return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    }

    TempProfile profile;
    QProcess process;
};

// `want` appears in `have` in this order, other lines between allowed.
inline ::testing::AssertionResult inOrder(const QStringList &have, const QStringList &want)
{
    qsizetype at = 0;
    for (const QString &w : want) {
        at = have.indexOf(w, at);
        if (at < 0)
            return ::testing::AssertionFailure() << "missing or out of order: \"" << w.toStdString()
                                                 << "\" in\n  " << have.join("\n  ").toStdString();
        ++at;
    }
    return ::testing::AssertionSuccess();
}
