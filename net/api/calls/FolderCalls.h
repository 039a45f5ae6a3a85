#pragma once

#include "core/base/VStatus.h"

#include <QSharedPointer>
#include <QString>

class ApiExchange;
class Folder;
class VNetworkConnection;

// The changes of folders on the server (add, delete, rename, move), and the
// posting of the tail of the program's log.
class FolderCalls
{
public:
    FolderCalls(VNetworkConnection &client, ApiExchange &exchange);
    FolderCalls(const FolderCalls &) = delete;
    FolderCalls &operator=(const FolderCalls &) = delete;

    // Where a folder is added or moved to: 2 the top level of a room, 1 the
    // folder of the given id.
    VStatus addFolder(const QString &name, const QString &roomId, const QString &parentId,
                      int parentType, QSharedPointer<Folder> &folder);
    VStatus deleteFolder(const QString &roomId, const QString &folderId);
    VStatus renameFolder(const QString &roomId, const QString &folderId, const QString &newName,
                         QSharedPointer<Folder> &folder);
    VStatus moveFolder(const QString &folderId, const QString &roomId, const QString &destinationId,
                       int destinationType, QSharedPointer<Folder> &folder);
    // Posts at most maxBytes of the end of the log file at logPath.
    VStatus uploadLog(const QString &logPath, qint64 maxBytes);

private:
    VNetworkConnection &client_;
    ApiExchange &exchange_;
};
