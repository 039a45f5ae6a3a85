#include "core/fs/ReplaceCondition.h"

#include <QFileInfo>

bool ReplaceCondition::holdsFor(const QString &path) const
{
    const QFileInfo info(path);
    switch (kind) {
    case Kind::Any:
        return true;
    case Kind::Absent:
        return !info.exists() && !info.isSymLink();
    case Kind::Unchanged:
        return info.isFile() && !info.isSymLink() && info.size() == size &&
               info.lastModified() == modified;
    }
    return false;
}
