#pragma once

#include <QString>

namespace PathPresence {
// Whether anything is at exactly this path: a file, a folder or a symbolic
// link, a dangling one included (it still takes the name).
bool somethingAt(const QString &path);
// The nearest of the folders above path (path itself not included) that is
// there but is no folder, a file or a link that leads to none; empty when
// every one of them that is there is a folder.
QString nonFolderAbove(const QString &path);
} // namespace PathPresence
