#include "core/fs/NoReplaceRename.h"

#include <QFile>

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>

int renameNoReplace(const QString &from, const QString &to)
{
    return renameNoReplaceAt(AT_FDCWD, QFile::encodeName(from), QFile::encodeName(to));
}

int renameNoReplaceAt(int folderFd, const QByteArray &from, const QByteArray &to)
{
    if (::renameat2(folderFd, from.constData(), folderFd, to.constData(), RENAME_NOREPLACE) == 0)
        return 0;
    if (errno != EINVAL && errno != ENOSYS)
        return errno;
    // A file system without the flag: refuse an existing target ourselves.
    // (EINVAL also means a folder moved into itself; rename says so again.)
    struct stat info
    {};
    if (::fstatat(folderFd, to.constData(), &info, AT_SYMLINK_NOFOLLOW) == 0)
        return EEXIST;
    return ::renameat(folderFd, from.constData(), folderFd, to.constData()) == 0 ? 0 : errno;
}
