#pragma once

#include <QDateTime>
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
        Unchanged, // the file must still have this size and modification time
    };

    static ReplaceCondition any() { return {}; }
    static ReplaceCondition absent() { return {Kind::Absent, -1, {}, {}}; }
    static ReplaceCondition unchanged(qint64 fileSize, const QDateTime &lastModified)
    {
        return {Kind::Unchanged, fileSize, lastModified, {}};
    }

    // Whether the item at path is as the condition wants it now.
    bool holdsFor(const QString &path) const;
    // The same for what one lstat found at the path; null for nothing there.
    bool holdsFor(const struct stat *found) const;

    Kind kind = Kind::Any;
    qint64 size = -1;
    QDateTime modified;
    // When not empty, the new file carries it as its LandedRevision id
    // attribute from the moment it takes the path.
    QString landingMark;
};
