#pragma once

#include <QFile>
#include <QPair>
#include <QStringList>

#include <memory>

// The progress of one resumable multipart upload, owned by the caller and
// handed to every step of the upload, so that the upload goes on where it
// stopped, also in a later sync pass. The parts are cut from the temporary
// copy taken when the upload was opened, never from the live file.
struct MultipartUploadState
{
    enum Step
    {
        Create = 0,
        SendParts = 1,
        Complete = 2,
        Failed = 3,
        Done = 4,
    };

    // Consecutive counted part failures that end the upload.
    static constexpr int MaxFailures = 10;

    MultipartUploadState() = default;
    MultipartUploadState(const MultipartUploadState &) = delete;
    MultipartUploadState &operator=(const MultipartUploadState &) = delete;

    int step = Create;
    // Released (closed and removed from disk) when the upload ends.
    std::unique_ptr<QFile> tempCopy;
    qint64 uploadId = 0;
    int partCount = 0;
    qint64 partSize = 0;
    int nextPart = 0;
    int failures = 0;
    QStringList etags; // one per part sent, in part order

    // The copy's current size; -1 without a copy.
    qint64 copySize() const;

    // Bytes [first, second) of the copy that part index carries: partSize
    // bytes each, the last part shorter.
    QPair<qint64, qint64> partRange(int index) const;

    // Whether partCount parts of partSize bytes carry exactly size bytes:
    // every part holds at least one byte and none reaches past the end. A
    // plan that does not would silently cut the file or send empty parts.
    bool planCovers(qint64 size) const;

    // Ends the upload for good: step Failed, the copy released.
    void fail();
    void releaseCopy();
};
