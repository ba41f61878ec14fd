/*
 * Puts the station's prompts on screen as Qt message boxes and file dialogs. Apart from beep, each
 * call waits in the dialog's own event loop until the user answers, so timers and signals go on
 * being served meanwhile.
 */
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
    // Cancel, Escape and closing the box all count as no.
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
    // A cancelled dialog gives a null string, so isEmpty() tells a cancel here as it does for
    // pickFolder.
    return QFileDialog::getOpenFileName(parent, title, startDir, filter);
}

void QtPrompter::beep()
{
    QApplication::beep();
}
