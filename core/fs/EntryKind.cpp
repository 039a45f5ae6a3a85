/*
 * Classifies a path's own entry with lstat(2), so a link is reported as a link and never as its
 * target, and turns kinds and unusable paths into text for log lines; isSyncable admits plain
 * files and folders only.
 */
#include "core/fs/EntryKind.h"

#include <QFile>

#include <climits>
#include <sys/stat.h>

namespace EntryKinds {
EntryKind at(const QString &path)
{
    struct stat info
    {};
    if (::lstat(QFile::encodeName(path).constData(), &info) != 0)
        return EntryKind::Missing;
    switch (info.st_mode & S_IFMT) {
    case S_IFREG:
        return EntryKind::File;
    case S_IFDIR:
        return EntryKind::Folder;
    case S_IFLNK:
        return EntryKind::SymbolicLink;
    case S_IFIFO:
        return EntryKind::Fifo;
    case S_IFSOCK:
        return EntryKind::Socket;
    // Character and block devices both land here, as does any other type lstat may report.
    default:
        return EntryKind::Device;
    }
}

bool isSyncable(EntryKind kind)
{
    return kind == EntryKind::File || kind == EntryKind::Folder;
}

QString name(EntryKind kind)
{
    switch (kind) {
    case EntryKind::Missing:
        return QStringLiteral("missing item");
    case EntryKind::File:
        return QStringLiteral("file");
    case EntryKind::Folder:
        return QStringLiteral("folder");
    case EntryKind::SymbolicLink:
        return QStringLiteral("symbolic link");
    case EntryKind::Fifo:
        return QStringLiteral("FIFO");
    case EntryKind::Socket:
        return QStringLiteral("socket");
    case EntryKind::Device:
        return QStringLiteral("device node");
    }
    return QString();
}
QString nameProblem(const QString &path)
{
    // PATH_MAX counts the terminating NUL, so with 4096 an encoded path of 4096 bytes is refused
    // and the message says 4095.
    if (QFile::encodeName(path).size() >= PATH_MAX)
        return QStringLiteral("the path is longer than %1 bytes").arg(PATH_MAX - 1);
    // Bytes that are not UTF-8 are read as replacement characters, and the
    // text then names nothing on disk.
    if (path.contains(QChar::ReplacementCharacter) && at(path) == EntryKind::Missing)
        return QStringLiteral("the name is not valid UTF-8");
    // Empty as well for a name that holds U+FFFD but exists on disk under that text.
    return QString();
}
} // namespace EntryKinds
