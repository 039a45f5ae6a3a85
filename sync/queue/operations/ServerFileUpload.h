#pragma once

#include "net/api/UploadInfo.h"
#include "sync/queue/operations/QueueOperation.h"

#include <optional>

struct MultipartUploadState;

// What the uploads of a new file and of a new revision share: the file goes
// in one request up to 5 MiB, above that as a resumable multipart upload
// whose state lives in the queue item, so that a later pass sends only the
// parts still missing.
class ServerFileUpload : public QueueOperation
{
public:
    using QueueOperation::QueueOperation;

    static constexpr qint64 SingleRequestLimit = 5242880;

    struct Destination
    {
        QString path;
        qint64 size = 0;
        QString roomId;
        QString parentId; // the room id for a room's root folder
        int parentType = 2;
        QString documentId;            // empty for a new document
        qint64 previousRevisionId = 0; // 0 for a new document
    };

    // Where a file of this folder goes on the server.
    static void setPlace(Destination &destination, const FolderPtr &folder);
    // The request of an upload in one go.
    static UploadInfo singleRequest(const Destination &destination);

protected:
    struct Result
    {
        VStatus status;
        FilePtr document; // null unless the upload completed
        bool keep = false;
    };

    // The upload reads a temporary copy, which must fit in the temporary
    // folder; a refusal is logged and reported as code 5.
    bool hasRoomForCopy(qint64 size, const QString &path) const;
    Result transfer(const Destination &destination);
    // A refused upload: logged and reported, with the quota event for a
    // channel whose own quota is used up.
    Outcome failed(const Result &result, const QString &logLine) const;

private:
    Result sendInOneRequest(const Destination &destination);
    VStatus sendRevision(const Destination &destination, const UploadInfo &info, FilePtr &document);
    Result sendInParts(const Destination &destination);
    std::optional<QString> intendCompletion(const Destination &destination,
                                            const MultipartUploadState &state);
};
