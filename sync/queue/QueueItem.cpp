/*
 * Turns queue item kinds into log caller names and sorts them into downloads, uploads and kinds
 * retried after back-off. Queue items are built with a fresh multipart state of their own, which
 * copies then share. Upload items can also report which local file they send and whether their
 * multipart upload can resume.
 */
#include "sync/queue/QueueItem.h"

#include "core/model/File.h"
#include "core/model/LocalFile.h"
#include "net/s3/MultipartUploadState.h"

#include <array>

namespace {

// Indexed by the enum's fixed numbers, so the order must match QueueItemKind: kind 13 gives
// "serverCreateFile".
constexpr std::array<const char *, 19> ExecutorNames = {
    "localCreateRoom",    "localRenameRoom",   "localDeleteRoom",        "localCreateFolder",
    "localRenameFolder",  "localDeleteFolder", "localCreateFile",        "localModifyFile",
    "localRenameFile",    "localDeleteFile",   "serverCreateFolder",     "serverRenameFolder",
    "serverDeleteFolder", "serverCreateFile",  "serverModifyFile",       "serverRenameFile",
    "serverDeleteFile",   "serverCopyFile",    "serverExternCreateFile",
};

} // namespace

QString operationName(QueueItemKind kind)
{
    const auto index = static_cast<size_t>(kind);
    // A value past the table, such as an int cast to the enum, gets the generic name instead of
    // being read out of range.
    if (index >= ExecutorNames.size())
        return QStringLiteral("SyncQueue::dispatch");
    return QStringLiteral("SyncQueue::") + QLatin1String(ExecutorNames[index]);
}

bool isDownload(QueueItemKind kind)
{
    return kind == QueueItemKind::LocalCreateFile || kind == QueueItemKind::LocalModifyFile;
}

bool isUpload(QueueItemKind kind)
{
    return kind == QueueItemKind::ServerCreateFile || kind == QueueItemKind::ServerModifyFile;
}

bool isRetriedSoon(QueueItemKind kind)
{
    switch (kind) {
    case QueueItemKind::LocalCreateFile:
    case QueueItemKind::LocalModifyFile:
    case QueueItemKind::LocalRenameFile:
    case QueueItemKind::LocalRenameFolder:
    case QueueItemKind::ServerCreateFolder:
    case QueueItemKind::ServerRenameFolder:
    case QueueItemKind::ServerCreateFile:
    case QueueItemKind::ServerModifyFile:
    case QueueItemKind::ServerRenameFile:
    case QueueItemKind::ServerCopyFile:
        return true;
    default:
        return false;
    }
}

QueueItem::QueueItem()
    : upload(std::make_shared<MultipartUploadState>())
{}

QueueItem::QueueItem(QueueItemKind itemKind)
    : kind(itemKind)
    , upload(std::make_shared<MultipartUploadState>())
{}

bool QueueItem::isResumableUpload() const
{
    if (!isUpload(kind) || !upload)
        return false;
    // Only these two steps count as begun; any other step starts over.
    return upload->step == MultipartUploadState::SendParts ||
           upload->step == MultipartUploadState::Complete;
}

LocalFilePtr QueueItem::uploadSource() const
{
    if (kind == QueueItemKind::ServerCreateFile)
        return localFile;
    // A modify sends the local file linked to its document; without a document, and for every
    // non-upload kind, the result is null.
    if (kind == QueueItemKind::ServerModifyFile && file)
        return file->localFile();
    return {};
}
