#pragma once

#include <QByteArray>
#include <QString>

// Renames from to to unless something already exists at to; returns 0, or
// the error number (EEXIST when to exists, EXDEV across file systems).
// Plain rename(2) would silently replace the target.
int renameNoReplace(const QString &from, const QString &to);
// The same for two names (file-system bytes) in the folder of a descriptor.
int renameNoReplaceAt(int folderFd, const QByteArray &from, const QByteArray &to);
