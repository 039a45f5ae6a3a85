/*
 * Provides the upload steps shared by the file operations. setPlace turns a known folder into room
 * id, parent id and parent type. transfer sends files up to SingleRequestLimit in one request and
 * larger ones as a resumable multipart upload driven by the item's MultipartUploadState. failed
 * reports the outcome and decides whether the item stays. Before a revision request, and before
 * the call that completes a multipart upload from a temporary copy, the intent is recorded in
 * AheadCompletions; its token is then marked answered or failed, so that a result whose answer
 * never arrives can be recognised later.
 */
#include "sync/queue/operations/ServerFileUpload.h"

#include "core/base/VPath.h"
#include "core/fs/FileUtils.h"
#include "core/model/Folder.h"
#include "core/model/Room.h"
#include "net/api/VNetworkConnection.h"
#include "net/s3/MultipartUploadState.h"
#include "sync/queue/AheadCompletions.h"
#include "sync/queue/SyncQueue.h"

#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <optional>

#include <sys/stat.h>

void ServerFileUpload::setPlace(Destination &destination, const FolderPtr &folder)
{
    const RoomPtr room = folder->room();
    destination.roomId = room ? room->id() : QString();
    // A file in the room's root has the room as its parent: parentId equals roomId and parentType
    // is Room.
    if (folder->isRoot()) {
        destination.parentId = destination.roomId;
        destination.parentType = ParentType::Room;
    } else {
        destination.parentId = folder->id();
        destination.parentType = ParentType::Folder;
    }
}

UploadInfo ServerFileUpload::singleRequest(const Destination &destination)
{
    UploadInfo info(destination.path, destination.size, destination.roomId, destination.parentId,
                    destination.parentType);
    info.previousRevisionId = destination.previousRevisionId;
    return info;
}

bool ServerFileUpload::hasRoomForCopy(qint64 size, const QString &path) const
{
    return checkFreeSpace(VPath::join(FileUtils::copyFolder(), QStringLiteral("upload")), size,
                          path);
}

ServerFileUpload::Result ServerFileUpload::transfer(const Destination &destination)
{
    // A file exactly at the limit still goes in one request; only larger ones go in parts.
    if (destination.size <= SingleRequestLimit)
        return sendInOneRequest(destination);
    return sendInParts(destination);
}

ServerFileUpload::Result ServerFileUpload::sendInOneRequest(const Destination &destination)
{
    const UploadInfo info = singleRequest(destination);
    Result result;
    // An empty documentId means a new document through the queue; any other value means a revision
    // of that document.
    if (destination.documentId.isEmpty())
        result.status = queue().newFile(item(), info, result.document);
    else
        result.status = sendRevision(destination, info, result.document);
    // The document is cleared on any failure, so callers only need to test result.document.
    if (!result.status.isOk())
        result.document.reset();
    return result;
}

// The revision's intent is on the disk before it goes: one the service makes
// without its answer reaching us is then known for ours at the next build.
VStatus ServerFileUpload::sendRevision(const Destination &destination, const UploadInfo &info,
                                       FilePtr &document)
{
    const QByteArray checksum = fileUtils().getChecksum(destination.path);
    // An empty checksum gives no token, and the revision then fails with LocalFileError without
    // any request being made.
    const std::optional<QString> token =
        checksum.isEmpty()
            ? std::nullopt
            : queue().aheadCompletions().intendRevision(
                  destination.documentId, destination.previousRevisionId, destination.path,
                  destination.size, checksum, destination.parentId, destination.parentType);
    if (!token)
        return VStatus(VStatus::LocalFileError, QString());
    const VStatus status = connection().newFileRevision(info, document);
    // The token is settled either way, answered on success or failed with the status, so the
    // recorded intent does not stay open.
    if (status.isOk())
        answered(*token);
    else
        requestFailed(*token, status);
    return status;
}

ServerFileUpload::Result ServerFileUpload::sendInParts(const Destination &destination)
{
    // The item must carry an upload state; it is dereferenced here without a check.
    MultipartUploadState &state = *item().upload;
    TransferProgress &progress = queue().uploadProgress();
    // Credits the parts already sent in an earlier run, capped at the file size. With nextPart 3,
    // partSize 8 MiB and a 20 MiB file, min(20, 24) credits 20 MiB.
    progress.finishPart(std::min<qint64>(destination.size, state.nextPart * state.partSize));
    Result result;
    for (;;) {
        // The next call completes the upload either when the state has reached the Complete step
        // or when every part has been sent.
        const bool completes =
            state.step == MultipartUploadState::Complete ||
            (state.step == MultipartUploadState::SendParts && state.nextPart >= state.partCount);
        std::optional<QString> token;
        // An intent is recorded only for the completing call and only when a temporary copy
        // exists, because its checksum is taken from that copy.
        if (completes && state.tempCopy) {
            token = intendCompletion(destination, state);
            if (!token) {
                result.status = VStatus(VStatus::LocalFileError, QString());
                break;
            }
        }
        result.status = connection().multipartUpload(
            destination.path, destination.documentId, destination.previousRevisionId,
            destination.roomId, destination.parentId, destination.parentType, destination.size,
            state, result.document);
        if (token && result.status.isOk())
            answered(*token);
        else if (token)
            requestFailed(*token, result.status);
        // Each round that is still in progress credits the byte range of the part before nextPart
        // and then goes round again.
        if (!result.status.isInProgress())
            break;
        const auto [start, end] = state.partRange(state.nextPart - 1);
        progress.finishPart(end - start);
    }
    if (!result.status.isOk())
        result.document.reset();
    // keep holds for every step other than Failed and Done, so an interrupted upload keeps its
    // state and failed() returns Keep.
    result.keep =
        state.step != MultipartUploadState::Failed && state.step != MultipartUploadState::Done;
    return result;
}

// The completion of parts makes the new document or the revision: its
// intent goes first, for the bytes of the copy the parts were cut from, and
// a new file's with its inode and time, by which the next run finds it
// wherever the user moved it.
std::optional<QString> ServerFileUpload::intendCompletion(const Destination &destination,
                                                          const MultipartUploadState &state)
{
    // The checksum comes from the temporary copy rather than the original, since the parts were
    // cut from the copy and the user may have changed the original since.
    const QByteArray checksum = fileUtils().getChecksum(state.tempCopy->fileName());
    if (checksum.isEmpty())
        return std::nullopt;
    AheadCompletions &completions = queue().aheadCompletions();
    if (!destination.documentId.isEmpty())
        return completions.intendRevision(destination.documentId, destination.previousRevisionId,
                                          destination.path, state.copySize(), checksum,
                                          destination.parentId, destination.parentType);
    struct stat held
    {};
    const QByteArray path = QFile::encodeName(destination.path);
    // The inode is 0 when lstat fails or the path is not a regular file, for example a link put in
    // its place.
    const quint64 inode =
        ::lstat(path.constData(), &held) == 0 && S_ISREG(held.st_mode) ? quint64(held.st_ino) : 0;
    const QString date = QFileInfo(destination.path).lastModified().toUTC().toString(Qt::ISODate);
    return completions.intendCreate(destination.path, destination.parentId, destination.parentType,
                                    state.copySize(), checksum, date, inode);
}

QueueOperation::Outcome ServerFileUpload::failed(const Result &result, const QString &logLine) const
{
    // done() reports the status and log line first, then a quota refusal also raises its own
    // event; the returned outcome follows result.keep.
    done(result.status, logLine);
    if (result.status.code() == VStatus::RemoteQuotaExceeded)
        notify(SyncEventCode::UploadQuotaReached, QString());
    return result.keep ? Outcome::Keep : Outcome::Finished;
}
