/*
 * Path checks that do not follow a final link. somethingAt is one lstat; openFileBelow walks from
 * a root descriptor one openat per step; nonFolderAbove climbs the parents of a cleaned path.
 */
#include "core/fs/PathPresence.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <fcntl.h>
#include <sys/stat.h>

namespace PathPresence {
// One lstat: it finds a link whether or not its target exists.
bool somethingAt(const QString &path)
{
    struct stat info
    {};
    return ::lstat(QFile::encodeName(path).constData(), &info) == 0;
}

OwnedFd openFileBelow(const QString &root, const QString &relative)
{
    const QStringList steps = relative.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    // An empty path or any ".." step is refused before anything is opened, so the walk stays below
    // root.
    if (steps.isEmpty() || steps.contains(QStringLiteral("..")))
        return {};
    OwnedFd folder(::open(QFile::encodeName(root).constData(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    for (qsizetype i = 0; folder.isValid() && i + 1 < steps.size(); ++i) {
        folder = OwnedFd(::openat(folder.get(), QFile::encodeName(steps[i]).constData(),
                                  O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    }
    if (!folder.isValid())
        return {};
    OwnedFd file(::openat(folder.get(), QFile::encodeName(steps.last()).constData(),
                          O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat info
    {};
    if (!file.isValid() || ::fstat(file.get(), &info) != 0 || !S_ISREG(info.st_mode))
        return {};
    return file;
}

QString nonFolderAbove(const QString &path)
{
    QString folder = QDir::cleanPath(path);
    // Stops when a folder's parent is the folder itself, as at "/" or at "." for a relative name.
    for (QString parent = QFileInfo(folder).path(); parent != folder;
         parent = QFileInfo(folder).path()) {
        folder = parent;
        if (somethingAt(folder) && !QFileInfo(folder).isDir())
            return folder;
    }
    return QString();
}
} // namespace PathPresence
