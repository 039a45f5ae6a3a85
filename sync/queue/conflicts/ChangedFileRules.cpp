#include "sync/queue/conflicts/ChangedFileRules.h"

#include "core/model/AccountContent.h"
#include "core/model/File.h"
#include "sync/queue/SyncQueue.h"

bool ChangedFileRules::apply()
{
    const QList<FilePtr> changed = lists().filesChangedOnServer;
    for (const FilePtr &document : changed) {
        const FilePtr known = queue().knownContent().findFile(document->documentId());
        if (!known)
            continue;
        if (lists().filesChangedLocally.contains(known)) {
            log(QStringLiteral("%1 conflict: mod-mod file %2 %3"), File::toString(document),
                File::toString(known));
            askRepeat();
            queue().renameLocalAsConflict(known->localFile(), 8);
            lists().filesChangedLocally.removeAll(known);
            return true;
        }
        if (lists().filesMovedLocally.contains(known)) {
            log(QStringLiteral("%1 conflict: mod-move file %2 %3"), File::toString(document),
                File::toString(known));
            askRepeat();
            queue().renameLocalAsConflict(known->localFile(), 11);
            lists().filesMovedLocally.removeAll(known);
            return true;
        }
    }
    return false;
}
