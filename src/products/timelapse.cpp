#include "products/timelapse.h"

#include "products/product_files.h"
#include "station/error_log.h"
#include "station/trusted_write.h"
#include "store/image_store.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>

#include <filesystem>

#ifdef Q_OS_UNIX
#include <csignal>
#include <sched.h>
#include <sys/resource.h>
#include <sys/types.h>
#endif
#include <map>

namespace timelapse {
namespace {

// A picture's own name, yyyymmdd_hhmmss_ff.jpg of the day, and nothing else:
// a downloaded picture keeps the camera's name, and ffmpeg's list must not
// take a line break or a quote from one.
bool isPictureOf(const QString &name, const QString &day)
{
    return name.startsWith(day) && image_store::parseCaptureName(name).has_value();
}

QByteArray quoted(const QString &path)
{
    // ffmpeg's quoting: inside '...' nothing is special but the quote.
    QByteArray p = QFile::encodeName(QDir::toNativeSeparators(QFileInfo(path).absoluteFilePath()));
    p.replace('\'', "'\\''");
    return '\'' + p + '\'';
}

} // namespace

QStringList pictures(const QString &dataFolder, const QDate &day)
{
    const QString stamp = day.toString(QStringLiteral("yyyyMMdd"));
    const QDir data(dataFolder);
    std::map<QString, QString> byName;
    for (const QString &folder : {stamp, QStringLiteral("Edit/") + stamp}) {
        const QDir dir(data.filePath(folder));
        for (const QString &name : dir.entryList(QDir::Files, QDir::Name))
            if (isPictureOf(name, stamp))
                byName[name] = dir.filePath(name); // the edit copy comes second and wins
    }
    QStringList out;
    for (const auto &[name, path] : byName)
        out << path;
    return out;
}

QByteArray concatList(const QStringList &pictures)
{
    QByteArray out = "ffconcat version 1.0\n";
    for (const QString &path : pictures) {
        const QFileInfo info(path);
        out += "# " + QByteArray::number(info.size()) + ' ' +
               QByteArray::number(info.lastModified().toMSecsSinceEpoch()) + '\n';
        out += "file " + quoted(path) + '\n';
        // Without it a picture whose file carries no frame rate gets a
        // guessed time stamp, and ffmpeg drops frames.
        out += "duration 0.04\n";
    }
    return out;
}

QStringList ffmpegArguments(const QString &listPath, const QString &videoPath)
{
    // At most 1920 wide, so that a day of 5 MP pictures is made in a couple
    // of minutes on two cores and plays anywhere; yuv420p wants even sides.
    return {QStringLiteral("-hide_banner"),
            QStringLiteral("-nostdin"),
            QStringLiteral("-loglevel"),
            QStringLiteral("error"),
            QStringLiteral("-f"),
            QStringLiteral("concat"),
            QStringLiteral("-safe"),
            QStringLiteral("0"),
            QStringLiteral("-i"),
            listPath,
            QStringLiteral("-vf"),
            QStringLiteral("scale='trunc(min(1920,iw)/2)*2':-2,format=yuv420p"),
            QStringLiteral("-r"),
            QStringLiteral("25"),
            QStringLiteral("-c:v"),
            QStringLiteral("libx264"),
            QStringLiteral("-preset"),
            QStringLiteral("veryfast"),
            QStringLiteral("-pix_fmt"),
            QStringLiteral("yuv420p"),
            QStringLiteral("-movflags"),
            QStringLiteral("+faststart"),
            QStringLiteral("-progress"),
            QStringLiteral("pipe:1"),
            QStringLiteral("-nostats"),
            QStringLiteral("-y"),
            QStringLiteral("-f"),
            QStringLiteral("mp4"),
            videoPath};
}

} // namespace timelapse

Timelapse::Timelapse(ErrorLog &log, QObject *parent) : QObject(parent), log_(log) {}

Timelapse::~Timelapse()
{
    if (process_) {
        process_->disconnect(this);
        process_->kill();
        process_->waitForFinished(2000);
        process_.reset();
        cleanUp();
    }
}

void Timelapse::hold(bool on)
{
#ifdef Q_OS_UNIX
    if (on == held_ || !process_ || process_->processId() <= 0)
        return;
    // Still "Starting" until the event loop hears of the exec, but the
    // process is there to stop from the fork on.
    if (on && process_->state() == QProcess::NotRunning)
        return;
    if (::kill(pid_t(process_->processId()), on ? SIGSTOP : SIGCONT) == 0 || !on)
        held_ = on;
#else
    Q_UNUSED(on);
#endif
}

void Timelapse::make(const QString &dataFolder, const QDate &day)
{
    if (running()) {
        if (day != state_.day)
            waiting_ = Request{dataFolder, day};
        return;
    }
    state_ = State{};
    state_.day = day;
    const QString video = product_files::timelapse(dataFolder, day);
    if (dataFolder.isEmpty() || !QFileInfo(dataFolder).isDir()) {
        state_.video = video;
        return fail(QStringLiteral("no data folder"));
    }
    const QStringList pictures = timelapse::pictures(dataFolder, day);
    state_.total = int(pictures.size());
    if (pictures.isEmpty()) {
        // Nothing to show: no video, and nothing wrong.
        state_.phase = Phase::Done;
        emit changed();
        return;
    }
    const QByteArray list = timelapse::concatList(pictures);
    listFinal_ = product_files::timelapseList(dataFolder, day);
    {
        QFile earlier(listFinal_);
        if (QFileInfo(video).isFile() && earlier.open(QIODevice::ReadOnly) &&
            earlier.readAll() == list) {
            state_.phase = Phase::Done;
            state_.frames = state_.total;
            state_.video = video;
            emit changed();
            return;
        }
    }
    state_.video = video; // named in the log lines; emptied again on failure
    // One line per entry in ffmpeg's list.
    if (dataFolder.contains(QLatin1Char('\n')) || dataFolder.contains(QLatin1Char('\r')))
        return fail(QStringLiteral("line break in the data folder's name"));
    if (const QString why = product_files::prepareFolder(dataFolder); !why.isEmpty())
        return fail(why);
    const QString found = program.contains(QLatin1Char('/'))
                              ? (QFileInfo(program).isExecutable() ? program : QString())
                              : QStandardPaths::findExecutable(program);
    if (found.isEmpty())
        return fail(QStringLiteral("ffmpeg missing"));

    const QFileInfo target(video);
    listTemp_ = target.path() + QStringLiteral("/.") + QFileInfo(listFinal_).fileName() +
                QStringLiteral(".part");
    videoTemp_ = target.path() + QStringLiteral("/.") + target.fileName() + QStringLiteral(".part");
    if (const trusted_write::Outcome written = trusted_write::writeFile(listTemp_, {list});
        !written) {
        listTemp_.clear();
        return fail(written.error);
    }

    // A child too, so that it goes with this object even between its end
    // and its deferred deletion.
    process_.reset(new QProcess(this));
    process_->setProcessChannelMode(QProcess::SeparateChannels);
    process_->setStandardInputFile(QProcess::nullDevice());
    connect(process_.get(), &QProcess::readyReadStandardOutput, this, &Timelapse::readProgress);
    connect(process_.get(), &QProcess::readyReadStandardError, this, &Timelapse::readErrors);
    connect(process_.get(), &QProcess::finished, this,
            [this](int code, QProcess::ExitStatus status) {
                finish(code, status == QProcess::CrashExit);
            });
    connect(process_.get(), &QProcess::errorOccurred, this, [this](QProcess::ProcessError e) {
        if (e == QProcess::FailedToStart)
            finish(-1, false);
    });
    const QStringList args = timelapse::ffmpegArguments(listTemp_, videoTemp_);
#ifdef Q_OS_UNIX
    // Below the station in the scheduler's eyes: an idle-class task gives
    // way at once when a shot's threads wake, where a niced one still holds
    // its core for a few milliseconds of every shot.
    process_->setChildProcessModifier([] {
        ::setpriority(PRIO_PROCESS, 0, 19);
#ifdef SCHED_IDLE
        sched_param none{};
        ::sched_setscheduler(0, SCHED_IDLE, &none);
#endif
    });
#endif
    state_.phase = Phase::Running;
    emit changed();
    process_->start(found, args);
}

void Timelapse::readProgress()
{
    if (!process_)
        return;
    progress_ += process_->readAllStandardOutput();
    qsizetype cut;
    while ((cut = progress_.indexOf('\n')) >= 0) {
        const QByteArray line = progress_.left(cut).trimmed();
        progress_.remove(0, cut + 1);
        if (line.startsWith("frame=")) {
            bool ok = false;
            const int n = line.mid(6).trimmed().toInt(&ok);
            if (ok && n != state_.frames) {
                state_.frames = n;
                emit changed();
            }
        }
    }
}

void Timelapse::readErrors()
{
    if (!process_)
        return;
    errors_ += process_->readAllStandardError();
    qsizetype cut;
    while ((cut = errors_.indexOf('\n')) >= 0) {
        const QByteArray line = errors_.left(cut).trimmed();
        errors_.remove(0, cut + 1);
        if (!line.isEmpty())
            lastError_ = line;
    }
    // ffmpeg's messages are short; a runaway line is cut, not kept whole.
    if (errors_.size() > 4096)
        errors_ = errors_.right(4096);
}

void Timelapse::finish(int exitCode, bool crashed)
{
    if (!process_)
        return;
    held_ = false;
    readProgress();
    readErrors();
    if (!errors_.trimmed().isEmpty())
        lastError_ = errors_.trimmed();
    const QString startError =
        process_->error() == QProcess::FailedToStart ? process_->errorString() : QString();
    process_->disconnect(this);
    process_.release()->deleteLater();
    const QString last = QString::fromLocal8Bit(lastError_);
    if (!startError.isEmpty())
        return fail(QStringLiteral("cannot start: ") + startError);
    if (crashed || exitCode != 0)
        return fail(
            (crashed ? QStringLiteral("crashed") : QStringLiteral("exit %1").arg(exitCode)) +
            (last.isEmpty() ? QString() : QStringLiteral(": ") + last));
    if (QFileInfo(videoTemp_).size() <= 0)
        return fail(QStringLiteral("no video written"));
    std::error_code ec;
    std::filesystem::rename(QFile::encodeName(videoTemp_).toStdString(),
                            QFile::encodeName(state_.video).toStdString(), ec);
    if (ec)
        return fail(trusted_write::errorText(ec.value()));
    videoTemp_.clear();
    // The list names what the video holds only once the video is in place.
    std::filesystem::rename(QFile::encodeName(listTemp_).toStdString(),
                            QFile::encodeName(listFinal_).toStdString(), ec);
    listTemp_.clear();
    if (ec)
        log_.writeErrorLog(QStringLiteral("TimeLapse Error [") + listFinal_ + QStringLiteral("] ") +
                           trusted_write::errorText(ec.value()));
    cleanUp();
    state_.phase = Phase::Done;
    state_.frames = state_.total;
    emit changed();
    startWaiting();
}

void Timelapse::fail(const QString &why)
{
    log_.writeErrorLog(QStringLiteral("TimeLapse Error [") + state_.video + QStringLiteral("] ") +
                       why);
    cleanUp();
    state_.phase = Phase::Failed;
    state_.error = why;
    state_.video.clear();
    emit changed();
    startWaiting();
}

void Timelapse::cleanUp()
{
    if (!videoTemp_.isEmpty())
        QFile::remove(videoTemp_);
    if (!listTemp_.isEmpty())
        QFile::remove(listTemp_);
    videoTemp_.clear();
    listTemp_.clear();
    progress_.clear();
    errors_.clear();
    lastError_.clear();
}

void Timelapse::startWaiting()
{
    if (!waiting_)
        return;
    const Request r = *waiting_;
    waiting_.reset();
    make(r.dataFolder, r.day);
}
