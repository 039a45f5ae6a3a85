/*
 * Chooses the operation that carries out a queue item by its kind, constructing it with the queue
 * and the item. The caller owns the returned object. The operation keeps references to both the
 * queue and the item, so both must outlive it. ServerDeleteFile has no operation here and yields
 * null, as does any value outside the listed kinds, so every caller must be ready for a null
 * result before calling run.
 */
#include "sync/queue/operations/OperationFactory.h"

#include "sync/queue/operations/LocalCreateFile.h"
#include "sync/queue/operations/LocalCreateFolder.h"
#include "sync/queue/operations/LocalCreateRoom.h"
#include "sync/queue/operations/LocalDeleteFile.h"
#include "sync/queue/operations/LocalDeleteFolder.h"
#include "sync/queue/operations/LocalDeleteRoom.h"
#include "sync/queue/operations/LocalModifyFile.h"
#include "sync/queue/operations/LocalRenameFile.h"
#include "sync/queue/operations/LocalRenameFolder.h"
#include "sync/queue/operations/LocalRenameRoom.h"
#include "sync/queue/operations/ServerCopyFile.h"
#include "sync/queue/operations/ServerCreateFile.h"
#include "sync/queue/operations/ServerCreateFolder.h"
#include "sync/queue/operations/ServerDeleteFolder.h"
#include "sync/queue/operations/ServerExternCreateFile.h"
#include "sync/queue/operations/ServerModifyFile.h"
#include "sync/queue/operations/ServerRenameFile.h"
#include "sync/queue/operations/ServerRenameFolder.h"

std::unique_ptr<QueueOperation> makeOperation(SyncQueue &queue, QueueItem &item)
{
    switch (item.kind) {
    case QueueItemKind::LocalCreateRoom:
        return std::make_unique<LocalCreateRoom>(queue, item);
    case QueueItemKind::LocalRenameRoom:
        return std::make_unique<LocalRenameRoom>(queue, item);
    case QueueItemKind::LocalDeleteRoom:
        return std::make_unique<LocalDeleteRoom>(queue, item);
    case QueueItemKind::LocalCreateFolder:
        return std::make_unique<LocalCreateFolder>(queue, item);
    case QueueItemKind::LocalRenameFolder:
        return std::make_unique<LocalRenameFolder>(queue, item);
    case QueueItemKind::LocalDeleteFolder:
        return std::make_unique<LocalDeleteFolder>(queue, item);
    case QueueItemKind::LocalCreateFile:
        return std::make_unique<LocalCreateFile>(queue, item);
    case QueueItemKind::LocalModifyFile:
        return std::make_unique<LocalModifyFile>(queue, item);
    case QueueItemKind::LocalRenameFile:
        return std::make_unique<LocalRenameFile>(queue, item);
    case QueueItemKind::LocalDeleteFile:
        return std::make_unique<LocalDeleteFile>(queue, item);
    case QueueItemKind::ServerCreateFolder:
        return std::make_unique<ServerCreateFolder>(queue, item);
    case QueueItemKind::ServerRenameFolder:
        return std::make_unique<ServerRenameFolder>(queue, item);
    case QueueItemKind::ServerCreateFile:
        return std::make_unique<ServerCreateFile>(queue, item);
    case QueueItemKind::ServerModifyFile:
        return std::make_unique<ServerModifyFile>(queue, item);
    case QueueItemKind::ServerRenameFile:
        return std::make_unique<ServerRenameFile>(queue, item);
    case QueueItemKind::ServerCopyFile:
        return std::make_unique<ServerCopyFile>(queue, item);
    case QueueItemKind::ServerExternCreateFile:
        return std::make_unique<ServerExternCreateFile>(queue, item);
    case QueueItemKind::ServerDeleteFolder:
        return std::make_unique<ServerDeleteFolder>(queue, item);
    case QueueItemKind::ServerDeleteFile:
        // No operation class exists for this kind, so it falls through to the null result.
        break;
    }
    // Reached only for ServerDeleteFile or a kind value no case lists.
    return nullptr;
}
