/*
 * Reads the shading device's serial number, site and origin angle into a form and writes the
 * edited values back. Showing the dialog queues activate, which opens the port once, makes three
 * independent reads and fills the fields from the station's values, so a failed read shows what
 * the station already had. On OK the three write methods run in turn within one port session, each
 * filling the shared send buffer from index 1 before its exchange. The same range checks apply to
 * received and typed numbers. The time zone changes sign between the device, whose sign the form
 * shows, and the station.
 */
#include "panel/device_settings_dialog.h"

#include "device/frame.h"
#include "device/protocol.h"
#include "device/serial_link.h"
#include "panel/busy_cursor.h"
#include "station/prompter.h"
#include "station/station.h"
#include <QLabel> // the log header needs the full type

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QRegularExpression>
#include <QShowEvent>
#include <QTimer>
#include <QVBoxLayout>

#include <cmath>

namespace {

const QString SerialLabel = QStringLiteral("OptionSetup Serial");
const QString SiteLabel = QStringLiteral("OptionSetup Timezone");
const QString OriginLabel = QStringLiteral("OptionSetup origin");

// Rounded on the decimal value as typed: 139.315 shows as 139.32, although
// its nearest double lies just below.
QString twoDecimals(double v)
{
    // 139.315 times 100 is rounded to 13932 as a whole number before the division, so the
    // formatting no longer meets a half.
    return QString::number(std::round(v * 100) / 100, 'f', 2);
}

// The device's time zone and the site's are each other's negation.
qint16 flipTimeZone(int minutes)
{
    // The device's -540 becomes 540 for the site. The clamp matters for -32768, whose negation
    // 32768 does not fit in a qint16 and is held at 32767.
    return qint16(std::clamp(-minutes, -32767, 32767));
}

// Bounds of the fields, for typed values and for those the device sends.
constexpr double MaxTimeZone = 720;
constexpr double MaxLongitude = 180;
constexpr double MaxLatitude = 90;

// The bound itself is allowed, on both sides. NaN and infinity are refused first, as eight
// arbitrary bytes from the device can decode to either.
bool withinBound(double v, double bound)
{
    return std::isfinite(v) && std::fabs(v) <= bound;
}

// A full turn is excluded: 0 and 359.99 pass, 360 and negative angles do not.
bool isOriginAngle(double v)
{
    return std::isfinite(v) && v >= 0 && v < 360;
}

// NoReplyCmd and Done add no line here. The switch names each outcome without a default, so a
// compiler can warn when a new one is added.
void logWriteOutcome(Station &station, const QString &label, WriteOutcome outcome)
{
    switch (outcome) {
    case WriteOutcome::NoByte:
        station.writeErrorLog(label + QStringLiteral(":Receive ERROR"));
        break;
    case WriteOutcome::NoAck:
        station.writeErrorLog(label + QStringLiteral(":Except[ACK]"));
        break;
    case WriteOutcome::WrongCommand:
        station.writeErrorLog(label + QStringLiteral(":Except[CMD]"));
        break;
    case WriteOutcome::NoReplyCmd:
    case WriteOutcome::Done:
        break;
    }
}

// The fixed sketch beside the fields: the tracker seen from above, its
// origin mark and the direction of south.
class TrackerSketch : public QWidget {
public:
    using QWidget::QWidget;
    // At this size the centre is (75, 90) and the radius 150 / 2 - 28 = 47, which leaves room for
    // the captions around the circle.
    QSize sizeHint() const override { return {150, 170}; }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const QPointF c(width() / 2.0, height() / 2.0 + 5);
        const double r = std::min(width(), height()) / 2.0 - 28;
        p.setPen(QPen(Qt::black, 1.5));
        p.setBrush(QColor(230, 230, 230));
        p.drawEllipse(c, r, r);
        p.setBrush(Qt::NoBrush);
        // Origin mark, turned from south by the offset angle.
        p.setPen(QPen(Qt::red, 2));
        // The angle 0.6 is in radians, about 34 degrees, measured from straight down towards the
        // right. It is a fixed illustration and does not follow the value in the form.
        const QPointF origin(c.x() + r * std::sin(0.6), c.y() + r * std::cos(0.6));
        p.drawLine(c, origin);
        // South, straight down.
        p.setPen(QPen(Qt::blue, 2));
        const QPointF south(c.x(), c.y() + r + 12);
        p.drawLine(c, south);
        p.drawLine(south, south + QPointF(-5, -8));
        p.drawLine(south, south + QPointF(5, -8));
        p.setPen(QPen(Qt::darkGray, 1, Qt::DashLine));
        // Qt counts arc angles in sixteenths of a degree, anticlockwise from three o'clock. The
        // arc starts at -90 degrees, straight down, and spans 550 units, about 34 degrees, so it
        // ends on the origin line; a change of 0.6 must be made in both places.
        p.drawArc(QRectF(c.x() - r / 2, c.y() - r / 2, r, r), -90 * 16, int(0.6 * 180 / M_PI * 16));
        p.setPen(Qt::black);
        p.drawText(QRectF(0, 2, width(), 16), Qt::AlignHCenter, QStringLiteral("Tracker"));
        p.drawText(QRectF(origin.x() - 4, origin.y() - 2, 60, 16), Qt::AlignLeft,
                   QStringLiteral("origin"));
        p.drawText(QRectF(0, height() - 16, width(), 16), Qt::AlignHCenter,
                   QStringLiteral("South"));
    }
};

} // namespace

// Accepts an optional sign and plain decimals such as "12", "12.", ".5" or "-3.5", with blanks
// around them. Empty text, exponents and a decimal comma are refused. On false the caller's value
// is left untouched.
bool parseFieldNumber(const QString &text, double &value)
{
    static const QRegularExpression decimal(QStringLiteral("^[+-]?(\\d+\\.?\\d*|\\.\\d+)$"));
    const QString t = text.trimmed();
    if (!decimal.match(t).hasMatch())
        return false;
    bool ok = false;
    const double v = t.toDouble(&ok);
    // A very long row of digits passes the pattern but overflows a double, and is refused here.
    if (!ok || !std::isfinite(v))
        return false;
    value = v;
    return true;
}

frmOption::frmOption(Station &station, QWidget *parent) : QDialog(parent), station_(station)
{
    setWindowTitle(QStringLiteral("遮蔽装置設定"));
    setModal(true);

    auto field = [this](const char *name) {
        auto *e = new QLineEdit(this);
        e->setObjectName(QString::fromLatin1(name));
        return e;
    };
    txt_sn = field("txt_sn");
    txt_org = field("txt_org");
    txt_lat = field("txt_lat");
    txt_lon = field("txt_lon");
    txt_tz = field("txt_tz");

    // Labels are numbered in the order they are created: "Serial Number" is Label1 and the "North"
    // hint Label4. A label inserted in between renumbers those after it.
    int labelIndex = 0;
    auto label = [this, &labelIndex](const QString &text) {
        auto *l = new QLabel(text, this);
        l->setObjectName(QStringLiteral("Label%1").arg(++labelIndex));
        return l;
    };

    auto *grid = new QGridLayout;
    int row = 0;
    grid->addWidget(label(QStringLiteral(" Serial Number")), row, 0);
    // The row counter moves on with the last cell of each row, so the latitude and longitude rows,
    // which have a hint in column 2, advance it there.
    grid->addWidget(txt_sn, row++, 1);
    grid->addWidget(label(QStringLiteral(" Offset Angle         (Integer)")), row, 0);
    grid->addWidget(txt_org, row++, 1);
    grid->addWidget(label(QStringLiteral(" Latitude")), row, 0);
    grid->addWidget(txt_lat, row, 1);
    grid->addWidget(label(QStringLiteral("North : + , South : -")), row++, 2);
    grid->addWidget(label(QStringLiteral(" Longitude ")), row, 0);
    grid->addWidget(txt_lon, row, 1);
    grid->addWidget(label(QStringLiteral("East : + , West : -")), row++, 2);
    grid->addWidget(label(QStringLiteral("Time Zone (Tokyo/JAPN = -540[min] )")), row, 0);
    grid->addWidget(txt_tz, row++, 1);

    auto *top = new QHBoxLayout;
    top->addLayout(grid, 1);
    auto *sketch = new TrackerSketch(this);
    sketch->setObjectName(QStringLiteral("Picture1"));
    top->addWidget(sketch);

    Command1 = new QPushButton(QStringLiteral("O K"), this);
    Command1->setObjectName(QStringLiteral("Command1"));
    Command2 = new QPushButton(QStringLiteral("Cancel"), this);
    Command2->setObjectName(QStringLiteral("Command2"));
    // Without this, Enter in a field would press a button, and O K writes to the device.
    for (QPushButton *b : {Command1, Command2})
        b->setAutoDefault(false);
    connect(Command1, &QPushButton::clicked, this, &frmOption::okClicked);
    connect(Command2, &QPushButton::clicked, this, &QDialog::reject);
    auto *buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(Command1);
    buttons->addWidget(Command2);

    auto *layout = new QVBoxLayout(this);
    layout->addLayout(top);
    layout->addLayout(buttons);
}

void frmOption::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    // Read once the dialog is on the screen, so the user sees it wait.
    if (!event->spontaneous())
        QTimer::singleShot(0, this, &frmOption::activate);
}

// If the port does not open, the reads are skipped and the form shows the station's present
// values, with an empty serial number. A failure of one read does not keep the others from being
// tried.
void frmOption::activate()
{
    BusyCursor busy;
    ModuleValues &v = station_.values;
    const bool opened = initCommunication(station_);
    QByteArray data;

    txt_sn->clear();
    if (opened &&
        readExchange(station_, frame::cmd::ReadSerial, SerialLabel, frame::SerialSize, data))
        txt_sn->setText(frame::serialText(data));

    // The reply holds the time zone in bytes 0 and 1, longitude from byte 2 and latitude from byte
    // 10. writeSite uses the same layout, shifted by one because its payload starts at index 1.
    if (opened && readExchange(station_, frame::cmd::ReadSite, SiteLabel, frame::SiteSize, data)) {
        // A value out of range would become the site's: that field keeps its own.
        const qint16 deviceTz = frame::bytesToInt16(quint8(data[0]), quint8(data[1]));
        const double lon = frame::bytesToDouble(data, 2);
        const double lat = frame::bytesToDouble(data, 10);
        // Checked before the sign is changed. Each field is judged by itself, so a bad latitude
        // does not discard a good longitude.
        const bool tzOk = withinBound(deviceTz, MaxTimeZone);
        const bool lonOk = withinBound(lon, MaxLongitude);
        const bool latOk = withinBound(lat, MaxLatitude);
        if (tzOk)
            v.Tz = flipTimeZone(deviceTz);
        if (lonOk)
            v.Longitude = lon;
        if (latOk)
            v.Latitude = lat;
        if (!tzOk || !lonOk || !latOk)
            station_.writeErrorLog(SiteLabel + QStringLiteral(":Receive ERROR"));
    }
    // The form shows the device's sign: a station value of 540 appears as -540, as the label's
    // Tokyo example has it. The int conversion comes before the negation.
    txt_tz->setText(QString::number(-int(v.Tz)));
    txt_lon->setText(twoDecimals(v.Longitude));
    txt_lat->setText(twoDecimals(v.Latitude));

    if (opened &&
        readExchange(station_, frame::cmd::ReadOrigin, OriginLabel, frame::OriginSize, data)) {
        const double angle = frame::bytesToDouble(data, 0);
        // A refused angle leaves the earlier one in place, and that is what the field then shows.
        if (isOriginAngle(angle))
            station_.device.originAngle = angle;
        else
            station_.writeErrorLog(OriginLabel + QStringLiteral(":Receive ERROR"));
    }
    txt_org->setText(twoDecimals(station_.device.originAngle));

    if (opened)
        closeCommunication(station_);
}

void frmOption::okClicked()
{
    {
        // The inner block ends the hourglass before the dialog closes. The port is opened once for
        // all three writes, and accept runs whatever their outcomes.
        BusyCursor busy;
        if (initCommunication(station_)) {
            writeSerial();
            writeSite();
            writeOrigin();
            closeCommunication(station_);
        }
    }
    accept();
}

void frmOption::writeSerial()
{
    const QString text = txt_sn->text();
    // An empty field, as activate leaves it after a failed read, sends nothing, so the device
    // keeps its number.
    if (text.isEmpty())
        return;
    const QByteArray bytes = frame::serialBytes(text);
    frame::SendBuffer &buf = station_.device.sendBuffer;
    // Copies exactly SerialSize bytes whatever the length of the typed text, so serialBytes must
    // deliver at least that many.
    for (int i = 0; i < frame::SerialSize; ++i)
        buf[std::size_t(i) + 1] = quint8(bytes[i]);
    logWriteOutcome(station_, SerialLabel,
                    writeExchange(station_, frame::cmd::WriteSerial, frame::SerialSize));
}

// The three fields are checked in turn, and the first bad one shows its message and ends the
// method before anything is sent. The exchange carries the whole site at once, so it needs all
// three values in the buffer.
void frmOption::writeSite()
{
    ModuleValues &v = station_.values;
    frame::SendBuffer &buf = station_.device.sendBuffer;
    double tz = 0, lon = 0, lat = 0;

    if (!parseFieldNumber(txt_tz->text(), tz) || !withinBound(tz, MaxTimeZone)) {
        inputError(QStringLiteral("Input Error TimeZone Data."));
        return;
    }
    // Halves go to the even neighbour.
    const qint16 deviceTz = qint16(std::nearbyint(tz));
    // After the range check the rounded value lies within -720 to 720, so neither the conversion
    // nor the change of sign can overflow. A typed -540.5 is sent as -540 and kept as 540.
    v.Tz = flipTimeZone(deviceTz);
    // The high byte goes first, the order in which activate takes the two apart from the reply.
    buf[1] = frame::highByte(deviceTz);
    buf[2] = frame::lowByte(deviceTz);

    if (!parseFieldNumber(txt_lon->text(), lon) || !withinBound(lon, MaxLongitude)) {
        inputError(QStringLiteral("Input Error Longitude Data."));
        return;
    }
    v.Longitude = lon;
    // The longitude fills indexes 3 to 10 and the latitude starts at 11, directly behind it.
    frame::doubleToBytes(lon, buf.data(), 3);

    if (!parseFieldNumber(txt_lat->text(), lat) || !withinBound(lat, MaxLatitude)) {
        inputError(QStringLiteral("Input Error Latitude Data."));
        return;
    }
    v.Latitude = lat;
    frame::doubleToBytes(lat, buf.data(), 11);

    const WriteOutcome outcome = writeExchange(station_, frame::cmd::WriteSite, frame::SiteSize);
    logWriteOutcome(station_, SiteLabel, outcome);
    // The callback runs only once the device has confirmed the new site, and only if one is set.
    if (outcome == WriteOutcome::Done && station_.siteChanged)
        station_.siteChanged();
}

void frmOption::writeOrigin()
{
    double angle = 0;
    // Text that is not a number, or an angle outside 0 up to but not including 360, is passed over
    // without a message, and both the stored angle and the device stay as they were.
    if (!parseFieldNumber(txt_org->text(), angle) || !isOriginAngle(angle))
        return;
    station_.device.originAngle = angle;
    frame::doubleToBytes(angle, station_.device.sendBuffer.data(), 1);
    logWriteOutcome(station_, OriginLabel,
                    writeExchange(station_, frame::cmd::WriteOrigin, frame::OriginSize));
}

// Must be called while okClicked's BusyCursor is active. Override cursors form a stack: one is
// taken off for the message and one put back, so the guard's later release still finds its own
// entry.
void frmOption::inputError(const QString &text)
{
    // The box is answered with the normal pointer; the hourglass comes back.
    QApplication::restoreOverrideCursor();
    station_.prompter.message(this, text, ProgramTitle);
    QApplication::setOverrideCursor(QCursor(Qt::WaitCursor));
}
