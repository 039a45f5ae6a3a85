/*
 * Serves a byte range of a file as a read-only QIODevice. It reads by position on a descriptor
 * that open makes and that close or the destructor releases. QIODevice keeps the position, and
 * readData adds it to the start of the range. Every error goes through fail, which records the
 * text.
 */
#include "net/http/FileRangeDevice.h"

#include <QFile>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

// An end below start becomes start, so the range 10 to 4 is empty and has size 0.
FileRangeDevice::FileRangeDevice(const QString &path, qint64 start, qint64 end)
    : path_(path)
    , start_(start)
    , end_(qMax(start, end))
{}

FileRangeDevice::~FileRangeDevice()
{
    FileRangeDevice::close();
}

bool FileRangeDevice::open(OpenMode mode)
{
    // Any mode bit besides ReadOnly and Unbuffered, such as WriteOnly or Text, is refused, and so
    // is a second open.
    if (isOpen() || (mode & ~(ReadOnly | Unbuffered)) != NotOpen || !(mode & ReadOnly))
        return fail(QStringLiteral("only reading is possible"));
    fd_ = ::open(QFile::encodeName(path_).constData(), O_RDONLY | O_CLOEXEC);
    if (fd_ < 0)
        return fail(QString::fromLocal8Bit(std::strerror(errno)));
    struct stat info = {};
    if (::fstat(fd_, &info) != 0 || info.st_size < end_) {
        const QString text =
            QStringLiteral("the file holds %1 bytes, not %2").arg(qint64(info.st_size)).arg(end_);
        ::close(fd_);
        fd_ = -1;
        return fail(text);
    }
    failed_ = false;
    // Unbuffered: a request reads large blocks, and a buffer here would only
    // copy them once more.
    return QIODevice::open(ReadOnly | Unbuffered);
}

void FileRangeDevice::close()
{
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = -1;
    QIODevice::close();
}

qint64 FileRangeDevice::readData(char *data, qint64 maxSize)
{
    // With start 100, end 250 and position 120, offset is 220 and at most 30 bytes are read; at
    // position 150, wanted is 0 and the device has ended.
    const qint64 offset = start_ + pos();
    const qint64 wanted = qMin(maxSize, end_ - offset);
    if (wanted <= 0)
        return 0;
    qint64 got;
    do {
        got = ::pread(fd_, data, size_t(wanted), offset);
    } while (got < 0 && errno == EINTR);
    // fail always returns false, so both errors give -1. A zero-byte read means the file shrank
    // after it was opened.
    if (got < 0)
        return fail(QString::fromLocal8Bit(std::strerror(errno))) ? 0 : -1;
    if (got == 0)
        return fail(QStringLiteral("the file ended before byte %1").arg(end_)) ? 0 : -1;
    return got;
}

qint64 FileRangeDevice::writeData(const char *, qint64)
{
    return -1;
}

bool FileRangeDevice::fail(const QString &text)
{
    failed_ = true;
    setErrorString(text);
    return false;
}
