/*
 * Decides whether the item at a path still meets a ReplaceCondition before a download replaces it.
 * The path variant takes one lstat and opens the file only when the bytes must decide: the found
 * file differs from the seen one in its change time alone, and a SHA-1 of the seen bytes is known.
 * The stat variant does the switch on the kind and hashes through the given descriptor. sha1Of
 * checks the file's stamp before and after reading and returns an empty digest on any mismatch;
 * since the bytes decide only when seenSha1 is not empty, that digest never matches.
 */
#include "core/fs/ReplaceCondition.h"

#include "core/fs/OwnedFd.h"

#include <QCryptographicHash>
#include <QFile>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr qsizetype ReadBlock = 256 * 1024;

// The SHA-1 of what the open file holds; empty when it could not be read
// whole, or was written while it was read.
QByteArray sha1Of(int fd, const struct stat &found)
{
    // The opened descriptor must be the file the lstat found, same device and stamp; a file
    // swapped in between the lstat and the open is refused, not hashed.
    const DiskStamp expected = DiskStamp::of(found);
    struct stat opened
    {};
    if (::fstat(fd, &opened) != 0 || opened.st_dev != found.st_dev ||
        DiskStamp::of(opened) != expected)
        return {};
    QCryptographicHash hash(QCryptographicHash::Sha1);
    QByteArray block(ReadBlock, Qt::Uninitialized);
    // pread reads from the given offset, so the hash always starts at byte 0 whatever the
    // descriptor's position.
    for (off_t at = 0;;) {
        const ssize_t got = ::pread(fd, block.data(), size_t(block.size()), at);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return {};
        if (got == 0)
            break;
        hash.addData(QByteArrayView(block.constData(), got));
        at += got;
    }
    struct stat after
    {};
    // A write during the read moves the stamp, so a digest of mixed old and new bytes is dropped.
    if (::fstat(fd, &after) != 0 || DiskStamp::of(after) != expected)
        return {};
    return hash.result();
}

} // namespace

// One lstat: a link at the path is something there, and never the file
// the condition speaks of.
bool ReplaceCondition::holdsFor(const QString &path) const
{
    const QByteArray native = QFile::encodeName(path);
    struct stat info
    {};
    const bool found = ::lstat(native.constData(), &info) == 0;
    // When the bytes do not decide, the file is never opened, and -1 says so.
    if (!leavesItToTheBytes(found ? &info : nullptr))
        return holdsFor(found ? &info : nullptr, -1);
    // O_NOFOLLOW refuses a link swapped in after the lstat; O_NONBLOCK keeps the open from waiting
    // on a pipe put there.
    const OwnedFd file(::open(native.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    return holdsFor(&info, file.get());
}

bool ReplaceCondition::leavesItToTheBytes(const struct stat *found) const
{
    if (kind != Kind::Unchanged || !found || !S_ISREG(found->st_mode) || !seen.isSet() ||
        seenSha1.isEmpty())
        return false;
    const DiskStamp now = DiskStamp::of(*found);
    // Example: size, modification time and inode equal to the seen ones but a different change
    // time, so the bytes decide.
    return now.sameSizeTimeAndInode(seen) && now.changedNs != seen.changedNs;
}

bool ReplaceCondition::holdsFor(const struct stat *found, int bytesOf) const
{
    switch (kind) {
    case Kind::Any:
        return true;
    case Kind::Absent:
        return found == nullptr;
    case Kind::Unchanged:
        if (!found || !S_ISREG(found->st_mode) || !seen.isSet())
            return false;
        if (DiskStamp::of(*found) == seen)
            return true;
        // leavesItToTheBytes is asked again because this variant can be called with any stat and
        // descriptor; a negative descriptor means the bytes could not be read.
        return leavesItToTheBytes(found) && bytesOf >= 0 && sha1Of(bytesOf, *found) == seenSha1;
    }
    return false;
}
