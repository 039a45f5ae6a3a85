#pragma once

#include "core/fs/OwnedFd.h"

#include <QString>

namespace PathPresence {
// Whether anything is at exactly this path: a file, a folder or a symbolic
// link, a dangling one included (it still takes the name).
bool somethingAt(const QString &path);
// The plain file at relative (separated by '/') below root, opened for
// reading. The root is reached as the account's root is, a link to it
// followed; below it no link is: a folder the user replaced by a link
// leads nowhere, and neither does a link, a pipe or a device at the file's
// place. An invalid descriptor when there is no such file.
OwnedFd openFileBelow(const QString &root, const QString &relative);
// The nearest of the folders above path (path itself not included) that is
// there but is no folder, a file or a link that leads to none; empty when
// every one of them that is there is a folder.
QString nonFolderAbove(const QString &path);
} // namespace PathPresence
