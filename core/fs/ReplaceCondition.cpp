#include "core/fs/ReplaceCondition.h"

#include <QFile>

#include <sys/stat.h>

// One lstat: a link at the path is something there, and never the file
// the condition speaks of.
bool ReplaceCondition::holdsFor(const QString &path) const
{
    struct stat info
    {};
    const bool found = ::lstat(QFile::encodeName(path).constData(), &info) == 0;
    return holdsFor(found ? &info : nullptr);
}

bool ReplaceCondition::holdsFor(const struct stat *found) const
{
    switch (kind) {
    case Kind::Any:
        return true;
    case Kind::Absent:
        return found == nullptr;
    case Kind::Unchanged: {
        if (!found || !S_ISREG(found->st_mode) || !modified.isValid())
            return false;
        const qint64 modifiedMs =
            qint64(found->st_mtim.tv_sec) * 1000 + found->st_mtim.tv_nsec / 1000000;
        return found->st_size == size && modifiedMs == modified.toMSecsSinceEpoch();
    }
    }
    return false;
}
