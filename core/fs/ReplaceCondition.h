#pragma once

#include "core/fs/DiskStamp.h"

#include <QByteArray>
#include <QString>

struct stat;

// What must still be at a path for a finished download to be put there: a
// download must never replace a file that someone changed or created while
// the bytes were on their way.
struct ReplaceCondition
{
    enum class Kind
    {
        Any,       // whatever is there is replaced
        Absent,    // nothing may be there
        Unchanged, // the file must still be the one seen (see unchanged)
    };

    static ReplaceCondition any() { return {}; }
    static ReplaceCondition absent() { return {Kind::Absent, {}, {}, {}}; }
    // The file as it was seen: its size, modification time, inode and
    // change time. A rewrite that keeps the first three (a tool that puts
    // the modification time back) still moves the change time, which no
    // user's tool can set; so do the program's own id attributes and
    // renames. Where the change time alone moved, the file is still the one
    // seen only while it holds the seen bytes (seenSha1, the raw SHA-1 of
    // them; empty when they are not known, and then it is not).
    static ReplaceCondition unchanged(const DiskStamp &seen, const QByteArray &seenSha1 = {})
    {
        return {Kind::Unchanged, seen, seenSha1, {}};
    }

    // Whether the item at path is as the condition wants it now.
    bool holdsFor(const QString &path) const;
    // The same for what one lstat found at the path (null for nothing
    // there); bytesOf is the open file of that lstat, read only when the
    // bytes decide (-1: it could not be opened).
    bool holdsFor(const struct stat *found, int bytesOf) const;
    // Whether the bytes may decide: what was found differs from the seen
    // file in its change time alone.
    bool leavesItToTheBytes(const struct stat *found) const;

    Kind kind = Kind::Any;
    DiskStamp seen;
    QByteArray seenSha1;
    // When not empty, the new file carries it as its LandedRevision id
    // attribute from the moment it takes the path.
    QString landingMark;
};
