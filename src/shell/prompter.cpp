#include "shell/prompter.h"

#include <QApplication>
#include <QFileDialog>
#include <QMessageBox>

void QtPrompter::message(QWidget *parent, const QString &text, const QString &title)
{
    QMessageBox::information(parent, title, text, QMessageBox::Ok);
}

bool QtPrompter::question(QWidget *parent, const QString &text, const QString &title)
{
    QMessageBox box(QMessageBox::Warning, title, text, QMessageBox::Ok | QMessageBox::Cancel,
                    parent);
    return box.exec() == QMessageBox::Ok;
}

QString QtPrompter::pickFolder(QWidget *parent, const QString &title, const QString &startDir)
{
    // Files are listed too, as on the station's original platform; choosing
    // one is refused by the caller.
    QFileDialog dlg(parent, title, startDir);
    dlg.setFileMode(QFileDialog::Directory);
    dlg.setOption(QFileDialog::DontUseNativeDialog, true);
    if (dlg.exec() != QDialog::Accepted || dlg.selectedFiles().isEmpty())
        return {};
    return dlg.selectedFiles().constFirst();
}

QString QtPrompter::openFile(QWidget *parent, const QString &title, const QString &filter,
                             const QString &startDir)
{
    return QFileDialog::getOpenFileName(parent, title, startDir, filter);
}

void QtPrompter::beep()
{
    QApplication::beep();
}

bool runsUnattended(const QString &platformName, bool unattendedFlag)
{
    return unattendedFlag || platformName == QLatin1String("offscreen");
}

void UnattendedPrompter::answered(const QString &asked, const QString &answer)
{
    if (!log_)
        return;
    // One log line per prompt, whatever line breaks the text has.
    log_(QStringLiteral("Unattended: ") + asked.simplified() + QStringLiteral(" -> ") + answer);
}

void UnattendedPrompter::message(QWidget *, const QString &text, const QString &)
{
    answered(text, QStringLiteral("OK"));
}

bool UnattendedPrompter::question(QWidget *, const QString &text, const QString &)
{
    answered(text, QStringLiteral("OK"));
    return true;
}

QString UnattendedPrompter::pickFolder(QWidget *, const QString &title, const QString &)
{
    answered(title, QStringLiteral("Cancel"));
    return {};
}

QString UnattendedPrompter::openFile(QWidget *, const QString &title, const QString &,
                                     const QString &)
{
    answered(title, QStringLiteral("Cancel"));
    return {};
}
