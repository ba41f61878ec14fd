// The display and save settings dialog: what an opening shows and sets, the
// mirroring group, the quality options, OK and Cancel.

#include "panel/save_dialog.h"
#include "settings/module_values.h"

#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <gtest/gtest.h>

namespace {

// Keeps a dialog open for one scope. The dialog works on the caller's ModuleValues, so the values
// must be declared before this object and outlive it. It uses show() rather than exec(), which
// would block and leave the test unable to click.
struct Opened {
    explicit Opened(ModuleValues &values) : dialog(values) { dialog.show(); }
    ~Opened() { dialog.hide(); }
    void click(QAbstractButton *b) { QTest::mouseClick(b, Qt::LeftButton); }
    FrmSave dialog;
};

TEST(FrmSave, CaptionsAndHiddenDelay)
{
    ModuleValues v;
    Opened o(v);
    FrmSave &d = o.dialog;
    EXPECT_EQ(d.windowTitle(), "保存設定");
    EXPECT_TRUE(d.isModal());
    const std::pair<QString, QString> captions[] = {
        {d.Frame4->title(), "画像生データ"},
        {d.chk_save->text(), "保存"},
        {d.chk_lr->text(), "左右反転処理"},
        {d.chk_date->text(), "日付付加"},
        {d.Frame1->title(), "保存形式"},
        {d.opt_type[1]->text(), "Jpeg(EXIF)"},
        {d.opt_type[0]->text(), "Jpeg(4.4.4)"},
        {d.Frame3->title(), "画質品質"},
        {d.Option1->text(), "最高品質[低圧縮率:2]"},
        {d.Option2->text(), "高品質[中圧縮率:24]"},
        {d.Option3->text(), "低品質[高圧縮率:56]"},
        {d.Command1->text(), "OK"},
        {d.Command2->text(), "Cancel"},
    };
    for (const auto &[actual, expected] : captions)
        EXPECT_EQ(actual, expected);
    EXPECT_EQ(d.Frame2->title(), ""); // headed by the mirroring box instead
    // The delay controls still exist and hold a text, though the user can neither see nor reach
    // them.
    for (QWidget *w : std::initializer_list<QWidget *>{d.Label1, d.txt_delay}) {
        EXPECT_FALSE(w->isVisible());
        EXPECT_FALSE(w->isEnabled());
    }
    EXPECT_EQ(d.txt_delay->text(), "15");
    for (const char *name : {"Frame1", "Frame2", "Frame3", "Frame4", "chk_save", "chk_lr",
                             "chk_date", "opt_type(0)", "opt_type(1)", "Option1", "Option2",
                             "Option3", "Label1", "txt_delay", "Command1", "Command2"})
        EXPECT_NE(d.findChild<QWidget *>(name), nullptr) << name;
}

TEST(FrmSave, OpeningWithMirroringOffClearsTheDateFlagEvenOnCancel)
{
    ModuleValues v;
    // The combination of mirroring off and date on cannot be shown, because the date box depends
    // on the mirroring box. Opening resolves it by clearing the flag in the values themselves, so
    // Cancel has nothing to restore.
    v.LrFlg = false;
    v.DateFlg = true;
    Opened o(v);
    EXPECT_FALSE(o.dialog.chk_lr->isChecked());
    EXPECT_FALSE(o.dialog.chk_date->isChecked());
    EXPECT_FALSE(o.dialog.chk_date->isEnabled());
    EXPECT_FALSE(v.DateFlg);
    o.click(o.dialog.Command2);
    EXPECT_EQ(o.dialog.result(), QDialog::Rejected);
    EXPECT_FALSE(v.DateFlg);
    EXPECT_FALSE(v.LrFlg);
}

TEST(FrmSave, MirroringBoxGovernsTheDateBox)
{
    ModuleValues v;
    v.LrFlg = true;
    v.DateFlg = true;
    Opened o(v);
    FrmSave &d = o.dialog;
    EXPECT_TRUE(d.chk_lr->isChecked());
    EXPECT_TRUE(d.chk_date->isEnabled());
    EXPECT_TRUE(d.chk_date->isChecked());
    o.click(d.chk_lr); // off
    EXPECT_FALSE(d.chk_date->isChecked());
    EXPECT_FALSE(d.chk_date->isEnabled());
    // Switching mirroring off discards the date choice; switching it on again only makes the box
    // usable.
    o.click(d.chk_lr); // on again: usable, still off
    EXPECT_TRUE(d.chk_date->isEnabled());
    EXPECT_FALSE(d.chk_date->isChecked());
    // Here mirroring was on at opening, so the flag was left alone and changes only with OK.
    EXPECT_TRUE(v.DateFlg) << "nothing is taken before OK";
    o.click(d.Command1);
    EXPECT_FALSE(v.DateFlg);
    EXPECT_TRUE(v.LrFlg);
}

TEST(FrmSave, QualityClassOnOpening)
{
    const struct {
        qint16 stored;
        int option; // 1, 2 or 3
        qint16 after;
    } rows[] = {
        {5, 1, 2},   {-3, 1, 2},  {9, 1, 2},   {10, 2, 10}, {24, 2, 24},
        {30, 2, 30}, {49, 2, 49}, {50, 3, 56}, {56, 3, 56}, {80, 3, 56},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.stored);
        ModuleValues v;
        v.Quality = r.stored;
        Opened o(v);
        QRadioButton *options[] = {o.dialog.Option1, o.dialog.Option2, o.dialog.Option3};
        // Checks all three buttons, so a second checked option would fail as well as a missing
        // one.
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ(options[i]->isChecked(), i + 1 == r.option);
        EXPECT_EQ(v.Quality, r.after);
    }
}

TEST(FrmSave, QualityOptionsTakeEffectAtOnce)
{
    ModuleValues v;
    v.Quality = 30;
    {
        // The inner scope closes this dialog before a second one is opened on the same values.
        Opened o(v);
        o.click(o.dialog.Option3);
        EXPECT_EQ(v.Quality, 56);
        o.click(o.dialog.Command2); // Cancel keeps the choice
    }
    EXPECT_EQ(v.Quality, 56);
    v.Quality = 30;
    Opened o(v);
    // Clicking a radio button that is already checked does not toggle it, so 30 is not replaced by
    // 24. Only after Option1 has been chosen does Option2 write its own value.
    o.click(o.dialog.Option2); // already selected: a hand-edited value stays
    EXPECT_EQ(v.Quality, 30);
    o.click(o.dialog.Option1);
    EXPECT_EQ(v.Quality, 2);
    o.click(o.dialog.Option2);
    EXPECT_EQ(v.Quality, 24);
}

TEST(FrmSave, FormatFollowsJpegTypAndOkTakesTheBoxes)
{
    const struct {
        qint16 stored;
        bool exifShown;
    } rows[] = {{98, true}, {10, false}, {0, true}, {77, true}};
    // Only 10 shows the 4.4.4 option; the other stored numbers fall back to the EXIF option. The
    // fallback affects the display alone, so 77 is still 77 after Cancel.
    for (const auto &r : rows) {
        SCOPED_TRACE(r.stored);
        ModuleValues v;
        v.JpegTyp = JpegType(r.stored);
        Opened o(v);
        EXPECT_EQ(o.dialog.opt_type[1]->isChecked(), r.exifShown);
        EXPECT_EQ(o.dialog.opt_type[0]->isChecked(), !r.exifShown);
        o.click(o.dialog.Command2);
        EXPECT_EQ(v.JpegTyp, JpegType(r.stored)) << "Cancel leaves the format";
    }

    ModuleValues v;
    v.JpegTyp = JpegType::Exif; // as after start-up
    v.RawFlg = false;
    v.Delay = 15;
    Opened o(v);
    o.click(o.dialog.opt_type[0]);
    o.click(o.dialog.chk_save);
    // Must come before the date box, which stays disabled while mirroring is off and would ignore
    // the click.
    o.click(o.dialog.chk_lr);
    o.click(o.dialog.chk_date);
    o.click(o.dialog.Command1);
    EXPECT_EQ(o.dialog.result(), QDialog::Accepted);
    EXPECT_FALSE(o.dialog.isVisible());
    EXPECT_EQ(v.JpegTyp, JpegType::Jpeg444);
    EXPECT_TRUE(v.RawFlg);
    EXPECT_TRUE(v.LrFlg);
    EXPECT_TRUE(v.DateFlg);
    // The hidden delay box also holds 15, so the delay is the same after OK.
    EXPECT_EQ(v.Delay, 15);
}

} // namespace
