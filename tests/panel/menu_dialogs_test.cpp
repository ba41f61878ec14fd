// The settings and help menus open their dialogs modally over the main window.

#include "panel/about_box.h"
#include "panel/save_dialog.h"
#include "settings/setting_keys.h"
#include "shell/main_window.h"
#include "test_station.h"

#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QTimer>
#include <gtest/gtest.h>

namespace {

struct Seen {
    QString className, title;
    QWidget *parent = nullptr;
    bool modal = false;
};

// Triggers the action and, once its dialog runs, notes it and closes it.
Seen openAndClose(QAction *action, std::function<void(QDialog *)> whileOpen = {})
{
    Seen seen;
    // Queued before trigger() because that call blocks while the dialog runs its own event loop;
    // the timer fires inside that loop. Capturing locals by reference works because they outlive
    // the blocked call.
    QTimer::singleShot(0, [&] {
        auto *dialog = qobject_cast<QDialog *>(QApplication::activeModalWidget());
        // Without a modal dialog, the result keeps its defaults and the caller's className check
        // fails.
        if (!dialog)
            return;
        seen = {QString::fromLatin1(dialog->metaObject()->className()), dialog->windowTitle(),
                dialog->parentWidget(), dialog->isModal()};
        if (whileOpen)
            whileOpen(dialog);
        // Ends the dialog's loop, which lets trigger() return.
        dialog->reject();
    });
    action->trigger();
    return seen;
}

TEST(MenuDialogs, SaveSettingsAndAboutOpenModally)
{
    TestStation t;
    t.profile.store(keys::DataPath, "PathDataFile", t.profile.dataDir());
    frmMain main(*t.station);
    main.show();

    // 80 lies in the low quality class, whose value is 56. The later check for 56 therefore shows
    // that opening alone rewrites the value, since the dialog was closed by reject().
    t.station->values.Quality = 80;
    const Seen save = openAndClose(main.mnuSave);
    EXPECT_EQ(save.className, "FrmSave");
    EXPECT_EQ(save.title, "保存設定");
    EXPECT_EQ(save.parent, &main);
    EXPECT_TRUE(save.modal);
    EXPECT_EQ(t.station->values.Quality, 56) << "the opening loaded the values";

    const Seen about = openAndClose(main.mnuHelpAbout);
    EXPECT_EQ(about.className, "frmAbout");
    EXPECT_EQ(about.title, "Version Informasion Total Velmora");
    EXPECT_EQ(about.parent, &main);
    EXPECT_TRUE(about.modal);
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
}

} // namespace
