#pragma once
// The about box: the program's title, icon and version, and a button that
// starts the platform's system-information tool when there is one.

#include <QDialog>
#include <QPixmap>
#include <array>
#include <functional>

class Prompter;
class QLabel;
class QPushButton;

// The program's icon: a whole-sky dome with the sun, drawn at any size.
QPixmap programIcon(int size);

class frmAbout : public QDialog {
    Q_OBJECT
public:
    frmAbout(Prompter &prompter, QWidget *parent = nullptr);

    void StartSysInfo();
    // One text value of the platform's machine-wide configuration store;
    // false and an empty text when it is missing (always, off Windows).
    bool GetKeyValue(const QString &root, const QString &keyPath, const QString &valueName,
                     QString &text) const;

    // Finding and starting the tool; tests hand in their own.
    std::function<QString(const QString &name)> findTool;
    std::function<bool(const QString &path)> startTool;

    QLabel *picIcon = nullptr;
    QLabel *lblTitle = nullptr;
    QLabel *lblVersion = nullptr;
    std::array<QWidget *, 2> Line1{}; // white over grey: an etched line
    QPushButton *cmdOK = nullptr;
    QPushButton *cmdSysInfo = nullptr;

private:
    void buildControls();
    void Form_Load();
    bool startIfPresent(const QString &path);

    Prompter &prompter_;
};
