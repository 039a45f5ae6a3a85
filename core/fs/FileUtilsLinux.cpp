/*
 * Implements the Linux side of FileUtils: trash through FreedesktopTrash, renames that refuse an
 * existing target through renameNoReplace, copies through TreeCopy, free space through statvfs,
 * and shortcuts as symbolic links. Copies are built under a hidden scratch name beside the target
 * and renamed into place only when complete, and a failed copy has its scratch deleted. Error
 * codes are ints with 0 for success; rename hands them on in errno, while trash, move and copy log
 * them.
 */
#include "core/fs/FileUtilsLinux.h"

#include "core/base/VPath.h"
#include "core/fs/FreedesktopTrash.h"
#include "core/fs/NoReplaceRename.h"
#include "core/fs/TreeCopy.h"

#include <QFile>
#include <QRandomGenerator>

#include <cerrno>
#include <cstdio>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace {

// A hidden name beside path: the sync ignores dot names, so a half-made
// copy never looks like user content.
QString scratchNameFor(const QString &path, const char *purpose)
{
    // For path "/home/u/Docs" and purpose "copying", with a random value of 255, the name is
    // "/home/u/.Docs.copying-ff".
    return VPath::join(VPath::dirName(path),
                       QStringLiteral(".%1.%2-%3")
                           .arg(VPath::fileName(path), QLatin1String(purpose))
                           .arg(QRandomGenerator::global()->generate64(), 0, 16));
}

bool exists(const QString &path)
{
    struct stat info
    {};
    // lstat: a dangling link still counts as something at the path.
    return ::lstat(QFile::encodeName(path).constData(), &info) == 0;
}

} // namespace

FileUtilsLinux::FileUtilsLinux(Logger *logger)
    : FileUtils(logger)
{}

void FileUtilsLinux::logFailure(const QString &caller, int error) const
{
    log(QStringLiteral("%1 error: %2").arg(caller).arg(error));
}

bool FileUtilsLinux::trash(const QString &path)
{
    const int error = FreedesktopTrash().moveToTrash(path);
    if (error != 0)
        logFailure(QStringLiteral("FileUtilsLinux::trash"), error);
    return error == 0;
}

bool FileUtilsLinux::rename(const QString &from, const QString &to)
{
    const int error = renameNoReplace(from, to);
    if (error != 0)
        errno = error;
    return error == 0;
}

bool FileUtilsLinux::move(const QString &from, const QString &to)
{
    static const QString where = QStringLiteral("FileUtilsLinux::move");
    int error = renameNoReplace(from, to);
    if (error == EXDEV) {
        // Another file system: copy (ids included), then remove the original.
        error = copyIntoPlace(from, to, where);
        // When the original cannot be deleted after a good copy, the copy stays at to and the call
        // answers false with EIO.
        if (error == 0 && !deleteTree(from))
            error = EIO;
    }
    if (error != 0)
        logFailure(where, error);
    return error == 0;
}

bool FileUtilsLinux::copy(const QString &from, const QString &to)
{
    static const QString where = QStringLiteral("FileUtilsLinux::copy");
    const int error = copyIntoPlace(from, to, where);
    if (error != 0)
        logFailure(where, error);
    return error == 0;
}

int FileUtilsLinux::copyIntoPlace(const QString &from, const QString &to, const QString &caller)
{
    // An existing target is refused before any copying work is spent.
    if (exists(to))
        return EEXIST;
    const QString scratch = scratchNameFor(to, "copying");
    TreeCopy copier;
    int error = copier.copy(from, scratch);
    // Only a finished copy is renamed to the target name; a failed one never takes it.
    if (error == 0)
        error = renameNoReplace(scratch, to);
    if (error != 0) {
        deleteTree(scratch);
        return error;
    }
    if (copier.attributesLost())
        log(QStringLiteral("%1 warning: the file system of %2 keeps no extended attributes")
                .arg(caller, to));
    return 0;
}

bool FileUtilsLinux::hasFreeSpace(const QString &path, quint64 bytes)
{
    QString folder = VPath::dirName(path);
    if (folder.isEmpty())
        folder = path; // "/tmp" has no folder part: the folder itself is meant
    // Asked of the folder's own volume, not through the mount table: a
    // transfer asks this for every file.
    struct statvfs volume
    {};
    if (::statvfs(QFile::encodeName(folder).constData(), &volume) != 0)
        return true;
    // Free blocks for unprivileged users times the fragment size: 1000 blocks of 4096 bytes give
    // 4,096,000, so asking 5,000,000 answers false.
    return bytes <= quint64(volume.f_bavail) * quint64(volume.f_frsize);
}

bool FileUtilsLinux::createShortcut(const QString &target, const QString &linkPath,
                                    const QString &iconPath)
{
    Q_UNUSED(iconPath);
    const QByteArray link = QFile::encodeName(linkPath);
    struct stat info
    {};
    // A regular file or folder at linkPath is never replaced; only an existing link, or nothing,
    // lets the new link be made.
    if (::lstat(link.constData(), &info) == 0 && !S_ISLNK(info.st_mode))
        return false;
    const QByteArray scratch = QFile::encodeName(scratchNameFor(linkPath, "link"));
    if (::symlink(QFile::encodeName(target).constData(), scratch.constData()) != 0)
        return false;
    // rename(2) swaps an older link for the new one in one step.
    if (::rename(scratch.constData(), link.constData()) != 0) {
        ::unlink(scratch.constData());
        return false;
    }
    return true;
}
