#pragma once

#include <QString>

// A disk of its own that a test fills, to see what a write does when the
// disk is full. Made inside a forked child (ChildProcess) or on a thread of
// its own: where that child or thread may mount file systems (root), it is a
// real tmpfs over the folder, mounted in a mount namespace of its own, so it
// goes with the child or the thread. Elsewhere the child's file size limit
// (RLIMIT_FSIZE) stands in: a write past it fails as on a full disk, with
// EFBIG for ENOSPC.
class NearlyFullDisk
{
public:
    enum class Room
    {
        // Not one more block.
        None,
        // One block: room for a lock file's few bytes, not for a settings
        // file beside it (with the size limit: files of up to 256 bytes).
        OneBlock
    };

    // Puts the disk over folder, which must be empty; on a failure the
    // folder stays as it was and isReal() is false.
    explicit NearlyFullDisk(const QString &folder);

    bool isReal() const { return real_; }
    // Fills the disk up to room; false when it cannot.
    bool fill(Room room);
    QString error() const { return error_; }

private:
    bool fillTmpfs(qint64 roomBytes);

    QString folder_;
    bool real_ = false;
    QString error_;
};
