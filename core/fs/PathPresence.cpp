#include "core/fs/PathPresence.h"

#include <QFileInfo>

namespace PathPresence {
bool somethingAt(const QString &path)
{
    const QFileInfo info(path);
    return info.exists() || info.isSymLink();
}
} // namespace PathPresence
