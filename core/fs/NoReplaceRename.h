#pragma once

#include <QString>

// Renames from to to unless something already exists at to; returns 0, or
// the error number (EEXIST when to exists, EXDEV across file systems).
// Plain rename(2) would silently replace the target.
int renameNoReplace(const QString &from, const QString &to);
