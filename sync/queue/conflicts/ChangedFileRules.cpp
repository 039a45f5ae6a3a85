/*
 * Settles each server-changed document that the user also edited or moved locally. Harmless cases
 * are recorded as no conflict: same bytes, same move, or a revision that already landed. In any
 * other case the local file is renamed as a conflict copy. apply stops at the first document
 * settled either way and returns true, so the lists are collected again before the next case is
 * weighed.
 */
#include "sync/queue/conflicts/ChangedFileRules.h"

#include "core/base/VPath.h"
#include "core/model/AccountContent.h"
#include "core/model/File.h"
#include "core/model/Folder.h"
#include "core/model/LocalFile.h"
#include "sync/queue/EngineLink.h"
#include "sync/queue/SyncQueue.h"
#include "sync/queue/conflicts/DeletedTreeRules.h"

bool ChangedFileRules::apply()
{
    // Iterates a copy, because the settle steps remove documents from filesChangedOnServer.
    const QList<FilePtr> changed = lists().filesChangedOnServer;
    for (const FilePtr &document : changed) {
        // Only documents already in the known content can clash with a local change; any other
        // document is skipped here.
        const FilePtr known = engine().knownContent().findFile(document->documentId());
        if (!known)
            continue;
        // The edit list is checked first, so a file that was both edited and moved is handled
        // under the edit's format and kind.
        if (settle(document, known, lists().filesChangedLocally,
                   QStringLiteral("%1 conflict: mod-mod file %2 %3"), 8) ||
            settle(document, known, lists().filesMovedLocally,
                   QStringLiteral("%1 conflict: mod-move file %2 %3"), 11))
            return true;
    }
    return false;
}

bool ChangedFileRules::settle(const FilePtr &document, const FilePtr &known,
                              QList<FilePtr> &localChanges, const QString &format, int conflictKind)
{
    // Returns false when the file has no entry in this list, which lets apply try the next list.
    if (!localChanges.contains(known))
        return false;
    // A file the user did not edit, moved where the server moved it (the
    // engine's own rename of it, cut off by a kill before it was recorded),
    // is no conflict: the moves are one, and the revision comes down.
    if (settleIfAlike(document, known) || settleContentIfAlike(document, known) ||
        settleIfLanded(document, known) ||
        (!lists().filesChangedLocally.contains(known) && settleMoveIfAlike(document, known)))
        return true;
    log(format, File::toString(document), File::toString(known));
    askRepeat();
    // The local file is renamed as a conflict, passing copyPlace's path. The file then leaves this
    // change list, so it is not handled again.
    queue().renameLocalAsConflict(known->localFile(), conflictKind, copyPlace(document, known));
    localChanges.removeAll(known);
    return true;
}

QString ChangedFileRules::copyPlace(const FilePtr &document, const FilePtr &known) const
{
    // Empty unless the local file lies in a tree the server removed. In that case the copy goes
    // beside the document's new parent, but only when that parent has a local folder outside any
    // removed tree.
    if (!DeletedTreeRules::liesInRemovedTree(lists(), known->localFile()))
        return QString();
    const FolderPtr folder =
        engine().knownContent().findParentFolder(document->parentId(), document->parentType());
    const LocalFilePtr place = folder ? folder->localFile() : LocalFilePtr();
    if (!place || DeletedTreeRules::liesInRemovedTree(lists(), folder))
        return QString();
    return VPath::join(place->fullPath(), document->filename());
}
