#pragma once

#include "sync/queue/conflicts/ConflictGroup.h"

// A document with a new revision on the server that the user also changed or
// moved: the server's revision wins, and the local version survives under a
// conflict name. A local file that already holds that revision under the
// document's name is no conflict. The first case ends the rules.
class ChangedFileRules : public ConflictGroup
{
public:
    using ConflictGroup::ConflictGroup;
    bool apply() override;

private:
    // The local version of a document changed or moved locally too loses.
    bool settle(const FilePtr &document, const FilePtr &known, QList<FilePtr> &localChanges,
                const QString &format, int conflictKind);
    // Where the local version's conflict copy is named after: the document's
    // place on disk when the server moved it out of a folder it then
    // removed, so that the copy is not taken away with that folder; else the
    // file's own place (an empty path).
    QString copyPlace(const FilePtr &document, const FilePtr &known) const;
};
