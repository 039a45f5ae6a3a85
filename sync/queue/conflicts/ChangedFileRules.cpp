#include "sync/queue/conflicts/ChangedFileRules.h"

#include "core/model/AccountContent.h"
#include "core/model/File.h"
#include "sync/queue/EngineLink.h"
#include "sync/queue/SyncQueue.h"

bool ChangedFileRules::apply()
{
    const QList<FilePtr> changed = lists().filesChangedOnServer;
    for (const FilePtr &document : changed) {
        const FilePtr known = engine().knownContent().findFile(document->documentId());
        if (!known)
            continue;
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
    if (!localChanges.contains(known))
        return false;
    if (settleIfAlike(document, known) || settleContentIfAlike(document, known) ||
        settleIfLanded(document, known))
        return true;
    log(format, File::toString(document), File::toString(known));
    askRepeat();
    queue().renameLocalAsConflict(known->localFile(), conflictKind);
    localChanges.removeAll(known);
    return true;
}
