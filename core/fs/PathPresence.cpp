#include "core/fs/PathPresence.h"

#include <QFile>

#include <sys/stat.h>

namespace PathPresence {
// One lstat: it finds a link whether or not its target exists.
bool somethingAt(const QString &path)
{
    struct stat info
    {};
    return ::lstat(QFile::encodeName(path).constData(), &info) == 0;
}
} // namespace PathPresence
