#pragma once

#include "core/fs/OwnedFd.h"

#include <QString>
#include <QStringList>

#include <sys/types.h>
#include <vector>

// Lets one program at a time lay out and sync the trees of a folder: an
// exclusive flock(2) held on the folder that holds the synced root (its
// base), through the folder's own descriptor. The single-instance lock lives
// in the data folder, which the environment decides; this one is decided by
// the folder on disk alone, whatever path or environment leads to it, and
// it puts no file anywhere. The root itself is not what is locked: it is
// parked, made afresh and moved, while its base stays where it is. The
// kernel drops the lock when the holder dies; the descriptors are
// close-on-exec.
//
// One object holds the locks of a process: a second object of the same
// process is refused a folder the first holds. Not thread-safe: the owner
// uses it from one thread at a time.
class SyncFolderLock
{
public:
    enum class Claim
    {
        Held,
        // Another holder has it: another program syncs there.
        HeldElsewhere,
        // The folder cannot be opened or locked; failure() says why.
        Failed,
    };

    SyncFolderLock() = default;
    SyncFolderLock(SyncFolderLock &&) noexcept = default;
    SyncFolderLock &operator=(SyncFolderLock &&) noexcept = default;
    SyncFolderLock(const SyncFolderLock &) = delete;
    SyncFolderLock &operator=(const SyncFolderLock &) = delete;

    // Takes the lock of folder, unless this object holds it already (by
    // this path or another one to the same folder).
    Claim claim(const QString &folder);
    // Gives up the locks of every folder but those.
    void keepOnly(const QStringList &folders);
    bool holds(const QString &folder) const;
    bool isEmpty() const { return held_.empty(); }
    // Why the last claim failed; empty after one that did not.
    QString failure() const { return failure_; }

private:
    struct Held
    {
        OwnedFd fd;
        dev_t device = 0;
        ino_t inode = 0;
    };

    const Held *find(const QString &folder) const;

    std::vector<Held> held_;
    QString failure_;
};
