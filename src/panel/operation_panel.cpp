#include "panel/operation_panel.h"

#include "app/station.h"
#include "panel/folder_list.h"
#include "settings/setting_keys.h"
#include "settings/settings_store.h"
#include "shell/clock.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPushButton>
#include <QVBoxLayout>
#include <cmath>
#include <limits>

using namespace settings_text;

namespace {
// The schedule fields and their keys, in load and save order.
struct ScheduleKey {
    size_t field;
    const keys::Key &key;
};
const ScheduleKey kScheduleKeys[] = {
    {0, keys::StartHour}, {1, keys::StartMinute},    {2, keys::EndHour},
    {3, keys::EndMinute}, {5, keys::IntervalMinute}, {6, keys::IntervalSecond},
};

template <typename W> W *named(W *w, const QString &name)
{
    w->setObjectName(name);
    return w;
}
} // namespace

frmOperation::frmOperation(Station &station, QWidget *parent)
    : QWidget(parent), station_(station)
{
    setObjectName(QStringLiteral("frmOperation"));
    setWindowTitle(QStringLiteral("設定"));
    buildControls();
    Timer1 = station_.clock.createTimer(this);
    connect(Timer1.get(), &ClockTimer::timeout, this, [this] { Timer1_Timer(); });
    station_.log.setStatusLine(Label7);
}

frmOperation::~frmOperation() = default;

void frmOperation::buildControls()
{
    auto *top = new QHBoxLayout(this);

    // Time settings and status on the left.
    auto *left = new QVBoxLayout;
    Frame1[1] = named(new QGroupBox(QStringLiteral("時刻設定")), QStringLiteral("Frame1(1)"));
    auto *sched = new QGridLayout(Frame1[1]);
    for (int i : {0, 1, 2, 3, 5, 6}) {
        Text1[static_cast<size_t>(i)] =
            named(new QLineEdit(QStringLiteral("0")), QStringLiteral("Text1(%1)").arg(i));
        Text1[static_cast<size_t>(i)]->setMaximumWidth(40);
    }
    Text1[5]->setText(QStringLiteral("5"));
    sched->addWidget(new QLabel(QStringLiteral("開始 時刻")), 0, 0, 1, 3);
    sched->addWidget(new QLabel(QStringLiteral("終了 時刻")), 0, 3, 1, 3);
    sched->addWidget(new QLabel(QStringLiteral("取込周期（分）")), 0, 6, 1, 2);
    sched->addWidget(Text1[0], 1, 0);
    sched->addWidget(new QLabel(QStringLiteral(":")), 1, 1);
    sched->addWidget(Text1[1], 1, 2);
    sched->addWidget(Text1[2], 1, 3);
    sched->addWidget(new QLabel(QStringLiteral(":")), 1, 4);
    sched->addWidget(Text1[3], 1, 5);
    sched->addWidget(Text1[5], 1, 6);
    Text1[6]->hide();
    chk_time = named(new QCheckBox(QStringLiteral("時刻自動校正（開始時刻前に校正実行）")),
                     QStringLiteral("chk_time"));
    chk_time->hide();
    chk_time->setEnabled(false);
    connect(chk_time, &QCheckBox::stateChanged, this, [this] { chk_time_Click(); });
    left->addWidget(Frame1[1]);

    Frame1[0] = named(new QGroupBox(QStringLiteral("ステータス")), QStringLiteral("Frame1(0)"));
    auto *status = new QGridLayout(Frame1[0]);
    Label12 = named(new QLabel(QStringLiteral("2005/01/01")), QStringLiteral("Label12"));
    Label13 = named(new QLabel(QStringLiteral("00:00:00")), QStringLiteral("Label13"));
    Label11 = named(new QLabel(QStringLiteral("Sheet")), QStringLiteral("Label11"));
    status->addWidget(new QLabel(QStringLiteral("現在時刻")), 0, 0);
    status->addWidget(Label12, 0, 1);
    status->addWidget(Label13, 0, 2);
    status->addWidget(new QLabel(QStringLiteral("取込フレーム数")), 0, 3);
    status->addWidget(Label11, 0, 4);
    txt_long = named(new QLineEdit(QStringLiteral("139")), QStringLiteral("txt_long"));
    txt_lat = named(new QLineEdit(QStringLiteral("35")), QStringLiteral("txt_lat"));
    txt_tz = named(new QLineEdit(QStringLiteral("9")), QStringLiteral("txt_tz"));
    status->addWidget(new QLabel(QStringLiteral("Longitude")), 1, 0);
    status->addWidget(txt_long, 1, 1);
    status->addWidget(new QLabel(QStringLiteral("Latitude")), 1, 2);
    status->addWidget(txt_lat, 1, 3);
    status->addWidget(new QLabel(QStringLiteral("TimeZone")), 1, 4);
    status->addWidget(txt_tz, 1, 5);
    Label7 = named(new QLabel, QStringLiteral("Label7"));
    status->addWidget(Label7, 2, 0, 1, 6);
    left->addWidget(Frame1[0]);
    connect(txt_lat, &QLineEdit::textChanged, this, [this] { txt_lat_Change(); });
    connect(txt_long, &QLineEdit::textChanged, this, [this] { txt_long_Change(); });
    connect(txt_tz, &QLineEdit::textChanged, this, [this] { txt_tz_Change(); });
    top->addLayout(left, 3);

    // Data folder.
    Frame3[0] = named(new QGroupBox(QStringLiteral("データ保存先")), QStringLiteral("Frame3(0)"));
    auto *folder = new QVBoxLayout(Frame3[0]);
    Dir1[0] = named(new FolderList, QStringLiteral("Dir1(0)"));
    Command3[0] = named(new QPushButton(QStringLiteral("Browse...")), QStringLiteral("Command3(0)"));
    Label9[0] = named(new QLabel, QStringLiteral("Label9(0)"));
    folder->addWidget(Dir1[0]);
    folder->addWidget(Command3[0]);
    folder->addWidget(Label9[0]);
    top->addWidget(Frame3[0], 2);

    // Camera settings with Start and Stop under it.
    auto *right = new QVBoxLayout;
    Frame3[1] = named(new QGroupBox(QStringLiteral("カメラ設定")), QStringLiteral("Frame3(1)"));
    auto *camera = new QGridLayout(Frame3[1]);
    txtIp = named(new QLineEdit(QStringLiteral("192.168.0.33")), QStringLiteral("txtIp"));
    txtPort = named(new QLineEdit(QStringLiteral("80")), QStringLiteral("txtPort"));
    camera->addWidget(new QLabel(QStringLiteral("ＩＰアドレス")), 0, 0);
    camera->addWidget(txtIp, 0, 1);
    camera->addWidget(new QLabel(QStringLiteral("ポート番号")), 1, 0);
    camera->addWidget(txtPort, 1, 1);
    right->addWidget(Frame3[1]);
    auto *buttons = new QHBoxLayout;
    Command1 = named(new QPushButton(QStringLiteral("Start")), QStringLiteral("Command1"));
    Command2 = named(new QPushButton(QStringLiteral("Stop")), QStringLiteral("Command2"));
    buttons->addWidget(Command1);
    buttons->addWidget(Command2);
    right->addLayout(buttons);
    top->addLayout(right, 2);

    connect(Command1, &QPushButton::clicked, this, [this] { Command1_Click(); });
    connect(Command2, &QPushButton::clicked, this, [this] { Command2_Click(); });
    connect(Dir1[0], &FolderList::pathChanged, this, [this](const QString &p) {
        station_.settings.write(keys::PathDataFile, p);
    });
}

QString frmOperation::dataFolder() const { return Dir1[0]->path(); }

void frmOperation::initOperation()
{
    // TODO: the up-down controls are set up here, before loading, and brought
    // into line with the fields after it.
    loadSettings();
    // TODO: free-space display (showDiskSpace).
    Command1->setEnabled(true);
    Command2->setEnabled(false);
    // TODO: a missing stored data folder is reported and the picker opened.
    Dir1[0]->setPath(station_.settings.read(keys::PathDataFile));
}

void frmOperation::loadSettings()
{
    const SettingsStore &s = station_.settings;
    ModuleValues &v = station_.values;
    const ModuleValues defaults;
    for (const ScheduleKey &k : kScheduleKeys)
        Text1[k.field]->setText(s.read(k.key));

    v.Latitude = toDouble(s.read(keys::Latitude), defaults.Latitude);
    v.Longitude = toDouble(s.read(keys::Longitude), defaults.Longitude);
    v.Tz = toInt16(s.read(keys::Tz), defaults.Tz);
    txt_lat->setText(fromDouble(v.Latitude));
    txt_long->setText(fromDouble(v.Longitude));
    txt_tz->setText(fromDouble(v.Tz / 60.0));

    v.Quality = toInt16(s.read(keys::Quality), defaults.Quality);
    v.LrFlg = toFlag(s.read(keys::LrFlg));
    v.DateFlg = toFlag(s.read(keys::DateFlg));
    v.Delay = toInt16(s.read(keys::Delay), defaults.Delay);
    v.JpegTyp = toInt16(s.read(keys::JpegTyp), defaults.JpegTyp);
    v.RawFlg = toFlag(s.read(keys::RawFlg));
    v.AdjTime = toInt16(s.read(keys::AdjTime), defaults.AdjTime);

    // The box's change handling brings AdjTime to 1 or 0; run it even when
    // the box already shows the right state.
    chk_time->setChecked(v.AdjTime != 0);
    chk_time_Click();

    txtIp->setText(s.read(keys::IP));
    txtPort->setText(s.read(keys::IPPort));
}

void frmOperation::writeSetup()
{
    SettingsStore &s = station_.settings;
    const ModuleValues &v = station_.values;
    for (const ScheduleKey &k : kScheduleKeys)
        s.write(k.key, Text1[k.field]->text());
    s.write(keys::Latitude, fromDouble(v.Latitude));
    s.write(keys::Longitude, fromDouble(v.Longitude));
    s.write(keys::Tz, QString::number(v.Tz));

    s.write(keys::Quality, QString::number(v.Quality));
    s.write(keys::LrFlg, fromFlag(v.LrFlg));
    s.write(keys::DateFlg, fromFlag(v.DateFlg));
    s.write(keys::Delay, QString::number(v.Delay));
    s.write(keys::JpegTyp, QString::number(v.JpegTyp));
    s.write(keys::RawFlg, fromFlag(v.RawFlg));
    s.write(keys::AdjTime, QString::number(v.AdjTime));
    s.write(keys::IP, txtIp->text());
    s.write(keys::IPPort, txtPort->text());
    s.sync();
}

void frmOperation::initStatus()
{
    Timer1->start(1000);
    Label11->clear();
    Label12->clear();
    Label13->clear();
    Label7->setText(QStringLiteral("Ready"));
    Label12->setText(station_.clock.now().date().toString(QStringLiteral("yyyy/MM/dd")));
    station_.rec.capturedFrames = 0;
}

void frmOperation::Timer1_Timer()
{
    const QDateTime now = station_.clock.now();
    Label12->setText(now.date().toString(QStringLiteral("yyyy/MM/dd")));
    Label13->setText(now.time().toString(QStringLiteral("HH:mm:ss")));
    if (station_.rec.secondsCounter < std::numeric_limits<qint16>::max())
        ++station_.rec.secondsCounter;
}

void frmOperation::NumberOfRec()
{
    Label11->setText(QStringLiteral(" %1 sheet").arg(station_.rec.capturedFrames));
}

void frmOperation::Command1_Click()
{
    // TODO: Start checks the schedule and arms recording.
}

void frmOperation::Command2_Click()
{
    // TODO: Stop disarms recording.
}

void frmOperation::txt_lat_Change()
{
    bool ok = false;
    const double v = QLocale::c().toDouble(txt_lat->text().trimmed(), &ok);
    if (ok)
        station_.values.Latitude = v;
}

void frmOperation::txt_long_Change()
{
    bool ok = false;
    const double v = QLocale::c().toDouble(txt_long->text().trimmed(), &ok);
    if (ok)
        station_.values.Longitude = v;
}

void frmOperation::txt_tz_Change()
{
    // Whole hours (halves to even) times 60; an unusable text keeps the value.
    bool ok = false;
    const double hours = QLocale::c().toDouble(txt_tz->text().trimmed(), &ok);
    if (!ok || !std::isfinite(hours))
        return;
    const double minutes = std::nearbyint(hours) * 60;
    if (minutes < std::numeric_limits<qint16>::min() || minutes > std::numeric_limits<qint16>::max())
        return;
    station_.values.Tz = static_cast<qint16>(minutes);
}

void frmOperation::chk_time_Click() { station_.values.AdjTime = chk_time->isChecked() ? 1 : 0; }

void frmOperation::closeEvent(QCloseEvent *event)
{
    // Form_Unload: the panel saves whatever it holds.
    writeSetup();
    event->accept();
}
