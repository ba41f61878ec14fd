/*
 * Sets the camera's clock through URLs, and holds a separate routine that sets the shading
 * device's clock over the serial port. The free functions turn a date into names, values and
 * finally a request address. Showing the dialog queues run, which captures the time once, builds
 * the query into the text field, reads it back from there and hands the addresses to the loadUrl
 * callback. TimeAdjust shares only the captured time with that run, and sends its commands through
 * the station's one send buffer.
 */
#include "panel/clock_calibration.h"

#include "device/frame.h"
#include "device/protocol.h"
#include "device/serial_link.h"
#include "panel/busy_cursor.h"
#include "station/clock.h"
#include "station/prompter.h"
#include "station/station.h"
#include <QLabel> // the log header needs the full type

#include <QLineEdit>
#include <QPushButton>
#include <QShowEvent>
#include <QTimer>
#include <QVBoxLayout>

// The order must match systemQueryValues, because buildSystemQuery pairs the two lists by
// position.
QStringList systemQueryNames()
{
    return {QStringLiteral("i_year"), QStringLiteral("i_mon"), QStringLiteral("i_day"),
            QStringLiteral("i_hour"), QStringLiteral("i_min"), QStringLiteral("i_sec")};
}

// Plain numbers without padding: 5 March 2006, 07:08:09 gives 2006, 3, 5, 7, 8, 9.
QStringList systemQueryValues(const QDateTime &when)
{
    const QDate d = when.date();
    const QTime t = when.time();
    QStringList out;
    for (int v : {d.year(), d.month(), d.day(), t.hour(), t.minute(), t.second()})
        out << QString::number(v);
    return out;
}

// The first pair is led by "?" and later ones by "&". The loop stops at the end of the shorter
// list, and empty lists give an empty text. Nothing is percent-encoded, so names and values must
// be free of reserved characters, as the fixed names and decimal numbers here are.
QString buildSystemQuery(const QStringList &names, const QStringList &values)
{
    QString query;
    for (int i = 0; i < names.size() && i < values.size(); ++i) {
        query += i == 0 ? QLatin1Char('?') : QLatin1Char('&');
        query += names[i] + QLatin1Char('=') + values[i];
    }
    return query;
}

// The path brings its own leading slash, so baseUrl must come without one at its end.
QString clockSetUrl(const QString &baseUrl, const QString &query)
{
    return baseUrl + QStringLiteral("/cgi/conf_sys_inp.cgi") + query;
}

QString recordUrl(const QString &baseUrl)
{
    return baseUrl + QStringLiteral("/cgi/live_s_hide2.cgi") + QStringLiteral("?rec=1");
}

// Only the hour goes without a leading zero: 2006/03/05 7:08:09.
QString generalDateTime(const QDateTime &when)
{
    return when.toString(QStringLiteral("yyyy/MM/dd H:mm:ss"));
}

FrmDPRTimeAuto::FrmDPRTimeAuto(Station &station, BaseUrl baseUrl, LoadUrl loadUrl, QWidget *parent)
    : QDialog(parent), station_(station), baseUrl_(std::move(baseUrl)), loadUrl_(std::move(loadUrl))
{
    setWindowTitle(QStringLiteral("時刻校正"));
    setModal(true);

    auto *layout = new QVBoxLayout(this);
    for (int i = 0; i < 2; ++i) {
        Label2[i] = new QLabel(this);
        Label2[i]->setObjectName(QStringLiteral("Label2(%1)").arg(i));
        Label2[i]->setMinimumWidth(320);
        layout->addWidget(Label2[i]);
    }
    txtSystemQuery = new QLineEdit(this);
    txtSystemQuery->setObjectName(QStringLiteral("txtSystemQuery"));
    txtSystemQuery->setReadOnly(true);
    // Wide enough for a query with a four-digit year and two digits in each other field, plus 24
    // pixels for the frame and margins.
    txtSystemQuery->setMinimumWidth(
        txtSystemQuery->fontMetrics().horizontalAdvance(
            QStringLiteral("?i_year=2000&i_mon=12&i_day=31&i_hour=23&i_min=59&i_sec=59")) +
        24);
    layout->addWidget(txtSystemQuery);
    Command3 = new QPushButton(QStringLiteral("Close"), this);
    Command3->setObjectName(QStringLiteral("Command3"));
    Command3->setAutoDefault(false);
    layout->addWidget(Command3, 0, Qt::AlignRight);
    connect(Command3, &QPushButton::clicked, this, &QDialog::accept);
}

// The zero timer starts run after the show event has returned, since run blocks for seconds and
// may close the dialog. Spontaneous events come from the window system, for example when the
// window is restored, and must not start another calibration.
void FrmDPRTimeAuto::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    if (!event->spontaneous())
        QTimer::singleShot(0, this, &FrmDPRTimeAuto::run);
}

namespace {
void setLine(QLabel *label, const QString &text, const QColor &colour)
{
    label->setText(text);
    QPalette p = label->palette();
    p.setColor(QPalette::WindowText, colour);
    label->setPalette(p);
}
} // namespace

// Takes at least 11 seconds, the sum of its pauses of 1, 7 and 3 seconds. Either callback may be
// unset: without loadUrl no request goes out, and without baseUrl the addresses have an empty
// base.
void FrmDPRTimeAuto::run()
{
    Clock &clock = station_.clock;
    for (QLabel *l : Label2)
        setLine(l, QString(), Qt::black);
    txtSystemQuery->clear();
    BusyCursor busy;
    Command3->setEnabled(false);

    // One captured time feeds the query, the result line and later TimeAdjust, so they agree
    // however long the pauses last.
    captured_ = clock.now();
    queryValues_ = systemQueryValues(captured_);
    station_.writeErrorLog(QStringLiteral("Adjust Time : ") + generalDateTime(clock.now()));
    clock.pause(1000);

    ConstSystemQuery();
    // The base is fetched once, so the clock request and the record request go to the same camera
    // even if the setting changes meanwhile.
    const QString base = baseUrl_ ? baseUrl_() : QString();
    const QString query = txtSystemQuery->text();
    if (loadUrl_)
        loadUrl_(clockSetUrl(base, query));
    clock.pause(7000);

    setLine(Label2[0], QStringLiteral("カメラ時刻校正:") + generalDateTime(captured_),
            QColor(0, 0, 255));
    if (loadUrl_)
        loadUrl_(recordUrl(base));
    clock.pause(3000);

    // The pointer is restored here, before the dialog may close; the guard's destructor then finds
    // nothing left to do.
    busy.release();
    Command3->setEnabled(true);
    // Without a recording the dialog stays open until the user presses the button.
    if (station_.rec.recording)
        accept();
}

// Uses the values stored by run, so those must be set first. The cursor goes to the start so that
// a text wider than the field shows its beginning.
bool FrmDPRTimeAuto::ConstSystemQuery()
{
    txtSystemQuery->setText(buildSystemQuery(systemQueryNames(), queryValues_));
    txtSystemQuery->setCursorPosition(0);
    return true;
}

// Returns true only when the clock command itself ends in Done; the tracking commands before and
// after it do not change the result. Once the port is open, each path runs through to
// closeCommunication at the end.
bool FrmDPRTimeAuto::TimeAdjust()
{
    // captured_ is invalid until run has set it; in that case the present time is used and kept.
    if (!captured_.isValid())
        captured_ = station_.clock.now();
    const QByteArray digits = frame::clockDigits(captured_);
    frame::SendBuffer &buf = station_.device.sendBuffer;
    const QString &title = ProgramTitle;

    if (!initCommunication(station_)) {
        station_.prompter.message(
            this, QStringLiteral("Initialization of a communication port went wrong."), title);
        return false;
    }

    // Tracking stops while the clock jumps; its failures do not stop the sequence.
    buf[1] = 0;
    switch (writeExchange(station_, frame::cmd::SunRunning, 1)) {
    case WriteOutcome::NoByte:
        station_.writeErrorLog(QStringLiteral("SunRunning OFF:Recive[ACK]"));
        break;
    case WriteOutcome::NoAck:
        station_.writeErrorLog(QStringLiteral("SunRunning OFF:Except[ACK]"));
        break;
    case WriteOutcome::WrongCommand:
        station_.writeErrorLog(QStringLiteral("SunRunning OFF:Except[CMD]"));
        break;
    case WriteOutcome::NoReplyCmd:
    case WriteOutcome::Done:
        break;
    }

    bool result = false;
    // The payload starts at index 1 of the send buffer. The buffer is shared by all three
    // commands, so it is filled anew before each exchange; here the first digit overwrites the
    // tracking flag.
    for (int i = 0; i < frame::ClockSize; ++i)
        buf[std::size_t(i) + 1] = quint8(digits[i]);
    switch (writeExchange(station_, frame::cmd::ClockSet, frame::ClockSize)) {
    case WriteOutcome::NoByte:
        station_.prompter.message(
            this, QStringLiteral("Communication is unusual. Please check connection."), title);
        station_.writeErrorLog(QStringLiteral("CLOCK SET:Racive Error"));
        break;
    case WriteOutcome::NoAck:
        station_.writeErrorLog(QStringLiteral("CLOCK SET:Except[ACK]"));
        break;
    case WriteOutcome::WrongCommand:
        station_.prompter.message(
            this, QStringLiteral("A time setup at the appointed time went wrong."), title);
        station_.writeErrorLog(QStringLiteral("CLOCK SET:Except[ACK]"));
        break;
    case WriteOutcome::NoReplyCmd:
        break;
    case WriteOutcome::Done:
        result = true;
        break;
    }

    buf[1] = 1;
    // Sent whatever the clock command gave, so that a failed clock setting does not leave tracking
    // switched off.
    switch (writeExchange(station_, frame::cmd::SunRunning, 1)) {
    case WriteOutcome::NoAck:
        station_.writeErrorLog(QStringLiteral("SunRunning ON:Except[ACK]"));
        break;
    case WriteOutcome::WrongCommand:
        station_.writeErrorLog(QStringLiteral("SunRunning ON:Except[CMD]"));
        break;
    case WriteOutcome::NoByte:
    case WriteOutcome::NoReplyCmd:
    case WriteOutcome::Done:
        break;
    }

    closeCommunication(station_);
    return result;
}
