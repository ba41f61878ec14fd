#pragma once
// The display and save settings dialog: whether the raw picture stays,
// whether a mirrored edit copy is made and stamped with the date, and the
// copy's JPEG variant and compression. It edits the module values directly;
// they reach the settings store with the next writeSetup. Every opening
// loads afresh from the values (build a new dialog each time).

#include <QDialog>
#include <array>

struct ModuleValues;
class QCheckBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;

class FrmSave : public QDialog {
    Q_OBJECT
public:
    explicit FrmSave(ModuleValues &values, QWidget *parent = nullptr);

    QGroupBox *Frame1 = nullptr; // "保存形式"
    QGroupBox *Frame2 = nullptr; // headed by chk_lr
    QGroupBox *Frame3 = nullptr; // "画質品質"
    QGroupBox *Frame4 = nullptr; // "画像生データ"
    QCheckBox *chk_save = nullptr;
    QCheckBox *chk_lr = nullptr;
    QCheckBox *chk_date = nullptr;
    std::array<QRadioButton *, 2> opt_type{}; // 0 "Jpeg(4.4.4)", 1 "Jpeg(EXIF)"
    QRadioButton *Option1 = nullptr;          // Quality 2
    QRadioButton *Option2 = nullptr;          // Quality 24
    QRadioButton *Option3 = nullptr;          // Quality 56
    QLabel *Label1 = nullptr;
    QLineEdit *txt_delay = nullptr;
    QPushButton *Command1 = nullptr; // OK
    QPushButton *Command2 = nullptr; // Cancel

    void Command1_Click();
    void Command2_Click();

private:
    void buildControls();
    void Form_Load();
    void chk_lr_Click();
    void setQuality(qint16 quality);

    ModuleValues &values_;
};
