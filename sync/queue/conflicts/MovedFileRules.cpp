/*
 * Settles each document the server moved against local work. First come local moves or changes of
 * the same file, found by document id. Then come local items that stand at the document's new
 * place. A settle renames the local loser as a conflict and asks for a repeat, and apply stops as
 * soon as a repeat is asked.
 */
#include "sync/queue/conflicts/MovedFileRules.h"

#include "core/model/AccountContent.h"
#include "core/model/File.h"
#include "core/model/LocalFile.h"
#include "sync/queue/EngineLink.h"
#include "sync/queue/SyncQueue.h"
#include "sync/queue/conflicts/DeletedTreeRules.h"

#include <algorithm>

bool MovedFileRules::apply()
{
    const QList<FilePtr> moved = lists().filesMovedOnServer;
    for (const FilePtr &document : moved) {
        if (settleSameFile(document))
            return true;
        settleAtNewPlace(document);
        if (repeatAsked())
            return true;
    }
    return false;
}

bool MovedFileRules::settleSameFile(const FilePtr &document)
{
    // A document with no known record can only clash at its new place.
    const FilePtr known = engine().knownContent().findFile(document->documentId());
    if (!known)
        return false;
    if ((movedLocally(known) || lists().filesChangedLocally.contains(known)) &&
        settleIfAlike(document, known))
        return true;
    if (lists().filesMovedLocally.contains(known) && settleMoveIfAlike(document, known))
        return true;
    // A local move loses to the server's: its file is renamed with conflict kind 1.
    if (movedLocally(known)) {
        log(QStringLiteral("%1 conflict: move-move file %2"), File::toString(known));
        settle(known->localFile(), 1);
        return true;
    }
    // Moved out of a folder the server then removed, the file's old place is
    // gone: the edit follows the file and goes up at its new place.
    if (lists().filesChangedLocally.contains(known) &&
        !DeletedTreeRules::liesInRemovedTree(lists(), known->folder())) {
        log(QStringLiteral("%1 conflict: move-mod file %2"), File::toString(known));
        settle(known->localFile(), 10);
        return true;
    }
    return false;
}

// Moved within its room, or its own file moved into another room (which
// stands as a copy of the document there).
bool MovedFileRules::movedLocally(const FilePtr &known) const
{
    if (lists().filesMovedLocally.contains(known))
        return true;
    const LocalFilePtr own = known->localFile();
    // A copy whose file is the known record's own local file counts as a move.
    return own && std::any_of(lists().copiesMadeLocally.cbegin(), lists().copiesMadeLocally.cend(),
                              [&](const LocalCopy &copy) {
                                  return copy.source == known && copy.copy == own;
                              });
}

void MovedFileRules::settleAtNewPlace(const FilePtr &document)
{
    const QList<LocalFilePtr> created = newFilesAndCopies();
    // Each new file or copy at the document's new place loses with kind 4, unless keepClashingItem
    // keeps it. Locally moved files there lose with kind 2. Several items can be settled before
    // apply checks repeatAsked.
    for (const LocalFilePtr &item : created) {
        if (!queue().matchesFileLocation(document, item) ||
            keepClashingItem(item, document->filename()))
            continue;
        log(QStringLiteral("%1 conflict: moveto-new file %2"), File::toString(document));
        settle(item, 4);
    }
    const QList<FilePtr> moved = lists().filesMovedLocally;
    for (const FilePtr &file : moved) {
        const LocalFilePtr item = file->localFile();
        if (!queue().matchesFileLocation(document, item) ||
            keepClashingItem(item, document->filename()))
            continue;
        log(QStringLiteral("%1 conflict: moveto-moveto file %2 %3"), File::toString(document),
            LocalFile::toString(item));
        settle(item, 2);
    }
}

void MovedFileRules::settle(const LocalFilePtr &loser, int conflictKind)
{
    // A repeat is asked first, so the renamed file is gathered again.
    askRepeat();
    queue().renameLocalAsConflict(loser, conflictKind);
}
