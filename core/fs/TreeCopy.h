#pragma once

#include <QString>

#include <sys/types.h>

// Copies a file, a symbolic link or a folder with everything in it to a path
// that must not exist yet. Permissions, modification times and the "user."
// extended attributes (where the item ids live) travel with each item;
// links are copied as links and never followed.
class TreeCopy
{
public:
    // 0, or the error number that stopped the copy. What was copied before
    // the failure stays: the caller copies to a scratch name and removes it.
    int copy(const QString &from, const QString &to);

    // True when the target file system could not hold some attributes.
    bool attributesLost() const { return attributesLost_; }

private:
    int copyItem(const QByteArray &from, const QByteArray &to);
    int copyFile(const QByteArray &from, const QByteArray &to, mode_t mode);
    int copyFolder(const QByteArray &from, const QByteArray &to);
    int copyAttributes(int fromFd, int toFd);

    bool attributesLost_ = false;
};
