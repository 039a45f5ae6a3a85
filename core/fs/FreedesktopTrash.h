#pragma once

#include <QString>

// The desktop's trash as freedesktop.org describes it: items on the file
// system of the home trash ($XDG_DATA_HOME/Trash, made when missing) go
// there; items on another file system go to that file system's
// $topdir/.Trash/$uid or $topdir/.Trash-$uid. Each item gets a .trashinfo
// with its percent-encoded original path and the deletion time, so that
// file managers can put it back. When no trash can take an item, nothing
// happens to it.
class FreedesktopTrash
{
public:
    // 0, or the error number that kept the item where it was.
    int moveToTrash(const QString &path);

    // The home trash folder: $XDG_DATA_HOME/Trash (~/.local/share/Trash).
    static QString homeTrash();

private:
    struct Target
    {
        QString trashDir;
        QString infoPath; // the Path= value before encoding
    };

    int findTrash(const QString &item, dev_t device, Target &target) const;
    int claimName(const QString &trashDir, const QString &name, const QByteArray &info,
                  QString &trashedPath, QString &infoFile) const;
};
