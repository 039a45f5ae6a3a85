/*
 * A QIODevice over a raw descriptor. open and openRegularFile turn the Qt mode into open(2) flags,
 * take a non-blocking flock, and only then truncate, so a file locked by another holder is never
 * emptied. Reads and writes go straight to the descriptor in Unbuffered mode, retrying on EINTR,
 * and seek moves the descriptor and pos() together. Each error path goes through fail, which
 * stores the errno and closes the descriptor.
 */
#include "core/fs/LockedFile.h"

#include <QFile>

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

int openFlags(QIODevice::OpenMode mode)
{
    const bool read = mode.testFlag(QIODevice::ReadOnly);
    const bool write = mode.testFlag(QIODevice::WriteOnly);
    // ReadOnly together with WriteOnly creates the file as well. A mode with neither falls to
    // O_RDONLY, though open() has already refused such a mode.
    int flags = O_CLOEXEC;
    if (read && write)
        flags |= O_RDWR | O_CREAT;
    else if (write)
        flags |= O_WRONLY | O_CREAT;
    else
        flags |= O_RDONLY;
    if (write && mode.testFlag(QIODevice::Append))
        flags |= O_APPEND;
    return flags;
}

bool truncates(QIODevice::OpenMode mode)
{
    if (!mode.testFlag(QIODevice::WriteOnly))
        return false;
    if (mode.testFlag(QIODevice::Truncate))
        return true;
    const bool writeOnly = !mode.testFlag(QIODevice::ReadOnly);
    // WriteOnly alone truncates; WriteOnly|Append, or ReadWrite without Truncate, keeps the
    // content.
    return writeOnly && !mode.testFlag(QIODevice::Append);
}

int lockOperation(QIODevice::OpenMode mode, int lockLevel)
{
    if (lockLevel == 1 && !mode.testFlag(QIODevice::WriteOnly))
        return LOCK_SH;
    return LOCK_EX;
}

} // namespace

LockedFile::LockedFile(const QString &path, QObject *parent)
    : QIODevice(parent)
    , path_(path)
{}

LockedFile::~LockedFile()
{
    close();
}

bool LockedFile::fail(int error)
{
    setErrorString(QString::number(error));
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
    return false;
}

bool LockedFile::open(OpenMode mode, int lockLevel)
{
    if (isOpen())
        close();
    if (!mode.testAnyFlags(ReadWrite))
        return fail(EINVAL);
    fd_ = ::open(QFile::encodeName(path_).constData(), openFlags(mode), 0666);
    if (fd_ < 0)
        return fail(errno);
    if (!lock(mode, lockLevel))
        return false;
    if (truncates(mode) && ::ftruncate(fd_, 0) != 0)
        return fail(errno);
    // Unbuffered: a read-ahead buffer would leave the descriptor's offset
    // ahead of pos() and send the next write to the wrong place.
    QIODevice::open(mode | Unbuffered);
    // Puts pos() at the end, where O_APPEND writes land; size() comes from fstat.
    if (mode.testFlag(Append))
        QIODevice::seek(size());
    return true;
}

bool LockedFile::adopt(int fd, OpenMode mode, int lockLevel)
{
    if (isOpen())
        close();
    fd_ = fd;
    if (fd_ < 0)
        return fail(EBADF);
    if (!mode.testAnyFlags(ReadWrite))
        return fail(EINVAL);
    if (!lock(mode, lockLevel))
        return false;
    QIODevice::open(mode | Unbuffered);
    return true;
}

bool LockedFile::lock(OpenMode mode, int lockLevel)
{
    if (lockLevel == 0)
        return true;
    int rc;
    do {
        // LOCK_NB makes a conflicting lock fail at once; only an interrupted call is retried. On
        // failure fail() closes the descriptor, so false means nothing is left open.
        rc = ::flock(fd_, lockOperation(mode, lockLevel) | LOCK_NB);
    } while (rc != 0 && errno == EINTR);
    return rc == 0 || fail(errno);
}

bool LockedFile::open(OpenMode mode)
{
    return open(mode, 0);
}

bool LockedFile::openRegularFile(int lockLevel)
{
    if (isOpen())
        close();
    // O_NONBLOCK keeps a FIFO from stalling the open, and O_NOFOLLOW refuses a link at the path.
    // Once fstat shows a regular file the flag is cleared, so reads block normally.
    fd_ = ::open(QFile::encodeName(path_).constData(),
                 O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd_ < 0)
        return fail(errno);
    struct stat info
    {};
    if (::fstat(fd_, &info) != 0)
        return fail(errno);
    if (!S_ISREG(info.st_mode))
        return fail(S_ISDIR(info.st_mode) ? EISDIR : EINVAL);
    const int flags = ::fcntl(fd_, F_GETFL);
    if (flags < 0 || ::fcntl(fd_, F_SETFL, flags & ~O_NONBLOCK) != 0)
        return fail(errno);
    if (lockLevel != 0) {
        int rc;
        do {
            rc = ::flock(fd_, lockOperation(ReadOnly, lockLevel) | LOCK_NB);
        } while (rc != 0 && errno == EINTR);
        if (rc != 0)
            return fail(errno);
    }
    QIODevice::open(ReadOnly | Unbuffered);
    return true;
}

std::optional<LockedFile::Identity> LockedFile::identity() const
{
    struct stat info
    {};
    if (fd_ < 0 || ::fstat(fd_, &info) != 0)
        return std::nullopt;
    // Nanoseconds since the epoch: 3 s and 250 ns give 3000000250.
    return Identity{qint64(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec,
                    qint64(info.st_size), quint64(info.st_ino)};
}

bool LockedFile::isSequential() const
{
    return false;
}

void LockedFile::close()
{
    // Called by the destructor too, so a LockedFile going away closes its descriptor and with it
    // the flock taken on it.
    QIODevice::close();
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
}

bool LockedFile::syncData()
{
    if (fd_ < 0)
        return false;
    if (::fdatasync(fd_) == 0)
        return true;
    setErrorString(QString::number(errno));
    return false;
}

qint64 LockedFile::size() const
{
    struct stat info
    {};
    if (fd_ < 0 || ::fstat(fd_, &info) != 0)
        return -1;
    return info.st_size;
}

bool LockedFile::seek(qint64 pos)
{
    if (fd_ < 0 || pos < 0) {
        setErrorString(QString::number(fd_ < 0 ? EBADF : EINVAL));
        return false;
    }
    // pos() is updated only once lseek has succeeded, which keeps it in step with the descriptor.
    if (::lseek(fd_, static_cast<off_t>(pos), SEEK_SET) < 0) {
        setErrorString(QString::number(errno));
        return false;
    }
    QIODevice::seek(pos);
    return true;
}

qint64 LockedFile::readData(char *data, qint64 maxSize)
{
    ssize_t got;
    do {
        got = ::read(fd_, data, static_cast<size_t>(maxSize));
    } while (got < 0 && errno == EINTR);
    if (got < 0) {
        setErrorString(QString::number(errno));
        return -1;
    }
    return got;
}

qint64 LockedFile::writeData(const char *data, qint64 size)
{
    qint64 written = 0;
    while (written < size) {
        // Loops until every byte is out; an error after a partial write reports the bytes written
        // rather than -1.
        const ssize_t put = ::write(fd_, data + written, static_cast<size_t>(size - written));
        if (put < 0 && errno == EINTR)
            continue;
        if (put < 0) {
            setErrorString(QString::number(errno));
            return written > 0 ? written : -1;
        }
        written += put;
    }
    return written;
}
