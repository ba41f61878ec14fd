#pragma once
// The day's time-lapse video, made by Debian's ffmpeg as a separate process
// at low priority, so the station goes on shooting on time meanwhile: H.264
// at 25 frames a second from the day's edit copies where they exist, else
// the raw copies, in time order. ffmpeg writes to a hidden name beside the
// video, which is renamed into place only when ffmpeg has succeeded. The
// list of pictures handed to ffmpeg (names, sizes and times) is kept beside
// the video: a day whose pictures are unchanged is not made again.
// Everything here runs on the UI thread; ffmpeg's output arrives as events.

#include <QByteArray>
#include <QDate>
#include <QObject>
#include <QString>
#include <QStringList>
#include <memory>
#include <optional>
#include <vector>

class ErrorLog;
class QProcess;

namespace timelapse {

// The day's pictures for the video, in time order: per name the edit copy
// when there is one, else the raw copy.
QStringList pictures(const QString &dataFolder, const QDate &day);

// ffmpeg's concat list for these pictures, 1/25 s each; comment lines carry each file's
// size and modification time, so that two lists are equal only for the
// same pictures.
QByteArray concatList(const QStringList &pictures);

// ffmpeg's command line, without the program.
QStringList ffmpegArguments(const QString &listPath, const QString &videoPath);

} // namespace timelapse

class Timelapse : public QObject {
    Q_OBJECT
public:
    enum class Phase { Idle, Running, Done, Failed };
    struct State {
        Phase phase = Phase::Idle;
        QDate day;
        int frames = 0; // encoded so far; in the video once done
        int total = 0;  // pictures of the day
        QString video;  // the video file, once there
        QString error;  // why it failed: "ffmpeg missing", "exit 1: ..."
    };

    explicit Timelapse(ErrorLog &log, QObject *parent = nullptr);
    ~Timelapse() override; // a running ffmpeg is stopped and its file removed

    // Starts the day's video unless one made from the same pictures is
    // there. While one runs, the newest other request waits for it.
    void make(const QString &dataFolder, const QDate &day);

    const State &state() const { return state_; }
    bool running() const { return state_.phase == Phase::Running; }

    // While a shot works, ffmpeg is held where it is (SIGSTOP), so that the
    // shot has the cores and the caches to itself; false lets it go on.
    void hold(bool on);

    // The program run for ffmpeg: a name looked up on PATH, or a path.
    QString program = QStringLiteral("ffmpeg");

signals:
    void changed();

private:
    void finish(int exitCode, bool crashed);
    void fail(const QString &why);
    void readProgress();
    void readErrors();
    void cleanUp();
    void startWaiting();

    ErrorLog &log_;
    State state_;
    std::unique_ptr<QProcess> process_;
    bool held_ = false;
    struct Request {
        QString dataFolder;
        QDate day;
    };
    std::optional<Request> waiting_;
    QString listTemp_, listFinal_, videoTemp_;
    QByteArray progress_, errors_, lastError_;
};
