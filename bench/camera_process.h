#pragma once
// The camera simulator (tools/camera-sim) for a bench that measures the
// station's process alone: its pictures, their pool and the sky they are
// drawn from are the simulator's memory and CPU time, not the station's.

#include <QByteArray>
#include <QProcess>
#include <QString>

// tools/camera-sim as a child process; it ends when our end of its
// standard input closes.
class CameraProcess {
public:
    bool start()
    {
        process_.setProgram(QStringLiteral(TARVEL_CAMERA_SIM));
        process_.setArguments({QStringLiteral("--3mb")});
        process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process_.start();
        if (!process_.waitForStarted(10000))
            return false;
        while (process_.waitForReadyRead(30000) || process_.canReadLine()) {
            if (!process_.canReadLine())
                continue;
            const QByteArray line = process_.readLine().trimmed();
            if (line.startsWith("PORT ")) {
                port_ = line.mid(5).toInt();
                return port_ > 0;
            }
        }
        return false;
    }
    ~CameraProcess()
    {
        process_.closeWriteChannel();
        if (!process_.waitForFinished(5000))
            process_.kill();
        process_.waitForFinished(5000);
    }
    int port() const { return port_; }
    QString baseUrl() const { return QStringLiteral("http://127.0.0.1:%1").arg(port_); }

private:
    QProcess process_;
    int port_ = 0;
};
