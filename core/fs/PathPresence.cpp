#include "core/fs/PathPresence.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <sys/stat.h>

namespace PathPresence {
// One lstat: it finds a link whether or not its target exists.
bool somethingAt(const QString &path)
{
    struct stat info
    {};
    return ::lstat(QFile::encodeName(path).constData(), &info) == 0;
}

QString nonFolderAbove(const QString &path)
{
    QString folder = QDir::cleanPath(path);
    for (QString parent = QFileInfo(folder).path(); parent != folder;
         parent = QFileInfo(folder).path()) {
        folder = parent;
        if (somethingAt(folder) && !QFileInfo(folder).isDir())
            return folder;
    }
    return QString();
}
} // namespace PathPresence
