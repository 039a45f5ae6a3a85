/*
 * Keeps the per-process set of folder locks. claim() opens the folder with O_DIRECTORY, takes a
 * non-blocking exclusive flock on that descriptor and stores the descriptor with the folder's
 * device and inode. Folders are matched by device and inode, not by path, so two paths to one
 * directory are one entry. keepOnly() rebuilds the list from the folders it is given and lets the
 * other OwnedFd values close, which releases their locks. failure_ is cleared at the start of each
 * claim.
 */
#include "core/settings/SyncFolderLock.h"

#include <QFile>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>

namespace {

QString errorText(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

bool identify(const QString &folder, dev_t *device, ino_t *inode)
{
    struct stat info = {};
    // stat follows links, so a link to a folder identifies that folder. A path that cannot be
    // stat'ed, or is not a directory, matches nothing.
    if (::stat(QFile::encodeName(folder).constData(), &info) != 0 || !S_ISDIR(info.st_mode))
        return false;
    *device = info.st_dev;
    *inode = info.st_ino;
    return true;
}

} // namespace

const SyncFolderLock::Held *SyncFolderLock::find(const QString &folder) const
{
    dev_t device = 0;
    ino_t inode = 0;
    if (folder.isEmpty() || !identify(folder, &device, &inode))
        return nullptr;
    const auto found = std::find_if(held_.begin(), held_.end(), [&](const Held &held) {
        return held.device == device && held.inode == inode;
    });
    return found == held_.end() ? nullptr : &*found;
}

bool SyncFolderLock::holds(const QString &folder) const
{
    return find(folder) != nullptr;
}

SyncFolderLock::Claim SyncFolderLock::claim(const QString &folder)
{
    failure_.clear();
    if (holds(folder))
        return Claim::Held;
    int fd;
    do {
        fd = ::open(QFile::encodeName(folder).constData(),
                    O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NONBLOCK);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        failure_ = QStringLiteral("cannot open the folder %1: %2").arg(folder, errorText(errno));
        return Claim::Failed;
    }
    // From here on, every early return closes the descriptor through OwnedFd, which also drops a
    // lock already taken.
    OwnedFd owned(fd);
    int locked;
    do {
        locked = ::flock(fd, LOCK_EX | LOCK_NB);
    } while (locked != 0 && errno == EINTR);
    if (locked != 0) {
        // The lock is on the open file description, so a second descriptor (another process, or
        // another object in this one) gets EWOULDBLOCK. failure_ stays empty in that case.
        if (errno == EWOULDBLOCK)
            return Claim::HeldElsewhere;
        failure_ = QStringLiteral("cannot lock the folder %1: %2").arg(folder, errorText(errno));
        return Claim::Failed;
    }
    struct stat info = {};
    // The identity comes from the locked descriptor rather than from the path again, so it names
    // the folder actually locked even if the path changed in between.
    if (::fstat(fd, &info) != 0) {
        failure_ = QStringLiteral("cannot read the folder %1: %2").arg(folder, errorText(errno));
        return Claim::Failed;
    }
    held_.push_back(Held{std::move(owned), info.st_dev, info.st_ino});
    return Claim::Held;
}

void SyncFolderLock::keepOnly(const QStringList &folders)
{
    std::vector<Held> kept;
    for (const QString &folder : folders) {
        const Held *found = find(folder);
        if (!found)
            continue;
        // find() returns a pointer into held_, which is turned back into an iterator by its
        // offset. Erasing the entry right away means a folder named twice in folders is found only
        // once, so it is never moved twice.
        const auto at = held_.begin() + (found - held_.data());
        kept.push_back(std::move(*at));
        held_.erase(at);
    }
    // The others' descriptors close here, which drops their locks.
    held_ = std::move(kept);
}
