#pragma once

#include <QString>

namespace PathPresence {
// Whether anything is at exactly this path: a file, a folder or a symbolic
// link, a dangling one included (it still takes the name).
bool somethingAt(const QString &path);
} // namespace PathPresence
