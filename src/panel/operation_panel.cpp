/*
 * Builds the operation window and ties its fields to the station's state and controller, which do
 * the recording work. Edits go out through the change handlers to the controller or state; status,
 * button states, free space, site and clock come back as signals that followState() connects, so
 * the controls must exist before it runs. After construction, initOperation() sets the arrow
 * ranges, loads the stored settings and settles the data folder, in that order. Camera tests and
 * picture downloads build their address from the fields at the moment of the call. Closing the
 * window writes the settings.
 */
#include "panel/operation_panel.h"

#include "camera/camera_http.h"
#include "camera/page_loader.h"
#include "camera/recorder_download.h"
#include "device/serial_link.h"
#include "panel/control_names.h"
#include "panel/field_values.h"
#include "panel/folder_list.h"
#include "panel/up_down.h"
#include "panel/warning_window.h"
#include "recording/station_controller.h"
#include "settings/setting_keys.h"
#include "settings/settings_store.h"
#include "station/clock.h"
#include "station/prompter.h"
#include "station/station.h"
#include "store/disk_space.h"
#include "store/image_store.h"
#include "store/picture_display.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QSignalBlocker>
#include <QStandardPaths>
#include <QStaticText>
#include <QVBoxLayout>
#include <limits>
#include <map>

using namespace panel_controls;
using namespace settings_text;

namespace {
// The fields Start locks and checks; 6 is hidden and only ever loaded.
constexpr int kVisibleFields[] = {0, 1, 2, 3, 5};
// The numbers are control indexes, not positions. Number 4 is in neither list, so slot 4 of Text1
// and UpDown1 is not filled here; loops walk these lists instead of the whole array, and the
// handlers that take an index test the slot for null.
constexpr int kAllFields[] = {0, 1, 2, 3, 5, 6};

const QColor kFrameGrey(224, 224, 224);
const QColor kHeadingBlue(0, 0, 128);
const QColor kFieldBlue(0, 0, 255);
const QColor kDiskOrange(255, 128, 0);

// Works on a copy of the widget's palette and hands it back, so other roles keep their colours.
// The role is set for the active, inactive and disabled groups alike, so a locked field keeps its
// colour.
void setColor(QWidget *w, QPalette::ColorRole role, const QColor &c)
{
    QPalette p = w->palette();
    p.setColor(role, c);
    w->setPalette(p);
}

QLabel *heading(const QString &text, const QString &name)
{
    auto *l = named(new QLabel(text), name);
    setColor(l, QPalette::WindowText, kHeadingBlue);
    return l;
}

// The clock's date and time: a new text every second, never a new width.
// A size of its own keeps each new text from laying out the whole frame
// again; it fits the widest digits the text can hold. It paints its own
// background, the frame's pixels behind it taken once, so that a new second
// repaints the label alone and not the whole frame under it, and its text
// from glyphs laid out once.
class ClockLabel final : public QLabel {
public:
    // The pattern serves twice: as the first text shown and as the shape from which pin() works
    // out the fixed size. Later texts must have the same form, or they may not fit.
    explicit ClockLabel(const QString &pattern) : QLabel(pattern), pattern_(pattern)
    {
        // Digits only: no new text is looked at for markup.
        setTextFormat(Qt::PlainText);
        pin();
        // Tells Qt not to paint anything behind the label before paintEvent(), so paintEvent()
        // must cover the whole area itself. It does so with the background pixmap.
        setAttribute(Qt::WA_OpaquePaintEvent);
    }

    // A new second: painted here and now, and not asked for through the
    // event loop, which would take a round of its own (and a write to wake
    // it) for the one label.
    void showNow(const QString &shown)
    {
        if (shown == text())
            return;
        // Held by a parent: left to it.
        if (!updatesEnabled()) {
            // With updates off nothing would be painted now anyway. The text is stored, and the
            // label is redrawn when the parent turns updates on again.
            setText(shown);
            return;
        }
        // Setting the attribute directly mutes the update that setText() would queue.
        // setUpdatesEnabled(true) would not do for the way back, since it queues an update of its
        // own; here repaint() is the one paint per new text.
        setAttribute(Qt::WA_UpdatesDisabled);
        setText(shown);
        setAttribute(Qt::WA_UpdatesDisabled, false);
        repaint();
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        // Taken at the first paint after it was dropped, when the label has its place and size,
        // and then reused for each second's text.
        if (background_.isNull())
            takeBackground();
        QPainter p(this);
        p.drawPixmap(0, 0, background_);
        // Where and how QLabel puts a line of plain text (left, centred in
        // height, in the label's text colour), but a character at a time
        // from glyphs laid out once: a new text every second, shaped afresh,
        // would cost more than the rest of the second together.
        const QString shown = text();
        // An empty text, as after clear(), still gets the background above, which wipes the old
        // digits.
        if (shown.isEmpty())
            return;
        // A disabled label takes the disabled colours even when its window is active; otherwise
        // the group follows the window's state.
        const QPalette::ColorGroup group = isEnabled() ? palette().currentColorGroup()
                                                       : QPalette::Disabled;
        p.setPen(QPen(palette().brush(group, foregroundRole()), p.pen().widthF()));
        p.setFont(font());
        const QFontMetricsF fm(font());
        const QRect r = contentsRect();
        // drawStaticText() places text by its top left corner, not by its baseline, so half the
        // spare height is enough: a label 20 high with a font 16 high starts the text 2 down.
        QPointF at(r.x(), r.y() + (r.height() - fm.height()) / 2);
        for (const QChar c : shown) {
            // The cache is keyed by character, so a clock text soon needs no more than the ten
            // digits and its separator. The entries hold a layout for one font, which is why
            // dropBackground() clears them too.
            auto glyph = glyphs_.find(c.unicode());
            if (glyph == glyphs_.end()) {
                QStaticText one{QString(c)};
                one.setTextFormat(Qt::PlainText);
                // Lays the glyph out now, for the font the painter uses. With another font the
                // layout would be done again at drawing time.
                one.prepare(QTransform(), font());
                glyph = glyphs_.emplace(c.unicode(), std::move(one)).first;
            }
            p.drawStaticText(at, glyph->second);
            // Moves on by this character's own advance. pin() measures with the widest digit, so
            // digits of unequal width still stay inside the label.
            at.rx() += fm.horizontalAdvance(c);
        }
    }
    // The base class goes first so that pin() measures with the new font or style. Whatever the
    // change, the stored pixels and glyphs are dropped, since colours, enabled state or font may
    // all have altered.
    void changeEvent(QEvent *e) override
    {
        QLabel::changeEvent(e);
        if (e->type() == QEvent::FontChange || e->type() == QEvent::StyleChange)
            pin();
        if (e->type() == QEvent::ParentAboutToChange && parentWidget())
            parentWidget()->removeEventFilter(this);
        // The background comes from the parent, so the parent's own changes have to be watched as
        // well. The label is built without a parent and gets one when the frame's layout takes it
        // in, which is when the filter goes on.
        if (e->type() == QEvent::ParentChange && parentWidget())
            parentWidget()->installEventFilter(this);
        dropBackground();
    }
    // The stored pixels were cut from the parent at the old position; after a move they would show
    // the wrong part of it.
    void moveEvent(QMoveEvent *e) override
    {
        dropBackground();
        QLabel::moveEvent(e);
    }
    void resizeEvent(QResizeEvent *e) override
    {
        dropBackground();
        QLabel::resizeEvent(e);
    }
    // Only watches: the event is passed on to the base class, and the parent still handles it.
    // update() is needed here because the label itself has not changed and would otherwise keep
    // the old background on screen.
    bool eventFilter(QObject *watched, QEvent *e) override
    {
        // What the frame paints follows its size, palette, style and state.
        switch (e->type()) {
        case QEvent::Resize:
        case QEvent::PaletteChange:
        case QEvent::StyleChange:
        case QEvent::EnabledChange:
        case QEvent::FontChange:
            dropBackground();
            update();
            break;
        default:
            break;
        }
        return QLabel::eventFilter(watched, e);
    }

private:
    // Finds the widest digit of the current font, puts it in place of each digit of the pattern
    // and takes the size hint of a throwaway label with that text. If 8 is the widest, 00:00:00 is
    // measured as 88:88:88. When the digits are equally wide, 0 stays. Margins are copied to the
    // probe so that the hint includes them.
    void pin()
    {
        const QFontMetrics fm = fontMetrics();
        QChar widest = u'0';
        for (char16_t d = u'1'; d <= u'9'; ++d)
            if (fm.horizontalAdvance(QChar(d)) > fm.horizontalAdvance(widest))
                widest = QChar(d);
        QString longest = pattern_;
        for (QChar &c : longest)
            if (c.isDigit())
                c = widest;
        QLabel probe(longest);
        probe.setFont(font());
        probe.setContentsMargins(contentsMargins());
        setFixedSize(probe.sizeHint());
    }
    // A null pixmap is the sign for paintEvent() to take a new one, so nothing is rendered until
    // the label is next painted.
    void dropBackground()
    {
        background_ = QPixmap();
        glyphs_.clear();
    }
    // The pixmap is made in device pixels: a label of 100 by 20 at a ratio of 1.5 gets 150 by 30,
    // and the ratio set on it lets later drawing use label coordinates. It is filled first, so it
    // has no undefined pixels even without a parent. The parent is rendered without its children,
    // because drawing them would call this label's paintEvent() from within itself.
    void takeBackground()
    {
        const qreal ratio = devicePixelRatioF();
        background_ = QPixmap(size() * ratio);
        background_.setDevicePixelRatio(ratio);
        background_.fill(palette().color(backgroundRole()));
        // The frame alone, without its children, as it is drawn behind us.
        if (QWidget *under = parentWidget())
            under->render(&background_, QPoint(), QRegion(geometry()),
                          QWidget::DrawWindowBackground);
    }

    QString pattern_;
    QPixmap background_;
    std::map<char16_t, QStaticText> glyphs_;
};

// Frames: light grey, bold caption; their contents in normal weight.
QGroupBox *frameBox(const QString &caption, const QString &name)
{
    // The bold font set here is inherited by the widgets put into the box, so the builders call
    // normalWeightContents() once the contents are in place.
    auto *g = named(new QGroupBox(caption), name);
    setColor(g, QPalette::Window, kFrameGrey);
    g->setAutoFillBackground(true);
    QFont f = g->font();
    f.setBold(true);
    g->setFont(f);
    return g;
}

// Reaches only widgets that are already direct children of the box, so call it after the layouts
// have been filled and attached. A widget added later would show the caption's bold.
void normalWeightContents(QGroupBox *g)
{
    QFont normal;
    normal.setWeight(QFont::Normal); // only the weight; the rest is inherited
    for (QWidget *w : g->findChildren<QWidget *>(Qt::FindDirectChildrenOnly))
        w->setFont(normal);
}

// The two small pictures at the left of the schedule: a sun and a cloud.
QPixmap sunPicture()
{
    // Eight rays at steps of 45 degrees around the centre (13, 13). Each runs from 8 to 12 out,
    // just clear of the disc of radius 6 and inside the 26 pixel square. save() and restore() keep
    // one ray's rotation from adding to the next.
    QPixmap pm(26, 26);
    pm.fill(kFrameGrey);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(QColor(230, 140, 0), 2));
    for (int i = 0; i < 8; ++i) {
        p.save();
        p.translate(13, 13);
        p.rotate(i * 45);
        p.drawLine(QPointF(0, 8), QPointF(0, 12));
        p.restore();
    }
    p.setPen(QPen(QColor(230, 140, 0), 1));
    p.setBrush(QColor(255, 200, 0));
    p.drawEllipse(QPointF(13, 13), 6, 6);
    return pm;
}

QPixmap cloudPicture()
{
    // Three ellipses and a rectangle that fills the gaps at the bottom. simplified() joins them
    // into one outline; drawn as they are, the edges where they overlap would show inside the
    // cloud.
    QPixmap pm(26, 26);
    pm.fill(kFrameGrey);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath cloud;
    cloud.addEllipse(QRectF(3, 11, 10, 9));
    cloud.addEllipse(QRectF(8, 6, 12, 12));
    cloud.addEllipse(QRectF(14, 11, 10, 9));
    cloud.addRect(QRectF(8, 14, 10, 6));
    p.setPen(QPen(QColor(80, 100, 140), 1));
    p.setBrush(QColor(200, 215, 235));
    p.drawPath(cloud.simplified());
    return pm;
}

QLabel *picture(const QPixmap &pm, const char *name)
{
    auto *l = named(new QLabel, QString::fromLatin1(name));
    l->setPixmap(pm);
    l->setFrameShape(QFrame::Box); // as drawn; set-up takes the border away
    // One pixel on each side for the box line: a 26 by 26 picture gets a label of 28 by 28. The
    // size is fixed, so the layout does not shift when the frame is taken away.
    l->setFixedSize(pm.size() + QSize(2, 2));
    l->setAlignment(Qt::AlignCenter);
    return l;
}

QLineEdit *scheduleField(int i, const QString &text)
{
    auto *e = named(new QLineEdit(text), indexed("Text1", i));
    e->setFixedWidth(30);
    e->setAlignment(Qt::AlignRight);
    setColor(e, QPalette::Text, kFieldBlue);
    return e;
}
} // namespace

// The station must already have its controller, as the reference is taken here. buildControls()
// comes before followState(), which reads and connects the controls. siteChanged is a single
// callback and not a signal, so a second panel on the same station would take it over from this
// one.
frmOperation::frmOperation(Station &station, QWidget *parent)
    : QWidget(parent), station_(station), controller_(*station.controller)
{
    setObjectName(QStringLiteral("frmOperation"));
    setWindowTitle(QStringLiteral("設定"));
    buildControls();
    controller_.setDialogParent(this);
    followState();
    WebBrowserTst = new PageLoader(this);
    WebBrowserTst->setObjectName(QStringLiteral("WebBrowserTst"));
    WbBrowser2 = new PageLoader(this);
    WbBrowser2->setObjectName(QStringLiteral("WbBrowser2"));
    setUpDownloadRun();
    station_.siteChanged = [this] { showSite(); };
}

// The callback holds this panel's pointer and the controller its dialog parent; neither ends by
// itself as a Qt connection does. The station and controller must therefore still exist when the
// panel is destroyed.
frmOperation::~frmOperation()
{
    station_.siteChanged = nullptr;
    controller_.setDialogParent(nullptr);
}

void frmOperation::followState()
{
    StationState &state = station_.state;
    connect(&state, &StationState::statusChanged, Label7, &QLabel::setText);
    connect(&state, &StationState::frameCountChanged, Label11, &QLabel::setText);
    connect(&state, &StationState::controlsChanged, this, &frmOperation::updateControls);
    connect(&state, &StationState::freeSpaceChanged, this, [this] {
        // An unknown amount of free space is passed on as no value, not as 0, so the text can tell
        // the two apart.
        const std::optional<qint64> bytes = station_.state.freeBytes();
        Label9[0]->setText(disk_space::diskSpaceText(
            bytes ? std::optional<qint64>(disk_space::roundedMegabytes(*bytes)) : std::nullopt));
    });
    connect(&state, &StationState::lowSpaceWarned, this, &frmOperation::showLowSpaceWarning);
    // The signals report changes only, so what the state already holds is shown once by hand.
    Label7->setText(state.status());
    Label11->setText(state.frameCountText());
    updateControls();

    // The fields and the controller's values follow each other; a text set
    // to what it already is changes nothing, so neither side loops.
    for (int i : kAllFields)
        controller_.setScheduleText(i, Text1[static_cast<size_t>(i)]->text());
    connect(&controller_, &StationController::scheduleTextChanged, this,
            [this](int i, const QString &text) {
                // An edit in the field goes to the controller, and the signal that may come back
                // finds the same text and stops here. Rewriting an equal text would also put the
                // user's cursor at the end.
                if (Text1[static_cast<size_t>(i)] && Text1[static_cast<size_t>(i)]->text() != text)
                    Text1[static_cast<size_t>(i)]->setText(text);
            });
    connect(&controller_, &StationController::siteChanged, this, &frmOperation::showSite);
    connect(&controller_, &StationController::adjTimeChanged, this, [this](bool on) {
        // Without the blocker the new check mark would run chk_time_Click() and send the value
        // straight back to the controller.
        const QSignalBlocker quiet(chk_time);
        chk_time->setChecked(on);
    });
    connect(&controller_, &StationController::ticked, this,
            [this, shownDay = QDate()](const QDateTime &now) mutable {
                // shownDay lives in the lambda from tick to tick. It starts as a null date, so the
                // first tick writes the date; after that the label is touched only when the day
                // changes.
                if (now.date() != shownDay) {
                    shownDay = now.date();
                    Label12->setText(shownDay.toString(QStringLiteral("yyyy/MM/dd")));
                }
                // The cast is unchecked and relies on buildStatusFrame() making Label13 a
                // ClockLabel.
                static_cast<ClockLabel *>(Label13)->showNow(
                    now.time().toString(QStringLiteral("HH:mm:ss")));
            });

    // What the engine reads of the panel, kept in the state as it changes.
    auto camera = [this] { station_.state.setCameraAddress(txtIp->text(), txtPort->text()); };
    connect(txtIp, &QLineEdit::textChanged, this, camera);
    connect(txtPort, &QLineEdit::textChanged, this, camera);
    connect(&state, &StationState::inputsChanged, this, [this] {
        // Both fields are muted before either is set. Otherwise setting the address would run
        // camera() with the new address and the old port, and the state's new port would be
        // overwritten before it was read here.
        const QSignalBlocker quietIp(txtIp);
        const QSignalBlocker quietPort(txtPort);
        if (txtIp->text() != station_.state.cameraIp())
            txtIp->setText(station_.state.cameraIp());
        if (txtPort->text() != station_.state.cameraPort())
            txtPort->setText(station_.state.cameraPort());
    });
    // Hands over the fields' starting texts, which were set before the connections existed.
    camera();
    station_.state.setDataFolder(dataFolder());
}

// The one place here that sets these controls' enabled state; the rest of the panel changes the
// station state and lets controlsChanged lead here. Start and Stop have flags of their own, while
// the schedule fields, folder controls and camera frame share one lock. Field 6 is hidden, so only
// its arrows are set.
void frmOperation::updateControls()
{
    const StationControls &c = station_.state.controls();
    Command1->setEnabled(c.startEnabled);
    Command2->setEnabled(c.stopEnabled);
    for (int i : kAllFields)
        UpDown1[static_cast<size_t>(i)]->setEnabled(!c.scheduleLocked);
    for (int i : kVisibleFields)
        Text1[static_cast<size_t>(i)]->setEnabled(!c.scheduleLocked);
    Dir1[0]->setEnabled(!c.scheduleLocked);
    Command3[0]->setEnabled(!c.scheduleLocked);
    Frame3[1]->setEnabled(!c.scheduleLocked);
}

void frmOperation::buildControls()
{
    auto *top = new QHBoxLayout(this);
    // The three columns added below have stretch 5, 3 and 3, so the left one gets about 5/11 of
    // the width where the size hints allow.
    top->setContentsMargins(4, 4, 4, 4);
    top->setSpacing(4);

    auto *left = new QVBoxLayout;
    left->setSpacing(2);
    left->addWidget(buildScheduleFrame());
    left->addWidget(buildStatusFrame());
    top->addLayout(left, 5);

    top->addWidget(buildFolderFrame(), 3);

    auto *right = new QVBoxLayout;
    right->setSpacing(4);
    right->addWidget(buildCameraFrame());
    auto *buttons = new QHBoxLayout;
    Command1 = named(new QPushButton(QStringLiteral("Start")), QStringLiteral("Command1"));
    Command2 = named(new QPushButton(QStringLiteral("Stop")), QStringLiteral("Command2"));
    for (QPushButton *b : {Command1, Command2}) {
        QFont f = b->font();
        f.setBold(true);
        f.setPointSizeF(f.pointSizeF() * 1.4);
        b->setFont(f);
        b->setMinimumHeight(34);
        buttons->addWidget(b);
    }
    right->addLayout(buttons);
    right->addStretch();
    top->addLayout(right, 3);

    connect(Command1, &QPushButton::clicked, this, [this] { Command1_Click(); });
    connect(Command2, &QPushButton::clicked, this, [this] { Command2_Click(); });
}

QGroupBox *frmOperation::buildScheduleFrame()
{
    QGroupBox *g = Frame1[1] = frameBox(QStringLiteral("時刻設定"), QStringLiteral("Frame1(1)"));
    auto *row = new QHBoxLayout(g);
    row->setContentsMargins(4, 2, 4, 2);

    Picture1 = picture(sunPicture(), "Picture1");
    Picture2 = picture(cloudPicture(), "Picture2");
    auto *pictures = new QVBoxLayout;
    pictures->setSpacing(1);
    pictures->addWidget(Picture1);
    pictures->addWidget(Picture2);
    row->addLayout(pictures);

    for (int i : kAllFields) {
        // The starting texts are set before the change handlers are connected further down, so
        // they reach the controller through followState() and not through Text1_Change().
        Text1[static_cast<size_t>(i)] =
            scheduleField(i, i == 5 ? QStringLiteral("5") : QStringLiteral("0"));
        auto *u = named(new UpDown, indexed("UpDown1", i));
        u->setBuddy(Text1[static_cast<size_t>(i)]);
        u->setFixedHeight(Text1[static_cast<size_t>(i)]->sizeHint().height());
        UpDown1[static_cast<size_t>(i)] = u;
    }
    Label1[0] = heading(QStringLiteral("開始 時刻"), QStringLiteral("Label1(0)"));
    Label1[1] = heading(QStringLiteral("終了 時刻"), QStringLiteral("Label1(1)"));
    Label1[2] = heading(QStringLiteral("取込周期（分）"), QStringLiteral("Label1(2)"));
    for (int i : {3, 5, 6})
        Label1[static_cast<size_t>(i)] =
            named(new QLabel(QStringLiteral(":")), indexed("Label1", i));

    auto *grid = new QGridLayout;
    grid->setHorizontalSpacing(1);
    grid->setVerticalSpacing(1);
    // Puts a field in column col and its arrows in col + 1. A time takes five columns: field 0 in
    // 0 and 1, the colon in 2, field 1 in 3 and 4. That is why each heading spans 5 and the next
    // group starts after a spacer column.
    auto field = [&](int i, int col) {
        grid->addWidget(Text1[static_cast<size_t>(i)], 1, col);
        grid->addWidget(UpDown1[static_cast<size_t>(i)], 1, col + 1);
    };
    grid->addWidget(Label1[0], 0, 0, 1, 5);
    field(0, 0);
    grid->addWidget(Label1[5], 1, 2);
    field(1, 3);
    grid->addItem(new QSpacerItem(10, 1), 1, 5);
    grid->addWidget(Label1[1], 0, 6, 1, 5);
    field(2, 6);
    grid->addWidget(Label1[6], 1, 8);
    field(3, 9);
    grid->addItem(new QSpacerItem(10, 1), 1, 11);
    grid->addWidget(Label1[2], 0, 12, 1, 5);
    field(5, 12);
    grid->addWidget(Label1[3], 1, 14);
    field(6, 15);
    // The interval seconds: only the stored value ever reaches them.
    for (QWidget *w : std::initializer_list<QWidget *>{Label1[3], Text1[6], UpDown1[6]})
        w->hide();

    chk_auto = named(new QCheckBox(QStringLiteral("Auto（日出1時間前～日没1時間後）")),
                     QStringLiteral("chk_auto"));
    chk_time = named(new QCheckBox(QStringLiteral("時刻自動校正（開始時刻前に校正実行）")),
                     QStringLiteral("chk_time"));
    for (QCheckBox *c : {chk_auto, chk_time}) {
        // Hidden explicitly, so showing the frame later does not bring them up. chk_time still
        // follows the controller's value through followState().
        c->hide();
        c->setEnabled(false);
    }
    grid->addWidget(chk_auto, 2, 0, 1, 9);
    grid->addWidget(chk_time, 2, 9, 1, 8);
    auto *centred = new QVBoxLayout;
    centred->addStretch();
    centred->addLayout(grid);
    centred->addStretch();
    row->addLayout(centred);
    row->addStretch();

    Label6[2] = heading(QStringLiteral("取込フレーム数"), QStringLiteral("Label6(2)"));
    Label11 = named(new QLabel(QStringLiteral("Sheet")), QStringLiteral("Label11"));
    Label11->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    Label11->setMinimumWidth(70);
    auto *count = new QVBoxLayout;
    count->setSpacing(1);
    count->addWidget(Label6[2]);
    count->addWidget(Label11);
    row->addLayout(count);
    normalWeightContents(g);

    for (int i : kAllFields) {
        // Leaving a field is caught as a focus event in eventFilter(), which needs this filter on
        // each schedule field.
        Text1[static_cast<size_t>(i)]->installEventFilter(this);
        connect(Text1[static_cast<size_t>(i)], &QLineEdit::textChanged, this,
                [this, i] { Text1_Change(i); });
    }
    connect(chk_time, &QCheckBox::stateChanged, this, [this] { chk_time_Click(); });
    return g;
}

QGroupBox *frmOperation::buildStatusFrame()
{
    QGroupBox *g = Frame1[0] = frameBox(QStringLiteral("ステータス"), QStringLiteral("Frame1(0)"));
    auto *grid = new QGridLayout(g);
    grid->setContentsMargins(4, 2, 4, 2);
    grid->setVerticalSpacing(2);

    Label6[0] = heading(QStringLiteral("現在時刻"), QStringLiteral("Label6(0)"));
    // The date and time here are only patterns for the label size; initStatus() and the clock
    // ticks replace them.
    Label12 = named(new ClockLabel(QStringLiteral("2005/01/01")), QStringLiteral("Label12"));
    Label13 = named(new ClockLabel(QStringLiteral("00:00:00")), QStringLiteral("Label13"));
    chkLive = named(new QCheckBox(QStringLiteral("Live ON")), QStringLiteral("chkLive"));
    chkLive->hide();
    chkLive->setEnabled(false);
    grid->addWidget(Label6[0], 0, 0);
    grid->addWidget(Label12, 0, 1, 1, 2);
    grid->addWidget(Label13, 0, 3, 1, 2);
    grid->addWidget(chkLive, 0, 5);

    txt_long = named(new QLineEdit(QStringLiteral("139")), QStringLiteral("txt_long"));
    txt_lat = named(new QLineEdit(QStringLiteral("35")), QStringLiteral("txt_lat"));
    txt_tz = named(new QLineEdit(QStringLiteral("9")), QStringLiteral("txt_tz"));
    Label1[8] = heading(QStringLiteral("Longitude"), QStringLiteral("Label1(8)"));
    Label1[7] = heading(QStringLiteral("Latitude"), QStringLiteral("Label1(7)"));
    Label1[9] = heading(QStringLiteral("TimeZone"), QStringLiteral("Label1(9)"));
    const std::pair<QLabel *, QLineEdit *> site[] = {
        {Label1[8], txt_long}, {Label1[7], txt_lat}, {Label1[9], txt_tz}};
    // Each caption and its field take the next two columns, so the three pairs fill columns 0 to
    // 5, the same six that the status line below spans.
    int col = 0;
    for (const auto &[caption, field] : site) {
        field->setMaximumWidth(caption == Label1[9] ? 40 : 70);
        grid->addWidget(caption, 1, col++);
        grid->addWidget(field, 1, col++);
    }

    Label7 = named(new QLabel, QStringLiteral("Label7"));
    Label7->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    Label7->setAutoFillBackground(true);
    setColor(Label7, QPalette::Window, Qt::white);
    grid->addWidget(Label7, 2, 0, 1, 6);
    normalWeightContents(g);

    // Connected after the starting texts are set, so those do not reach the controller as if the
    // user had typed them.
    connect(txt_lat, &QLineEdit::textChanged, this, [this] { txt_lat_Change(); });
    connect(txt_long, &QLineEdit::textChanged, this, [this] { txt_long_Change(); });
    connect(txt_tz, &QLineEdit::textChanged, this, [this] { txt_tz_Change(); });
    return g;
}

QGroupBox *frmOperation::buildFolderFrame()
{
    QGroupBox *g = Frame3[0] =
        frameBox(QStringLiteral("データ保存先"), QStringLiteral("Frame3(0)"));
    auto *box = new QVBoxLayout(g);
    box->setContentsMargins(4, 2, 4, 2);
    box->setSpacing(2);
    Dir1[0] = named(new FolderList, QStringLiteral("Dir1(0)"));
    Dir1[0]->setIconSize(QSize(16, 16));
    Command3[0] =
        named(new QPushButton(QStringLiteral("Browse...")), QStringLiteral("Command3(0)"));
    Label9[0] = named(new QLabel, QStringLiteral("Label9(0)"));
    setColor(Label9[0], QPalette::WindowText, kDiskOrange);
    // The stretch of 1 gives the list the spare height; the button and the free-space text keep
    // their own.
    box->addWidget(Dir1[0], 1);
    box->addWidget(Command3[0]);
    box->addWidget(Label9[0]);
    normalWeightContents(g);

    connect(Command3[0], &QPushButton::clicked, this, [this] { Command3_Click(); });
    connect(Dir1[0], &FolderList::pathChanged, this, [this] { Dir1_Change(); });
    return g;
}

QGroupBox *frmOperation::buildCameraFrame()
{
    QGroupBox *g = Frame3[1] = frameBox(QStringLiteral("カメラ設定"), QStringLiteral("Frame3(1)"));
    auto *grid = new QGridLayout(g);
    grid->setContentsMargins(4, 2, 4, 2);
    grid->setVerticalSpacing(2);
    txtIp = named(new QLineEdit(QStringLiteral("192.168.0.33")), QStringLiteral("txtIp"));
    txtPort = named(new QLineEdit(QStringLiteral("80")), QStringLiteral("txtPort"));
    grid->addWidget(heading(QStringLiteral("ＩＰアドレス"), QString()), 0, 0);
    grid->addWidget(txtIp, 0, 1, 1, 3);
    grid->addWidget(heading(QStringLiteral("ポート番号"), QString()), 1, 0);
    grid->addWidget(txtPort, 1, 1, 1, 3);

    Command5 = named(new QPushButton(QStringLiteral("Rec")), QStringLiteral("Command5"));
    Command7 = named(new QPushButton(QStringLiteral("Stop")), QStringLiteral("Command7"));
    Command8 = named(new QPushButton(QStringLiteral("Live")), QStringLiteral("Command8"));
    Command4 = named(new QPushButton(QStringLiteral("Test(DL)")), QStringLiteral("Command4"));
    for (QPushButton *b : {Command5, Command7, Command8})
        b->hide();
    Command4->setEnabled(false);
    auto *buttons = new QHBoxLayout;
    buttons->setSpacing(2);
    for (QPushButton *b : {Command5, Command7, Command8, Command4})
        buttons->addWidget(b);
    buttons->addStretch();
    buttons->addWidget(new QLabel(QStringLiteral("DL")));
    lbl_dlcnt = named(new QLabel, QStringLiteral("lbl_dlcnt"));
    lbl_dlcnt->setMinimumWidth(30);
    lbl_dlcnt->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    buttons->addWidget(lbl_dlcnt);
    grid->addLayout(buttons, 2, 0, 1, 4);
    normalWeightContents(g);

    connect(Command4, &QPushButton::clicked, this, [this] { Command4_Click(); });
    connect(Command5, &QPushButton::clicked, this, [this] { Command5_Click(); });
    connect(Command7, &QPushButton::clicked, this, [this] { Command7_Click(); });
    connect(Command8, &QPushButton::clicked, this, [this] { Command8_Click(); });
    return g;
}

// The list cannot hold a folder that does not exist, as its setPath() refuses one. While such a
// folder is being kept, its path is answered from missingDataFolder_ instead.
QString frmOperation::dataFolder() const
{
    return keepMissingDataFolder_ ? missingDataFolder_ : Dir1[0]->path();
}

void frmOperation::initOperation()
{
    // Ranges come first, because loading changes field texts, and each change moves the matching
    // arrows through Text1_Change().
    setUpUpDowns();
    loadSettings();
    // Done once more by hand: a loaded text equal to the one already in the field gives no change
    // signal, so its arrows would not have been set.
    for (int i : kVisibleFields)
        syncUpDown(i);
    showDiskSpace();
    Picture1->setFrameShape(QFrame::NoFrame);
    Picture2->setFrameShape(QFrame::NoFrame);
    station_.state.setStartEnabled(true);
    station_.state.setStopEnabled(false);
    // Last, because it may open the folder picker; by then the rest of the panel is ready.
    setUpDataFolder();
}

void frmOperation::setUpUpDowns()
{
    for (int i : kAllFields) {
        // The result is used without a test, so field_values::scheduleField() must know each
        // number in kAllFields. Wrapping takes the arrows from the maximum on to 0 and back.
        const std::optional<field_values::ScheduleField> f = field_values::scheduleField(i);
        UpDown *u = UpDown1[static_cast<size_t>(i)];
        u->setRange(0, f->maximum);
        u->setIncrement(f->step);
        u->setWrap(true);
    }
}

void frmOperation::Text1_Change(int index)
{
    if (index >= 0 && index <= 6 && Text1[static_cast<size_t>(index)])
        controller_.setScheduleText(index, Text1[static_cast<size_t>(index)]->text());
    syncUpDown(index);
}

// A text that gives no position leaves the arrows where they were, so a half-typed field does not
// make them jump.
void frmOperation::syncUpDown(int index)
{
    if (index < 0 || index > 6 || !UpDown1[static_cast<size_t>(index)])
        return;
    if (const std::optional<int> pos =
            field_values::syncUpDown(index, Text1[static_cast<size_t>(index)]->text()))
        UpDown1[static_cast<size_t>(index)]->setPosition(*pos);
}

void frmOperation::Text1_LostFocus(int index)
{
    if (index < 0 || index > 6 || !Text1[static_cast<size_t>(index)])
        return;
    QLineEdit *field = Text1[static_cast<size_t>(index)];
    // Clearing the field counts as a text change, so the controller gets the empty text through
    // Text1_Change().
    if (field_values::emptiesOnLostFocus(index, field->text()))
        field->clear();
}

bool frmOperation::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::FocusOut) {
        for (int i : kAllFields)
            if (watched == Text1[static_cast<size_t>(i)])
                Text1_LostFocus(i);
    }
    // Not swallowed: the field still gets its focus event and can finish its own handling, such as
    // hiding the cursor.
    return QWidget::eventFilter(watched, event);
}

void frmOperation::loadSettings()
{
    // Nothing is returned to the panel here; the loaded values arrive through the controller's
    // signals and are written into the fields by the handlers in followState().
    controller_.loadSettings();
}

void frmOperation::writeSetup()
{
    controller_.writeSetup();
}

void frmOperation::initStatus()
{
    controller_.initStatus();
    Label12->clear();
    Label13->clear();
    // The date comes from the station's clock, the time stays blank until the next tick.
    Label12->setText(station_.clock.now().date().toString(QStringLiteral("yyyy/MM/dd")));
}

QString frmOperation::baseUrl() const
{
    return getBaseUrl(txtIp->text(), txtPort->text());
}

void frmOperation::showSite()
{
    // A copy, not a reference: each setText() below can run a change handler that sends the value
    // to the controller, and the later fields must still show the values as they were at the
    // start.
    const ModuleValues v = station_.values;
    txt_lat->setText(field_values::degreesText(v.Latitude));
    txt_long->setText(field_values::degreesText(v.Longitude));
    txt_tz->setText(field_values::zoneHoursText(v.Tz));
}

void frmOperation::NumberOfRec()
{
    station_.state.showFrameCount();
}

void frmOperation::Command1_Click()
{
    controller_.start();
}

ScheduleCheckResult frmOperation::takeSchedule()
{
    return controller_.takeSchedule();
}

void frmOperation::Command2_Click()
{
    controller_.stop();
}

// There are three ways out: the list takes the folder; the controller says to carry on with a
// missing one, whose path is then kept; or the user is asked. If the user cancels that picker,
// nothing is changed.
void frmOperation::setUpDataFolder()
{
    // An empty path (the first run) is a missing folder like any other.
    const bool forRun = !station_.dataFolderForRun.isEmpty();
    const QString path = controller_.startDataFolder();
    bool taken = false;
    {
        // A folder given for this run only is not stored.
        const QSignalBlocker quiet(forRun ? Dir1[0] : nullptr);
        // The blocker passes nullptr when the folder is to be stored, which blocks nothing, so
        // pathChanged can reach Dir1_Change(). For a folder given for one run the signal is muted,
        // and the state is told directly below.
        taken = Dir1[0]->setPath(path);
    }
    if (taken) {
        station_.state.setDataFolder(dataFolder());
        showDiskSpace();
        return;
    }
    if (controller_.dataFolderMissing(path)) {
        // Nobody to choose another: the loop tries this one again at each shot.
        keepMissingDataFolder_ = true;
        missingDataFolder_ = path;
        station_.state.setDataFolder(dataFolder());
        return;
    }
    Command3_Click();
}

void frmOperation::Command3_Click()
{
    const QString desktop = QStandardPaths::writableLocation(QStandardPaths::DesktopLocation);
    const QString chosen = pickedFolderPath(
        station_.prompter.pickFolder(this, QStringLiteral("Select Data Save Folder"), desktop));
    // Cancel and a virtual location both end here as an empty path; the folder in use and the
    // stored setting stay as they are.
    if (chosen.isEmpty())
        return;
    const QString old = Dir1[0]->path();
    if (!Dir1[0]->setPath(chosen)) {
        station_.prompter.message(
            this, QStringLiteral("The selected [") + chosen + QStringLiteral("] is not ready."),
            ProgramTitle);
        // Puts the earlier folder back after the refusal. Dir1_Change() is called directly, so the
        // state and the stored setting match the list whether or not it signals a change.
        Dir1[0]->setPath(old);
        Dir1_Change();
        return;
    }
    // A folder that exists replaces a kept missing one. The flag must be cleared before
    // dataFolder() is read, or the old missing path would be handed to the state.
    keepMissingDataFolder_ = false;
    station_.state.setDataFolder(dataFolder());
    station_.settings.write(keys::PathDataFile, Dir1[0]->path());
    station_.settings.sync();
    showDiskSpace();
}

void frmOperation::Dir1_Change()
{
    // Cleared first for the same reason: dataFolder() must answer with the list's path.
    // Double-clicking a folder in the list thus also ends the use of a missing one.
    keepMissingDataFolder_ = false;
    station_.state.setDataFolder(dataFolder());
    station_.settings.write(keys::PathDataFile, Dir1[0]->path());
    station_.settings.sync();
}

void frmOperation::showLowSpaceWarning()
{
    station_.prompter.beep();
    // The window is made at the first warning and used again for later ones. It has the panel as
    // parent, which deletes it; raise() brings it forward if it is already open but covered.
    if (!warning_)
        warning_ = new Frm_massege(this);
    warning_->show();
    warning_->raise();
}

void frmOperation::showDiskSpace()
{
    // The text does not come back from this call; Label9 is written when the state signals
    // freeSpaceChanged.
    controller_.showDiskSpace();
}

Frm_massege *frmOperation::warningWindow() const
{
    // Null until the first low-space warning has been shown.
    return warning_;
}

void frmOperation::txt_lat_Change()
{
    // Text that is no usable number is not sent on, so the controller keeps the last good value
    // while the user is still typing. The longitude and time zone handlers work the same way.
    if (const std::optional<double> v = field_values::siteDegrees(txt_lat->text()))
        controller_.setLatitude(*v);
}

void frmOperation::txt_long_Change()
{
    if (const std::optional<double> v = field_values::siteDegrees(txt_long->text()))
        controller_.setLongitude(*v);
}

void frmOperation::txt_tz_Change()
{
    if (const std::optional<qint16> v = field_values::zoneMinutes(txt_tz->text()))
        controller_.setTimeZone(*v);
}

void frmOperation::chk_time_Click()
{
    controller_.setAdjTime(chk_time->isChecked());
}

void frmOperation::Command4_Click()
{
    Test_DL();
}

// --- recorded-picture download -------------------------------------------
void frmOperation::setUpDownloadRun()
{
    // Made before the download run, which takes it by reference. The hooks read the fields when
    // they are called and not now, so later edits of the address, interval or folder count.
    WbBrowser1 = new PageLoader(this);
    WbBrowser1->setObjectName(QStringLiteral("WbBrowser1"));
    DownloadRunPanel hooks;
    hooks.baseUrl = [this] { return baseUrl(); };
    hooks.intervalValue = [this] { return field_values::numericValue(Text1[5]->text()); };
    hooks.dataFolder = [this] { return dataFolder(); };
    hooks.showCount = [this](int n) { lbl_dlcnt->setText(QString::number(n)); };
    downloadRun = new RecorderDownload(station_, *WbBrowser1, std::move(hooks), this);
    downloadRun->setObjectName(QStringLiteral("downloadRun"));
    syncTimer.setUp(station_.clock, this);
}

void frmOperation::Test_DL()
{
    downloadRun->Test_DL();
}

bool frmOperation::Sync_file(const QString &name)
{
    return file_sync::Sync_file(station_, name);
}

file_sync::FileSearch frmOperation::SchFile(const QString &path)
{
    return file_sync::SchFile(station_, path);
}
// --------------------------------------------------------------------------
// The camera's own recording switch; its answer is not read.
void frmOperation::Command5_Click()
{
    WebBrowserTst->load(recordingSwitchUrl(baseUrl(), true));
}

void frmOperation::Command7_Click()
{
    WebBrowserTst->load(recordingSwitchUrl(baseUrl(), false));
}
bool frmOperation::fetchLivePicture()
{
    return DownloadFile(livePictureUrl(baseUrl()),
                        image_store::joinPath(station_.programFolder(), QString()),
                        QStringLiteral("full.jpg"), station_.download);
}

QString frmOperation::livePicturePath() const
{
    // Must lead to the file that fetchLivePicture() saves, since Command8_Click() shows this path
    // right after the download.
    return image_store::livePicturePath(station_.programFolder());
}

void frmOperation::Command8_Click()
{
    // After a failed download nothing is shown, so an older picture at that path is not passed off
    // as the live one.
    if (fetchLivePicture())
        showLivePicture(station_, livePicturePath());
}

void frmOperation::closeEvent(QCloseEvent *event)
{
    // Form_Unload: the panel saves whatever it holds.
    writeSetup();
    // Closing is not refused, whatever the fields hold; the settings have been written by then.
    event->accept();
}
