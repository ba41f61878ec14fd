#include "recording/station_controller.h"

#include "settings/setting_keys.h"
#include "settings/settings_store.h"
#include "station/clock.h"
#include "station/prompter.h"
#include "station/station.h"
#include "store/disk_space.h"

#include <QFileInfo>

using namespace settings_text;

namespace {
// The schedule fields and their keys, in load and save order.
struct ScheduleKey {
    // Index into ScheduleTexts; 4 has no key, so the table goes from 3 to 5.
    size_t field;
    const keys::Key &key;
};
const ScheduleKey kScheduleKeys[] = {
    {0, keys::StartHour}, {1, keys::StartMinute},    {2, keys::EndHour},
    {3, keys::EndMinute}, {5, keys::IntervalMinute}, {6, keys::IntervalSecond},
};
} // namespace

StationController::StationController(Station &station, QObject *parent)
    : QObject(parent), station_(station)
{
    station_.controller = this;
    timer1_ = station_.clock.createTimer(this);
    // Its ticks are the serial time-out: a coarse timer running late would
    // stretch a 2 to 3 s byte wait beyond 3 s.
    timer1_->setTimerType(Qt::PreciseTimer);
    connect(timer1_.get(), &ClockTimer::timeout, this, [this] { tick(); });
}

StationController::~StationController()
{
    // A controller created later for the same station may have taken the slot; its registration
    // must survive the end of this one.
    if (station_.controller == this)
        station_.controller = nullptr;
}

void StationController::loadSettings()
{
    const SettingsStore &s = station_.settings;
    ModuleValues &v = station_.values;
    const ModuleValues defaults;
    // Going through setScheduleText() announces each text that differs from the one held, so a
    // listener follows a reload.
    for (const ScheduleKey &k : kScheduleKeys)
        setScheduleText(int(k.field), s.read(k.key));

    v.Latitude = toDouble(s.read(keys::Latitude), defaults.Latitude);
    v.Longitude = toDouble(s.read(keys::Longitude), defaults.Longitude);
    v.Tz = toInt16(s.read(keys::Tz), defaults.Tz);
    emit siteChanged();

    v.Quality = toInt16(s.read(keys::Quality), defaults.Quality);
    v.LrFlg = toFlag(s.read(keys::LrFlg));
    v.DateFlg = toFlag(s.read(keys::DateFlg));
    v.Delay = toInt16(s.read(keys::Delay), defaults.Delay);
    // JpegType has a fixed qint16 base, so a number without an enumerator survives the cast: a
    // stored 55 becomes JpegType(55), and writeSetup() writes 55 again.
    v.JpegTyp = JpegType(toInt16(s.read(keys::JpegTyp), qint16(defaults.JpegTyp)));
    v.RawFlg = toFlag(s.read(keys::RawFlg));
    // The calibration box holds only on or off.
    setAdjTime(toInt16(s.read(keys::AdjTime), defaults.AdjTime) != 0);

    station_.state.setCameraAddress(s.read(keys::IP), s.read(keys::IPPort));
}

void StationController::writeSetup()
{
    SettingsStore &s = station_.settings;
    const ModuleValues &v = station_.values;
    for (const ScheduleKey &k : kScheduleKeys)
        s.write(k.key, schedule_[k.field]);
    s.write(keys::Latitude, fromDouble(v.Latitude));
    s.write(keys::Longitude, fromDouble(v.Longitude));
    s.write(keys::Tz, QString::number(v.Tz));

    s.write(keys::Quality, QString::number(v.Quality));
    s.write(keys::LrFlg, fromFlag(v.LrFlg));
    s.write(keys::DateFlg, fromFlag(v.DateFlg));
    s.write(keys::Delay, QString::number(v.Delay));
    s.write(keys::JpegTyp, QString::number(qint16(v.JpegTyp)));
    s.write(keys::RawFlg, fromFlag(v.RawFlg));
    s.write(keys::AdjTime, QString::number(v.AdjTime));
    // Left alone, an address nobody gave stays out of the file: stored, it
    // would count as given at the next start.
    if (!station_.unattended || s.contains(keys::IP)) {
        // QSettings reports a written key as present at once, so mayRecord(), called later in the
        // same start(), would already take an address written here as one that was set.
        s.write(keys::IP, station_.state.cameraIp());
        s.write(keys::IPPort, station_.state.cameraPort());
    }
    s.sync();
}

// Fields outside 0..6 and the unused 4 are ignored. An unchanged text sends no signal, which ends
// the echo when a slot sets the same text again; for that the text is stored before the signal
// goes out.
void StationController::setScheduleText(int field, const QString &text)
{
    if (field < 0 || field >= int(schedule_.size()) || field == 4)
        return;
    if (schedule_[size_t(field)] == text)
        return;
    schedule_[size_t(field)] = text;
    emit scheduleTextChanged(field, text);
}

// A rejected result can still carry times: with start 17:00, end 9:00 and a 30 minute interval the
// order of start and end fails, yet all three values reach the state.
ScheduleCheckResult StationController::takeSchedule()
{
    ScheduleCheckResult result = checkSchedule(schedule_);
    if (result.times)
        station_.state.setSchedule(result.times->startTime, result.times->endTime,
                                   result.times->interval);
    return result;
}

void StationController::setLatitude(double degrees)
{
    station_.values.Latitude = degrees;
}

void StationController::setLongitude(double degrees)
{
    station_.values.Longitude = degrees;
}

void StationController::setTimeZone(qint16 minutes)
{
    station_.values.Tz = minutes;
}

void StationController::setAdjTime(bool on)
{
    station_.values.AdjTime = on ? 1 : 0;
    emit adjTimeChanged(on);
}

// Refuses only when the station is unattended and the settings hold no IP key of their own; the
// default text that read() supplies does not count. Passing clears the reason left by an earlier
// refusal.
bool StationController::mayRecord()
{
    // With a person at the station the address on the panel is the one
    // they see and can change; nobody checks it on a station left alone.
    if (!station_.unattended || station_.settings.contains(keys::IP)) {
        station_.state.setNotRecordingReason(QString());
        return true;
    }
    const QString reason =
        QStringLiteral("Camera address not set: set %1 (and %2) in [%3] of %4, or start "
                       "with --camera ADDRESS; not recording")
            .arg(keys::IP.name, keys::IPPort.name, keys::IP.section, station_.settings.fileName());
    // Each new attempt to start may be refused again; the flag keeps this to one log line per
    // controller, while the state gets the reason every time.
    if (!toldWhatToSet_)
        station_.writeErrorLog(reason);
    toldWhatToSet_ = true;
    station_.state.setNotRecordingReason(reason);
    return false;
}

bool StationController::start()
{
    StationState &state = station_.state;
    // Low space is logged and shown but does not keep the station from arming.
    showDiskSpace();
    state.setStartEnabled(false);
    state.setScheduleLocked(true);
    state.setMenu(MenuState::Shooting);
    station_.writeErrorLog(QStringLiteral("Start Recording"));
    state.setStatus(QStringLiteral("Start Recording..."));
    // Stored as typed, so a rejected schedule comes back as it was left.
    writeSetup();

    const ScheduleCheckResult result = takeSchedule();

    // mayRecord() is asked only for an accepted schedule, so a rejected one leaves the earlier
    // not-recording reason as it was.
    if (result.accepted() && mayRecord()) {
        state.setRecording(true);
        state.setShotTaken(false);
        state.setStartEnabled(false);
        state.setStopEnabled(true);
        state.setMenu(MenuState::Standby);
        state.showFrameCount();
        state.setStatus(QStringLiteral("Recording Standby"));
        return true;
    }

    // A refusal by mayRecord() also arrives here, with an accepted schedule; its reason is already
    // in the state, so there is no beep or message box.
    if (!result.accepted()) {
        station_.writeErrorLog(result.message);
        station_.prompter.beep();
        station_.prompter.message(dialogParent_, result.message, ProgramTitle);
    }
    state.setRecording(false);
    state.setStartEnabled(true);
    state.setStopEnabled(false);
    state.setScheduleLocked(false);
    state.setMenu(MenuState::Idle);
    state.setStatus(QStringLiteral("Ready"));
    return false;
}

void StationController::stop()
{
    StationState &state = station_.state;
    state.setRecording(false);
    state.setStartEnabled(true);
    state.setStopEnabled(false);
    state.setScheduleLocked(false);
    state.setMenu(MenuState::Idle);
    station_.writeErrorLog(QStringLiteral("Stop Recording"));
    state.resetFrameCount();
    state.setStatus(QStringLiteral("Ready"));
}

void StationController::initOperation()
{
    loadSettings();
    station_.state.setStartEnabled(true);
    station_.state.setStopEnabled(false);
    const QString path = startDataFolder();
    if (!path.isEmpty() && QFileInfo(path).isDir()) {
        // Made absolute, so a later change of the working directory does not move the folder.
        station_.state.setDataFolder(QFileInfo(path).absoluteFilePath());
        showDiskSpace();
        return;
    }
    dataFolderMissing(path);
    station_.state.setDataFolder(path);
}

QString StationController::startDataFolder() const
{
    return station_.dataFolderForRun.isEmpty() ? station_.settings.read(keys::PathDataFile)
                                               : station_.dataFolderForRun;
}

bool StationController::dataFolderMissing(const QString &path)
{
    station_.writeErrorLog(QStringLiteral("DataSavePath ERROR"));
    station_.prompter.message(dialogParent_,
                              QStringLiteral("Data Save Path <") + path +
                                  QStringLiteral("> does not exist. Please set-up."),
                              ProgramTitle);
    return station_.unattended;
}

void StationController::initStatus()
{
    armClock(station_.clock.now());
    StationState &state = station_.state;
    state.clearFrameCount();
    state.setStatus(QStringLiteral("Ready"));
    state.resetFrameCount();
}

void StationController::showDiskSpace()
{
    // An undeterminable volume counts as full.
    const std::optional<qint64> bytes = disk_space::freeBytes(station_);
    // The state gets a missing figure as missing; only the comparison below takes it as 0 MB.
    station_.state.setFreeBytes(bytes);
    const std::optional<qint64> megabytes =
        bytes ? std::optional<qint64>(disk_space::roundedMegabytes(*bytes)) : std::nullopt;
    if (megabytes.value_or(0) < disk_space::LowSpaceMegabytes) {
        // The window is seen only at a screen; the log reaches a headless station's journal.
        station_.writeErrorLog(disk_space::lowSpaceLogLine(megabytes));
        station_.state.warnLowSpace();
    }
}

void StationController::armClock(const QDateTime &now)
{
    // On the second, not a second after the start: the shown time changes
    // as the second does, and everyone waiting for a new second (the loop)
    // wakes with this one timer.
    timer1_->start(1000 - now.time().msec());
}

bool StationController::clockRunning() const
{
    return timer1_->isActive();
}

void StationController::tick()
{
    const QDateTime now = station_.clock.now();
    armClock(now);
    station_.state.tickSecondsCounter();
    emit ticked(now);
}
