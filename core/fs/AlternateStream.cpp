/*
 * Stores named text values on files and folders as Linux user extended attributes, adding the
 * "user." prefix to each stream name and keeping values as UTF-8. Path variants use the l* calls,
 * so a symbolic link itself is read or written and not its target. Folder variants open the
 * folder, following a link, and work on that descriptor; descriptor variants act on a file already
 * open. Failures return an empty text or false. A file system without user attributes is reported
 * once per process, to the logger given to setAlternateStreamLogger, or through qWarning while
 * none is set.
 */
#include "core/fs/AlternateStream.h"

#include "core/base/Logger.h"
#include "core/fs/OwnedFd.h"

#include <QFile>

#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>

namespace {

// Atomic, so any thread may set or read it; the logger is not owned here, and storing nullptr
// brings back qWarning.
std::atomic<Logger *> g_logger{nullptr};
// Set by the first unsupported report and never cleared.
std::atomic_flag g_unsupportedReported = ATOMIC_FLAG_INIT;

QByteArray attributeName(const QString &streamName)
{
    // Example: "ids" becomes "user.ids".
    return "user." + streamName.toUtf8();
}

QByteArray nativePath(const QString &path)
{
    return QFile::encodeName(path);
}

// Without user extended attributes no item can carry its id: worth one
// line in the log, not one per item.
void noteFailure(int error, const QString &path)
{
    // test_and_set returns the earlier value, so only the first ENOTSUP gets through; every other
    // error, a missing attribute among them, is silent.
    if (error != ENOTSUP || g_unsupportedReported.test_and_set())
        return;
    const QString message =
        QStringLiteral("AlternateStream error: the file system of %1 keeps no user extended "
                       "attributes, so items cannot carry their ids")
            .arg(path);
    if (Logger *logger = g_logger.load())
        logger->log(message);
    else
        qWarning("%s", qUtf8Printable(message));
}

// get(buffer, size) reads the attribute as getxattr(2) does.
template <typename Get> QString readAttribute(const QString &path, Get get)
{
    for (;;) {
        // A null buffer asks only for the size of the value.
        const ssize_t size = get(nullptr, 0);
        if (size < 0) {
            noteFailure(errno, path);
            // A missing attribute also ends here, so callers see it as an empty text.
            return QString();
        }
        QByteArray value(size, '\0');
        const ssize_t read = get(value.data(), static_cast<size_t>(value.size()));
        // ERANGE means the value grew after its size was read; the loop asks for the size again.
        if (read < 0 && errno == ERANGE)
            continue; // it grew in between
        if (read < 0)
            return QString();
        value.truncate(read);
        // The value ends at its first NUL: a stored "abc\0x" reads as "abc".
        const qsizetype nul = value.indexOf('\0');
        return QString::fromUtf8(nul < 0 ? value : value.left(nul));
    }
}

// The folder at path, a link to one followed.
OwnedFd openFolder(const QString &path)
{
    const QByteArray native = nativePath(path);
    int fd;
    do {
        // O_DIRECTORY makes anything but a folder fail, O_CLOEXEC keeps the descriptor out of
        // child processes, and the loop retries an open interrupted by a signal.
        fd = ::open(native.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    return OwnedFd(fd);
}

} // namespace

void setAlternateStreamLogger(Logger *logger)
{
    g_logger.store(logger);
}

QString readAlternateStream(const QString &path, const QString &streamName)
{
    const QByteArray file = nativePath(path);
    const QByteArray name = attributeName(streamName);
    return readAttribute(path, [&](void *buffer, size_t size) {
        return ::lgetxattr(file.constData(), name.constData(), buffer, size);
    });
}

QString readAlternateStream(int descriptor, const QString &streamName)
{
    const QByteArray name = attributeName(streamName);
    // The /proc path is used only as the text the once-only log line names.
    return readAttribute(QStringLiteral("/proc/self/fd/%1").arg(descriptor),
                         [&](void *buffer, size_t size) {
                             return ::fgetxattr(descriptor, name.constData(), buffer, size);
                         });
}

QString readFolderStream(const QString &folder, const QString &streamName)
{
    // Opening the folder follows a link, unlike the path variants, so a link to a folder reaches
    // the folder itself.
    const OwnedFd opened = openFolder(folder);
    if (!opened.isValid())
        return QString();
    const QByteArray name = attributeName(streamName);
    return readAttribute(folder, [&](void *buffer, size_t size) {
        return ::fgetxattr(opened.get(), name.constData(), buffer, size);
    });
}

bool writeFolderStream(const QString &folder, const QString &streamName, const QString &value)
{
    const OwnedFd opened = openFolder(folder);
    if (!opened.isValid())
        return false;
    const QByteArray bytes = value.toUtf8();
    // Flags 0 create the attribute or replace its value.
    if (::fsetxattr(opened.get(), attributeName(streamName).constData(), bytes.constData(),
                    static_cast<size_t>(bytes.size()), 0) != 0) {
        noteFailure(errno, folder);
        return false;
    }
    return true;
}

bool writeAlternateStream(const QString &path, const QString &streamName, const QString &value)
{
    const QByteArray file = nativePath(path);
    const QByteArray bytes = value.toUtf8();
    if (::lsetxattr(file.constData(), attributeName(streamName).constData(), bytes.constData(),
                    static_cast<size_t>(bytes.size()), 0) != 0) {
        noteFailure(errno, path);
        return false;
    }
    return true;
}

bool writeAlternateStream(int descriptor, const QString &streamName, const QString &value)
{
    const QByteArray bytes = value.toUtf8();
    if (::fsetxattr(descriptor, attributeName(streamName).constData(), bytes.constData(),
                    static_cast<size_t>(bytes.size()), 0) != 0) {
        // errno is kept before the call below, which can make system calls of its own.
        const int error = errno;
        // The descriptor's /proc link is resolved so the message names the file's path.
        noteFailure(error,
                    QFile::symLinkTarget(QStringLiteral("/proc/self/fd/%1").arg(descriptor)));
        return false;
    }
    return true;
}

bool removeAlternateStream(const QString &path, const QString &streamName)
{
    // Removing an attribute the item does not have fails and returns false.
    if (::lremovexattr(nativePath(path).constData(), attributeName(streamName).constData()) != 0) {
        noteFailure(errno, path);
        return false;
    }
    return true;
}
