#pragma once

#include <QString>

// One single-shot upload as the sync queue describes it: which local file,
// the size declared when the upload policy is asked for, and where the
// document goes on the server.
struct UploadInfo
{
    UploadInfo(const QString &filePath, qint64 declaredSize, const QString &room,
               const QString &folder, int parent)
        : path(filePath)
        , size(declaredSize)
        , roomId(room)
        , folderId(folder)
        , parentType(parent)
    {}

    QString path;
    qint64 size = 0;
    QString roomId;
    QString folderId;
    int parentType = 2;            // 2 the room's root folder, 1 the folder folderId
    qint64 previousRevisionId = 0; // 0: a new document
    // Empty, "default", or the name of a destination (context-menu uploads).
    QString destination;
};
