#pragma once
// Debian's chromium, headless, for tests of the station page as a browser
// shows it: the DOM after the page's script has run, or a screenshot. Each
// run gets a new profile and talks only to the given loopback address.

#include <QProcess>
#include <QStandardPaths>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <unistd.h>

struct ChromiumRun {
    bool ok = false;
    QByteArray out; // the DOM for dumpDom
    QString error;
};

inline QString chromiumProgram()
{
    return QStandardPaths::findExecutable(QStringLiteral("chromium"));
}

// `mode`: "--dump-dom", or "--screenshot=<file>". The page's virtual clock
// runs `budgetMs` (timers fire, fetches are waited for) before the result.
inline ChromiumRun runChromium(const QString &url, const QString &mode, int budgetMs,
                               const QString &windowSize = QStringLiteral("1280,1100"))
{
    ChromiumRun run;
    const QString program = chromiumProgram();
    if (program.isEmpty()) {
        run.error = QStringLiteral("chromium is not on PATH (packages-test.txt lists it)");
        return run;
    }
    QTemporaryDir profile;
    QStringList args = {QStringLiteral("--headless"),
                        QStringLiteral("--disable-gpu"),
                        QStringLiteral("--disable-quic"),
                        QStringLiteral("--no-first-run"),
                        QStringLiteral("--disable-background-networking"),
                        QStringLiteral("--disable-component-update"),
                        QStringLiteral("--disable-sync"),
                        QStringLiteral("--user-data-dir=") + profile.path(),
                        QStringLiteral("--window-size=") + windowSize,
                        QStringLiteral("--virtual-time-budget=%1").arg(budgetMs),
                        mode};
    if (::geteuid() == 0)
        args << QStringLiteral("--no-sandbox");
    args << url;
    QProcess chromium;
    chromium.setProcessChannelMode(QProcess::SeparateChannels);
    chromium.start(program, args);
    if (!chromium.waitForStarted(10000) || !chromium.waitForFinished(60000)) {
        chromium.kill();
        chromium.waitForFinished(5000);
        run.error = QStringLiteral("chromium did not finish: ") + chromium.errorString();
        return run;
    }
    run.out = chromium.readAllStandardOutput();
    run.ok = chromium.exitStatus() == QProcess::NormalExit && chromium.exitCode() == 0;
    if (!run.ok)
        run.error = QString::fromLocal8Bit(chromium.readAllStandardError().right(2000));
    return run;
}
