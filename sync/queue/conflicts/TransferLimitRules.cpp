/*
 * Prunes the transfer lists of this pass before any operation runs. Three steps work in a fixed
 * order on the shared lists(). Server documents without the downloadable flag are dropped. Every
 * local upload list is emptied once the quota is used up. New local files and copies whose
 * extension the queue rejects are removed. apply returns false whatever was dropped.
 */
#include "sync/queue/conflicts/TransferLimitRules.h"

#include "core/model/AccountContent.h"
#include "core/model/File.h"
#include "core/model/LocalFile.h"
#include "sync/queue/EngineLink.h"
#include "sync/queue/SyncQueue.h"

bool TransferLimitRules::apply()
{
    dropDocumentsWithoutContent();
    dropUploadsOverQuota();
    dropUnsupportedTypes();
    return false;
}

void TransferLimitRules::dropDocumentsWithoutContent()
{
    lists().filesNewOnServer.removeIf(
        [](const FilePtr &file) { return (file->flags() & FileFlags::Downloadable) == 0; });
}

// Renames, moves, folders, downloads and the uploads the user asked for by
// hand still go ahead.
void TransferLimitRules::dropUploadsOverQuota()
{
    const AccountContent *listed = engine().listedContent();
    // Nothing is dropped when no listed content is known, when the allowed quota is zero or less,
    // or while the transferred amount is below it. For example, 100 allowed and 100 transferred
    // clears the lists, while 99 transferred does not.
    if (!listed || listed->quotaAllowed() <= 0 ||
        listed->quotaTransferred() < listed->quotaAllowed())
        return;
    log(QStringLiteral("%1 warning: quota exceeded, skipping uploads"));
    lists().filesNewLocally.clear();
    lists().copiesMadeLocally.clear();
    lists().filesChangedLocally.clear();
}

void TransferLimitRules::dropUnsupportedTypes()
{
    // The loop runs over a copy, because removeAll changes filesNewLocally itself.
    const QList<LocalFilePtr> created = lists().filesNewLocally;
    for (const LocalFilePtr &item : created) {
        if (queue().isExtensionSupported(item))
            continue;
        log(QStringLiteral("%1 warning: skipping unsupported extension for %2"), item->fullPath());
        lists().filesNewLocally.removeAll(item);
    }
    auto &copies = lists().copiesMadeLocally;
    // erase hands back the entry after the removed one, so the iterator is only advanced by hand
    // when the copy is kept.
    for (auto entry = copies.begin(); entry != copies.end();) {
        if (queue().isExtensionSupported(entry->copy)) {
            ++entry;
            continue;
        }
        log(QStringLiteral("%1 warning: skipping unsupported extension for copy %2"),
            entry->copy->fullPath());
        entry = copies.erase(entry);
    }
}
