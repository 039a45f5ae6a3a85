/*
 * Keeps local file changes out of the queue when the server would refuse them. Three passes, over
 * new files, changed and moved files, and copies, ask the queue whether each item could be created
 * on the server, and drop and log any refusal. Changed files are also dropped when the listed
 * document is not marked updatable. apply always returns false.
 */
#include "sync/queue/conflicts/ReadOnlyFileRules.h"

#include "core/model/AccountContent.h"
#include "core/model/File.h"
#include "core/model/LocalFile.h"
#include "sync/queue/EngineLink.h"
#include "sync/queue/SyncQueue.h"

bool ReadOnlyFileRules::apply()
{
    dropNewFiles();
    dropChangedAndMovedFiles();
    dropCopies();
    return false;
}

void ReadOnlyFileRules::dropNewFiles()
{
    // A copy, since matching items are removed from the live list during the walk.
    const QList<LocalFilePtr> created = lists().filesNewLocally;
    for (const LocalFilePtr &item : created) {
        if (queue().canCreateOnServer(item))
            continue;
        logRefused(item);
        lists().filesNewLocally.removeAll(item);
    }
}

void ReadOnlyFileRules::dropChangedAndMovedFiles()
{
    const QList<FilePtr> files = lists().filesChangedLocally + lists().filesMovedLocally;
    for (const FilePtr &file : files) {
        const LocalFilePtr item = file->localFile();
        // A record with no local file skips the place check but still meets the revisions check.
        if (item && !queue().canCreateOnServer(item)) {
            logRefused(item);
            lists().filesChangedLocally.removeAll(file);
            lists().filesMovedLocally.removeAll(file);
        }
        // Only the change is dropped: a move of a document that takes no revisions still goes up.
        if (refusesRevisions(file))
            lists().filesChangedLocally.removeAll(file);
    }
}

void ReadOnlyFileRules::dropCopies()
{
    auto &copies = lists().copiesMadeLocally;
    for (auto entry = copies.begin(); entry != copies.end();) {
        if (queue().canCreateOnServer(entry->copy)) {
            ++entry;
            continue;
        }
        logRefused(entry->copy);
        // erase returns the next entry, so the iterator is not advanced on this path.
        entry = copies.erase(entry);
    }
}

bool ReadOnlyFileRules::refusesRevisions(const FilePtr &file) const
{
    AccountContent *listed = engine().listedContent();
    const FilePtr server = listed ? listed->findFile(file->documentId()) : FilePtr();
    // A document whose flags lack Updatable, or one missing from the listing, yields true.
    return !server || (server->flags() & FileFlags::Updatable) == 0;
}

void ReadOnlyFileRules::logRefused(const LocalFilePtr &item) const
{
    log(QStringLiteral("%1 info: will not create file in readonly tree: %2"),
        LocalFile::toString(item));
}
