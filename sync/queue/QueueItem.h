#pragma once

#include "core/fs/DiskStamp.h"
#include "core/model/ModelTypes.h"

#include <QByteArray>
#include <QString>

#include <memory>

struct MultipartUploadState;

// The operations of a sync pass. The numbers are fixed: the engine's error
// texts are chosen by them.
enum class QueueItemKind : int
{
    LocalCreateRoom = 0,
    LocalRenameRoom = 1,
    LocalDeleteRoom = 2,
    LocalCreateFolder = 3,
    LocalRenameFolder = 4,
    LocalDeleteFolder = 5,
    LocalCreateFile = 6,
    LocalModifyFile = 7,
    LocalRenameFile = 8,
    LocalDeleteFile = 9,
    ServerCreateFolder = 10,
    ServerRenameFolder = 11,
    ServerDeleteFolder = 12, // only an empty folder that a moved one replaced
    ServerCreateFile = 13,
    ServerModifyFile = 14,
    ServerRenameFile = 15,
    ServerDeleteFile = 16, // never queued: local deletions stay local
    ServerCopyFile = 17,
    ServerExternCreateFile = 18,
};

// "SyncQueue::localCreateFile" and the like: the caller name of log lines.
QString operationName(QueueItemKind kind);
bool isDownload(QueueItemKind kind);
bool isUpload(QueueItemKind kind);
// Operations tried again after the transfer back-off when they fail for a
// reason that may pass: the transfers, the server changes that files wait
// for (a folder, a copy, a rename or move) and the renames on disk.
bool isRetriedSoon(QueueItemKind kind);

// What the build saw of a local file: a download may only replace the file
// while it is still this.
struct LocalFileState
{
    DiskStamp stamp;
    // The raw SHA-1 of the bytes the sync holds the file to have (the
    // record's); empty when not known.
    QByteArray sha1;

    bool isKnown() const { return stamp.isSet(); }
};

// One operation of the sync queue and the records it works on. Copies share
// the handles, the multipart state included.
struct QueueItem
{
    QueueItem();
    explicit QueueItem(QueueItemKind itemKind);

    QueueItemKind kind = QueueItemKind::LocalCreateRoom;
    LocalFilePtr localFile;
    RoomPtr room;
    FolderPtr folder;
    FilePtr file;
    std::shared_ptr<MultipartUploadState> upload;
    // Downloads of a new revision: the local file as the build saw it.
    LocalFileState seenLocally;

    // A multipart upload that has begun and can still go on.
    bool isResumableUpload() const;
    // The local file an upload item sends: its own item, or the one linked
    // to its document.
    LocalFilePtr uploadSource() const;
};
