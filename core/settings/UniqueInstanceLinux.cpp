/*
 * Linux side of UniqueInstance: a file named "unique-<uid>-<key>" in the data folder, locked by an
 * exclusive non-blocking flock on the descriptor kept in fd_. tryAcquire() creates and locks the
 * file, release() closes the descriptor, and the destructor releases. isRunning() probes with a
 * shared lock on a fresh read-only descriptor and drops it at once. Both go through openLockFile,
 * which refuses a link or anything that is not a regular file at the name.
 */
#include "core/settings/UniqueInstanceLinux.h"

#include "core/base/VPath.h"

#include <QFile>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

QString errorText(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

// A link at the lock file's name is never followed: whoever put it there
// would have the program create or lock a file of their choosing. Whatever
// is not a plain file there (a fifo, a device) is not opened for good either.
int openLockFile(const QString &path, int flags)
{
    int fd;
    do {
        fd = ::open(QFile::encodeName(path).constData(),
                    flags | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0)
        return fd;
    struct stat info = {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        // errno is set after close(), which could change it, so that openFailure reports "not a
        // plain file".
        errno = EINVAL;
        return -1;
    }
    return fd;
}

QString openFailure(const QString &path, int error)
{
    // ELOOP comes from O_NOFOLLOW and EINVAL from the type check in openLockFile.
    if (error == ELOOP || error == EINVAL)
        return QStringLiteral("%1 is not a plain file (a link or something else stands at "
                              "the lock file's name)")
            .arg(path);
    return QStringLiteral("cannot create the lock file %1: %2").arg(path, errorText(error));
}

int lockNow(int fd, int operation)
{
    int result;
    do {
        // LOCK_NB: the call never waits; a lock held elsewhere gives EWOULDBLOCK.
        result = ::flock(fd, operation | LOCK_NB);
    } while (result != 0 && errno == EINTR);
    return result;
}

} // namespace

std::unique_ptr<UniqueInstance> UniqueInstance::create(const QString &key)
{
    return std::make_unique<UniqueInstanceLinux>(key);
}

UniqueInstanceLinux::UniqueInstanceLinux(const QString &key)
    : name_(QStringLiteral("unique-%1-%2").arg(::getuid()).arg(key))
{}

UniqueInstanceLinux::~UniqueInstanceLinux()
{
    release();
}

QString UniqueInstanceLinux::lockFilePath() const
{
    return VPath::join(VPath().dataLocation(), name_);
}

bool UniqueInstanceLinux::tryAcquire()
{
    // Already held: no second descriptor is opened, and failure_ is left as it was.
    if (fd_ >= 0)
        return true;
    failure_.clear();
    const QString path = lockFilePath();
    // The result of mkpath is not checked; a folder that could not be made shows up as the open
    // error below.
    VPath::mkpath(VPath::dirName(path));
    const int fd = openLockFile(path, O_RDWR | O_CREAT);
    if (fd < 0) {
        failure_ = openFailure(path, errno);
        return false;
    }
    if (lockNow(fd, LOCK_EX) != 0) {
        // errno is saved before close() can overwrite it.
        const int error = errno;
        ::close(fd);
        // Another holder leaves failure_ empty, as the interface requires.
        if (error == EWOULDBLOCK)
            return false;
        failure_ = QStringLiteral("cannot lock %1: %2").arg(path, errorText(error));
        return false;
    }
    fd_ = fd;
    return true;
}

void UniqueInstanceLinux::release()
{
    if (fd_ < 0)
        return;
    ::close(fd_); // closing the only descriptor drops the lock
    fd_ = -1;
}

bool UniqueInstanceLinux::isRunning() const
{
    if (fd_ >= 0)
        return true;
    // Read-only and without O_CREAT, so the probe never creates the file; a missing file means not
    // running.
    const int fd = openLockFile(lockFilePath(), O_RDONLY);
    if (fd < 0)
        return false;
    // A shared lock is refused only while an exclusive one is held elsewhere. Any other error
    // counts as not running, and a shared lock that was granted is dropped by the close below.
    const bool held = lockNow(fd, LOCK_SH) != 0 && errno == EWOULDBLOCK;
    ::close(fd);
    return held;
}
