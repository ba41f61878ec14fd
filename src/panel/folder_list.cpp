#include "panel/folder_list.h"

#include <QDir>
#include <QFileInfo>
#include <QIcon>
#include <QStyle>
#include <QUrl>

FolderList::FolderList(QWidget *parent) : QListWidget(parent)
{
    path_ = QDir::currentPath();
    refresh();
    connect(this, &QListWidget::itemDoubleClicked, this, &FolderList::openItem);
}

bool FolderList::setPath(const QString &path)
{
    if (path.isEmpty())
        return false;
    const QFileInfo info(path);
    if (!info.exists() || !info.isDir())
        return false;
    const QString clean = QDir::cleanPath(info.absoluteFilePath());
    // Compared before path_ is overwritten. Setting the current folder again redraws the list,
    // which picks up new sub-folders, but emits no pathChanged; callers that need a reaction must
    // trigger it themselves.
    const bool changed = clean != path_;
    path_ = clean;
    refresh();
    if (changed)
        emit pathChanged(path_);
    return true;
}

void FolderList::refresh()
{
    clear();
    // The chain from the root down, indented by depth, the current one marked.
    QStringList chain;
    QDir d(path_);
    while (true) {
        chain.prepend(d.absolutePath());
        if (d.isRoot() || !d.cdUp())
            break;
    }
    // One icon for every item: the style makes a new one, pixmaps and all,
    // each time it is asked, which for a folder of hundreds of sub-folders
    // was tens of megabytes.
    const QIcon openIcon = style()->standardIcon(QStyle::SP_DirOpenIcon);
    const QIcon closedIcon = style()->standardIcon(QStyle::SP_DirIcon);
    int depth = 0;
    for (const QString &p : chain) {
        const QString name = QDir(p).isRoot() ? QDir::toNativeSeparators(p) : QDir(p).dirName();
        auto *it = new QListWidgetItem(openIcon,
                                       QString(depth * 2, QLatin1Char(' ')) + name, this);
        it->setData(Qt::UserRole, p);
        if (p == path_)
            setCurrentItem(it);
        ++depth;
    }
    const QStringList subs =
        QDir(path_).entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name | QDir::IgnoreCase);
    for (const QString &s : subs) {
        auto *it = new QListWidgetItem(closedIcon,
                                       QString(depth * 2, QLatin1Char(' ')) + s, this);
        it->setData(Qt::UserRole, QDir(path_).filePath(s));
    }
}

void FolderList::openItem(QListWidgetItem *item)
{
    // The path is copied out of the item before setPath runs, since its refresh clears the list
    // and deletes the item.
    if (item)
        setPath(item->data(Qt::UserRole).toString());
}

QString pickedFolderPath(const QString &choice)
{
    if (choice.isEmpty())
        return {};
    const QUrl url(choice, QUrl::StrictMode);
    if (url.isLocalFile())
        return url.toLocalFile();
    // One letter before ":" is a drive, not a scheme.
    if (url.isValid() && url.scheme().size() > 1)
        return {};
    return choice;
}
