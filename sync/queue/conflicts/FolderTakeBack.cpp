/*
 * Rebuilds known folder records under a local folder from its listed counterpart, one level at a
 * time and recursing through each pair. Unlinked local subfolders are paired first by the folder
 * id stored on disk, then by exact name. Pairs are recorded only after both passes, so a name can
 * never claim a listed folder that an id pairs. taken_ is shared across the whole recursion, so a
 * listed folder is taken at most once.
 */
#include "sync/queue/conflicts/FolderTakeBack.h"

#include "core/fs/AlternateStream.h"
#include "core/model/AccountContent.h"
#include "core/model/Folder.h"
#include "core/model/LocalFile.h"
#include "core/model/Room.h"
#include "sync/queue/EngineLink.h"
#include "sync/queue/SyncQueue.h"

#include <utility>

FolderTakeBack::FolderTakeBack(SyncQueue &queue)
    : queue_(queue)
{}

void FolderTakeBack::takeBack(const LocalFilePtr &local, const FolderPtr &listed,
                              const FolderPtr &known)
{
    // Any null argument leaves everything as it is.
    if (!local || !listed || !known)
        return;
    QList<std::pair<LocalFilePtr, FolderPtr>> pairs;
    QList<LocalFilePtr> unpaired;
    const QList<LocalFilePtr> items = unlinkedFolders(local);
    for (const LocalFilePtr &item : items) {
        if (const FolderPtr server = borneFolder(item, listed)) {
            taken_.insert(server->id());
            pairs.append({item, server});
        } else {
            unpaired.append(item);
        }
    }
    for (const LocalFilePtr &item : std::as_const(unpaired)) {
        const FolderPtr server = listed->findSubFolder(item->name());
        // The exact name is compared again on the found folder, and a listed folder already taken
        // is skipped.
        if (!server || server->name() != item->name() || isTaken(server))
            continue;
        taken_.insert(server->id());
        pairs.append({item, server});
    }
    for (const auto &[item, server] : std::as_const(pairs))
        record(item, server, known);
}

QList<LocalFilePtr> FolderTakeBack::unlinkedFolders(const LocalFilePtr &local) const
{
    QList<LocalFilePtr> items;
    for (const LocalFilePtr &child : local->children()) {
        // Only directories with no known record that the queue has not set aside.
        if (child->isDir() && !child->folder() && !queue_.isSetAside(child))
            items.append(child);
    }
    return items;
}

// The listed folder of the same room whose id the local folder bears, when
// no other local folder took it.
FolderPtr FolderTakeBack::borneFolder(const LocalFilePtr &item, const FolderPtr &listed) const
{
    AccountContent *content = queue_.engine().listedContent();
    const QString id = readAlternateStream(item->fullPath(), StreamName::FolderId);
    // Without listed content or a stored id, the folder waits for the name pass.
    if (!content || id.isEmpty())
        return {};
    const FolderPtr server = content->findFolder(id);
    const RoomPtr room = server ? server->room() : RoomPtr();
    const RoomPtr listedRoom = listed->room();
    if (!room || !listedRoom || room->id() != listedRoom->id() || isTaken(server))
        return {};
    return server;
}

bool FolderTakeBack::isTaken(const FolderPtr &folder) const
{
    // A folder already in the known content counts as taken too.
    return taken_.contains(folder->id()) || queue_.engine().knownContent().findFolder(folder->id());
}

void FolderTakeBack::record(const LocalFilePtr &item, const FolderPtr &server,
                            const FolderPtr &known)
{
    // The new record gets the local name and the listed id. The id is also written to disk before
    // recursing into the pair.
    const FolderPtr folder = Folder::create();
    folder->setName(item->name());
    folder->setId(server->id());
    known->addFolder(folder);
    item->setFolder(folder);
    writeAlternateStream(item->fullPath(), StreamName::FolderId, server->id());
    takeBack(item, server, folder);
}
