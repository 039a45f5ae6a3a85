#include "sync/queue/operations/OperationFactory.h"

#include "sync/queue/operations/LocalCreateFile.h"
#include "sync/queue/operations/LocalCreateFolder.h"
#include "sync/queue/operations/LocalCreateRoom.h"
#include "sync/queue/operations/LocalModifyFile.h"
#include "sync/queue/operations/ServerCreateFile.h"
#include "sync/queue/operations/ServerCreateFolder.h"
#include "sync/queue/operations/ServerExternCreateFile.h"
#include "sync/queue/operations/ServerModifyFile.h"

std::unique_ptr<QueueOperation> makeOperation(SyncQueue &queue, QueueItem &item)
{
    switch (item.kind) {
    case QueueItemKind::LocalCreateRoom:
        return std::make_unique<LocalCreateRoom>(queue, item);
    case QueueItemKind::LocalCreateFolder:
        return std::make_unique<LocalCreateFolder>(queue, item);
    case QueueItemKind::ServerCreateFolder:
        return std::make_unique<ServerCreateFolder>(queue, item);
    case QueueItemKind::LocalCreateFile:
        return std::make_unique<LocalCreateFile>(queue, item);
    case QueueItemKind::LocalModifyFile:
        return std::make_unique<LocalModifyFile>(queue, item);
    case QueueItemKind::ServerCreateFile:
        return std::make_unique<ServerCreateFile>(queue, item);
    case QueueItemKind::ServerModifyFile:
        return std::make_unique<ServerModifyFile>(queue, item);
    case QueueItemKind::ServerExternCreateFile:
        return std::make_unique<ServerExternCreateFile>(queue, item);
    case QueueItemKind::LocalRenameRoom:
    case QueueItemKind::LocalDeleteRoom:
    case QueueItemKind::LocalRenameFolder:
    case QueueItemKind::LocalDeleteFolder:
    case QueueItemKind::LocalRenameFile:
    case QueueItemKind::LocalDeleteFile:
    case QueueItemKind::ServerRenameFolder:
    case QueueItemKind::ServerDeleteFolder:
    case QueueItemKind::ServerRenameFile:
    case QueueItemKind::ServerDeleteFile:
    case QueueItemKind::ServerCopyFile:
        break;
    }
    return nullptr;
}
