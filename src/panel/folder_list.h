#pragma once
// The data folder list: shows the chain of folders from the root down to the
// current folder, then the current folder's sub-folders. Double-clicking a
// listed folder makes it current. Its path is the data folder.

#include <QListWidget>

class FolderList : public QListWidget {
    Q_OBJECT
public:
    explicit FolderList(QWidget *parent = nullptr);

    QString path() const { return path_; }
    // False, and nothing changes, when the folder does not exist.
    bool setPath(const QString &path);

signals:
    void pathChanged(const QString &path);

private:
    void refresh();
    void openItem(QListWidgetItem *item);
    QString path_;
};

// What a folder picker's answer gives as a file-system path: the path itself,
// a file: URL's local path, or nothing for a virtual location (another URL
// scheme), which the caller treats like Cancel.
QString pickedFolderPath(const QString &choice);
