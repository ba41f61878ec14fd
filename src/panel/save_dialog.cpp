/*
 * Builds a fixed-size modal dialog over the caller's settings values and writes the choices back
 * into them. Building wires the handlers first; loading then sets the boxes from the values, so a
 * box set by loading can run the same handler as a click. The compression factor is written as
 * soon as an option is ticked, while the other choices wait for OK. Cancel only closes the dialog,
 * so whatever was already written stays. The date stamp depends on mirroring and is cleared and
 * locked without it.
 */
#include "panel/save_dialog.h"

#include "panel/control_names.h"
#include "settings/module_values.h"
#include "settings/settings_store.h"

#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalBlocker>

using namespace panel_controls;

namespace {
// Factors stored by the three quality options; a smaller number means less compression.
constexpr qint16 BestQuality = 2;
constexpr qint16 HighQuality = 24;
constexpr qint16 LowQuality = 56;
} // namespace

// buildControls must come first, since Form_Load uses the widgets it creates. The values are held
// by reference, so the caller's object has to outlive the dialog.
FrmSave::FrmSave(ModuleValues &values, QWidget *parent) : QDialog(parent), values_(values)
{
    setObjectName(QStringLiteral("FrmSave"));
    setWindowTitle(QStringLiteral("保存設定"));
    setModal(true);
    buildControls();
    Form_Load();
}

void FrmSave::buildControls()
{
    // Placed by hand: the mirroring box sits on the top edge of its frame in
    // place of a caption, which a layout cannot express.
    setFixedSize(340, 330);

    Frame4 = named(new QGroupBox(QStringLiteral("画像生データ"), this), QStringLiteral("Frame4"));
    Frame4->setGeometry(10, 8, 320, 52);
    chk_save = named(new QCheckBox(QStringLiteral("保存"), Frame4), QStringLiteral("chk_save"));
    chk_save->setGeometry(16, 22, 280, 22);

    Frame2 = named(new QGroupBox(this), QStringLiteral("Frame2"));
    Frame2->setGeometry(10, 74, 320, 56);
    chk_date = named(new QCheckBox(QStringLiteral("日付付加"), Frame2), QStringLiteral("chk_date"));
    chk_date->setGeometry(16, 24, 280, 22);
    // A child of the dialog rather than of Frame2, so that it can straddle the frame's top edge:
    // the frame starts at y 74, the box at y 66.
    chk_lr = named(new QCheckBox(QStringLiteral("左右反転処理"), this), QStringLiteral("chk_lr"));
    chk_lr->adjustSize();
    chk_lr->move(18, 66);
    chk_lr->setAutoFillBackground(true); // hides the frame's edge behind it
    chk_lr->raise();

    Frame1 = named(new QGroupBox(QStringLiteral("保存形式"), this), QStringLiteral("Frame1"));
    Frame1->setGeometry(10, 140, 320, 142);
    opt_type[1] = named(new QRadioButton(QStringLiteral("Jpeg(EXIF)"), Frame1),
                        QStringLiteral("opt_type(1)"));
    opt_type[0] = named(new QRadioButton(QStringLiteral("Jpeg(4.4.4)"), Frame1),
                        QStringLiteral("opt_type(0)"));
    opt_type[1]->setGeometry(16, 22, 140, 22);
    opt_type[0]->setGeometry(164, 22, 140, 22);
    opt_type[1]->setChecked(true); // as designed; the opening may change it

    Frame3 = named(new QGroupBox(QStringLiteral("画質品質"), Frame1), QStringLiteral("Frame3"));
    Frame3->setGeometry(10, 50, 300, 84);
    // Radio buttons exclude one another only among siblings, so the parent Frame3 keeps these
    // three independent of the JPEG variant pair in Frame1.
    Option1 = named(new QRadioButton(QStringLiteral("最高品質[低圧縮率:2]"), Frame3),
                    QStringLiteral("Option1"));
    Option2 = named(new QRadioButton(QStringLiteral("高品質[中圧縮率:24]"), Frame3),
                    QStringLiteral("Option2"));
    Option3 = named(new QRadioButton(QStringLiteral("低品質[高圧縮率:56]"), Frame3),
                    QStringLiteral("Option3"));
    Option1->setGeometry(16, 18, 270, 20);
    Option2->setGeometry(16, 38, 270, 20);
    Option3->setGeometry(16, 58, 270, 20);

    Label1 = named(new QLabel(QStringLiteral("Delay"), this), QStringLiteral("Label1"));
    txt_delay = named(new QLineEdit(this), QStringLiteral("txt_delay"));
    // Out of the user's reach, yet the field still carries Delay from Form_Load to OK.
    for (QWidget *w : std::initializer_list<QWidget *>{Label1, txt_delay}) {
        w->hide();
        w->setEnabled(false);
    }

    // Boxes as wide as their captions, so a click beside one misses it.
    for (QAbstractButton *b : std::initializer_list<QAbstractButton *>{
             chk_save, chk_date, opt_type[0], opt_type[1], Option1, Option2, Option3})
        b->adjustSize();

    Command1 = named(new QPushButton(QStringLiteral("OK"), this), QStringLiteral("Command1"));
    Command2 = named(new QPushButton(QStringLiteral("Cancel"), this), QStringLiteral("Command2"));
    Command1->setGeometry(140, 292, 90, 28);
    Command2->setGeometry(240, 292, 90, 28);
    Command1->setDefault(true);

    connect(chk_lr, &QCheckBox::toggled, this, [this] { chk_lr_Click(); });
    // toggled also fires for the option being switched off; testing the flag lets only the newly
    // ticked one write its factor.
    connect(Option1, &QRadioButton::toggled, this, [this](bool on) {
        if (on)
            setQuality(BestQuality);
    });
    connect(Option2, &QRadioButton::toggled, this, [this](bool on) {
        if (on)
            setQuality(HighQuality);
    });
    connect(Option3, &QRadioButton::toggled, this, [this](bool on) {
        if (on)
            setQuality(LowQuality);
    });
    connect(Command1, &QPushButton::clicked, this, [this] { Command1_Click(); });
    connect(Command2, &QPushButton::clicked, this, [this] { Command2_Click(); });
}

void FrmSave::Form_Load()
{
    chk_lr->setChecked(values_.LrFlg);
    // The box starts unticked, so loading a false LrFlg emits no toggled and chk_lr_Click does not
    // run; the date box has to be locked here.
    if (!chk_lr->isChecked()) {
        chk_date->setChecked(false);
        chk_date->setEnabled(false);
        values_.DateFlg = false; // at once: Cancel keeps it
    } else {
        chk_date->setEnabled(true);
        chk_date->setChecked(values_.DateFlg);
    }
    chk_save->setChecked(values_.RawFlg);
    txt_delay->setText(QString::number(values_.Delay));
    // A value matching neither variant leaves the Jpeg(EXIF) tick from buildControls, which OK
    // then stores.
    if (values_.JpegTyp == JpegType::Jpeg444)
        opt_type[0]->setChecked(true);
    else if (values_.JpegTyp == JpegType::Exif)
        opt_type[1]->setChecked(true);

    // Best and low quality take their own factor at once; a hand-edited
    // factor between them is shown as high quality but kept until another
    // option is chosen.
    if (values_.Quality < 10) {
        // Ticking runs setQuality: a stored 5 becomes 2 here, and a stored 50 becomes 56 in the
        // next branch.
        Option1->setChecked(true);
    } else if (values_.Quality >= 50) {
        Option3->setChecked(true);
    } else {
        // Without the blocker a stored 30 would turn into 24 on opening. Clicking the already
        // ticked Option2 toggles nothing, so 30 survives that as well.
        const QSignalBlocker keep(Option2);
        Option2->setChecked(true);
    }
}

// Ticking the box again only unlocks chk_date; the date choice cleared earlier is not brought
// back.
void FrmSave::chk_lr_Click()
{
    if (!chk_lr->isChecked()) {
        chk_date->setChecked(false);
        chk_date->setEnabled(false);
    } else {
        chk_date->setEnabled(true);
    }
}

void FrmSave::setQuality(qint16 quality)
{
    values_.Quality = quality;
}

// Quality is absent here because setQuality has already stored it. Since chk_date is cleared and
// locked whenever chk_lr is off, DateFlg goes out true only together with LrFlg.
void FrmSave::Command1_Click()
{
    values_.DateFlg = chk_date->isChecked();
    values_.LrFlg = chk_lr->isChecked();
    values_.RawFlg = chk_save->isChecked();
    values_.Delay = settings_text::toInt16(txt_delay->text(), values_.Delay);
    if (opt_type[0]->isChecked())
        values_.JpegTyp = JpegType::Jpeg444;
    else if (opt_type[1]->isChecked())
        values_.JpegTyp = JpegType::Exif;
    accept();
}

void FrmSave::Command2_Click()
{
    reject();
}
