/*
 * Copies an item, recursively for folders, by paths in file-system bytes, stopping at the first
 * error number. copyItem dispatches on an lstat: a link is recreated from its readlink text, a
 * regular file goes to copyFile, a folder to copyFolder, which calls copyItem again for each
 * child. A file or folder is created owner-only and gets its mode, "user." attributes and times
 * only after its content. attributesLost_ is set once any target refuses an attribute and stays
 * set for the rest of the copy.
 */
#include "core/fs/TreeCopy.h"

#include "core/fs/OwnedFd.h"

#include <QByteArrayList>
#include <QFile>

#include <array>
#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace {

// Errors that mean the call is not available here, as opposed to failing.
bool unsupported(int error)
{
    return error == ENOTSUP || error == EOPNOTSUPP || error == ENOSYS;
}

int copyBytesPlainly(int fromFd, int toFd)
{
    std::array<char, 1024 * 1024> buffer{};
    for (;;) {
        const ssize_t got = ::read(fromFd, buffer.data(), buffer.size());
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return errno;
        if (got == 0)
            return 0;
        // write may take fewer bytes than asked; the loop resumes at the first byte not yet
        // written.
        for (ssize_t put = 0; put < got;) {
            const ssize_t n = ::write(toFd, buffer.data() + put, size_t(got - put));
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0)
                return errno;
            put += n;
        }
    }
}

int copyBytes(int fromFd, int toFd)
{
    for (bool first = true;; first = false) {
        // Null offsets advance both descriptors' positions; up to 1 GiB per call, repeated until
        // the source reports its end with 0.
        const ssize_t n = ::copy_file_range(fromFd, nullptr, toFd, nullptr, 1 << 30, 0);
        if (n == 0)
            return 0;
        if (n > 0)
            continue;
        if (errno == EINTR)
            continue;
        // Kernels and file systems that cannot do it between these two.
        if (first && (errno == EXDEV || errno == EINVAL || unsupported(errno)))
            return copyBytesPlainly(fromFd, toFd);
        // Past the first call bytes were already copied, so a failure is returned rather than
        // falling back.
        return errno;
    }
}

QByteArray child(const QByteArray &dir, const char *name)
{
    return dir + '/' + name;
}

} // namespace

int TreeCopy::copy(const QString &from, const QString &to)
{
    return copyItem(QFile::encodeName(from), QFile::encodeName(to));
}

int TreeCopy::copyItem(const QByteArray &from, const QByteArray &to)
{
    struct stat info
    {};
    if (::lstat(from.constData(), &info) != 0)
        return errno;
    if (S_ISLNK(info.st_mode)) {
        // A link's st_size is its target's length; one byte more shows the text was not cut. A
        // size of 0 gets 4096. Example: target "a/b", size 3, buffer 4, readlink returns 3,
        // truncated to 3.
        QByteArray target(info.st_size > 0 ? info.st_size + 1 : 4096, '\0');
        const ssize_t length = ::readlink(from.constData(), target.data(), size_t(target.size()));
        if (length < 0)
            return errno;
        target.truncate(length);
        return ::symlink(target.constData(), to.constData()) == 0 ? 0 : errno;
    }
    if (S_ISREG(info.st_mode))
        return copyFile(from, to, info.st_mode);
    if (S_ISDIR(info.st_mode))
        return copyFolder(from, to);
    return ENOTSUP; // sockets, pipes and devices are not user content
}

int TreeCopy::copyFile(const QByteArray &from, const QByteArray &to, mode_t mode)
{
    // O_NOFOLLOW: a link swapped in after the lstat makes the open fail.
    const OwnedFd source(::open(from.constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (!source.isValid())
        return errno;
    // O_EXCL makes an existing target an error; 0600 keeps the file private until its real mode is
    // set.
    const OwnedFd target(
        ::open(to.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!target.isValid())
        return errno;
    if (const int error = copyBytes(source.get(), target.get()))
        return error;
    if (const int error = copyAttributes(source.get(), target.get()))
        return error;
    if (::fchmod(target.get(), mode & 07777) != 0)
        return errno;
    struct stat info
    {};
    // Times are set last because writing the content moved the target's own times.
    if (::fstat(source.get(), &info) != 0)
        return errno;
    const std::array<timespec, 2> times{info.st_atim, info.st_mtim};
    return ::futimens(target.get(), times.data()) == 0 ? 0 : errno;
}

int TreeCopy::copyFolder(const QByteArray &from, const QByteArray &to)
{
    const OwnedFd source(::open(from.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!source.isValid())
        return errno;
    // Made 0700 so the children can be created; the real mode comes at the end.
    if (::mkdir(to.constData(), 0700) != 0)
        return errno;

    QByteArrayList names;
    {
        // The duplicate is what closedir closes, so source stays open for the fstat below.
        DIR *listing = ::fdopendir(::dup(source.get()));
        if (!listing)
            return errno;
        // All names are read before any child is copied, so the listing is closed before the
        // recursion.
        while (const dirent *entry = ::readdir(listing)) {
            if (qstrcmp(entry->d_name, ".") != 0 && qstrcmp(entry->d_name, "..") != 0)
                names.append(entry->d_name);
        }
        ::closedir(listing);
    }
    for (const QByteArray &name : names) {
        if (const int error = copyItem(child(from, name.constData()), child(to, name.constData())))
            return error;
    }

    const OwnedFd target(::open(to.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!target.isValid())
        return errno;
    struct stat info
    {};
    if (::fstat(source.get(), &info) != 0)
        return errno;
    if (const int error = copyAttributes(source.get(), target.get()))
        return error;
    if (::fchmod(target.get(), info.st_mode & 07777) != 0)
        return errno;
    // Last: making the children changed the folder's own times.
    const std::array<timespec, 2> times{info.st_atim, info.st_mtim};
    return ::futimens(target.get(), times.data()) == 0 ? 0 : errno;
}

int TreeCopy::copyAttributes(int fromFd, int toFd)
{
    const ssize_t listSize = ::flistxattr(fromFd, nullptr, 0);
    if (listSize < 0)
        return unsupported(errno) ? 0 : errno;
    // The list may have changed between the two calls; it is cut to what the second call returned.
    QByteArray list(listSize, '\0');
    const ssize_t got = ::flistxattr(fromFd, list.data(), size_t(list.size()));
    if (got < 0)
        return errno;
    list.truncate(got);

    // Names end in NUL, so split leaves an empty last piece, which the "user." test skips.
    // Example: "user.a\0user.b\0" gives "user.a", "user.b", "".
    for (const QByteArray &name : list.split('\0')) {
        if (!name.startsWith("user."))
            continue; // system and security attributes are the system's business
        const ssize_t valueSize = ::fgetxattr(fromFd, name.constData(), nullptr, 0);
        if (valueSize < 0)
            return errno;
        QByteArray value(valueSize, '\0');
        const ssize_t read =
            ::fgetxattr(fromFd, name.constData(), value.data(), size_t(value.size()));
        if (read < 0)
            return errno;
        // A target that cannot hold attributes only loses them and marks the loss; any other error
        // stops the copy.
        if (::fsetxattr(toFd, name.constData(), value.constData(), size_t(read), 0) != 0) {
            if (!unsupported(errno))
                return errno;
            attributesLost_ = true;
        }
    }
    return 0;
}
