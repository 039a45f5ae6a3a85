/*
 * Moves an item into a freedesktop.org trash without ever replacing anything. moveToTrash makes
 * the path absolute and lstats it for its device, and findTrash picks a trash on that device along
 * with the Path= value. Private files/ and info/ folders are then made, claimName reserves a free
 * name by creating its .trashinfo exclusively, and only then is the item renamed in. Each step
 * returns its errno, and a failed final rename unlinks the reserved .trashinfo.
 */
#include "core/fs/FreedesktopTrash.h"

#include "core/base/VPath.h"
#include "core/fs/NoReplaceRename.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QStandardPaths>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// A folder we may put items into: made 0700 when missing, and never a link.
int ensureOwnFolder(const QString &path)
{
    const QByteArray native = QFile::encodeName(path);
    // EEXIST is tolerated, then lstat judges what is there: a symbolic link to a folder, or a
    // folder owned by another uid, gives EPERM. A folder that already existed keeps its own mode.
    if (::mkdir(native.constData(), 0700) != 0 && errno != EEXIST)
        return errno;
    struct stat info
    {};
    if (::lstat(native.constData(), &info) != 0)
        return errno;
    if (!S_ISDIR(info.st_mode) || info.st_uid != ::getuid())
        return EPERM;
    return 0;
}

bool statPath(const QString &path, struct stat &info)
{
    return ::lstat(QFile::encodeName(path).constData(), &info) == 0;
}

// The top folder of the mount that holds path: the last ancestor on the
// same device.
QString mountTop(const QString &path, dev_t device)
{
    // Climbs one parent at a time while the device stays the same: for /mnt/usb/a/b with /mnt/usb
    // mounted, /mnt is on another device, so the top is /mnt/usb. A parent that cannot be statted
    // also ends the walk.
    QString top = path;
    while (top != QLatin1String("/")) {
        QString parent = VPath::dirName(top);
        if (parent.isEmpty())
            parent = QStringLiteral("/");
        struct stat info
        {};
        if (!statPath(parent, info) || info.st_dev != device)
            break;
        top = parent;
    }
    return top;
}

// $topdir/.Trash must be a real, sticky folder for its per-user folder to be used.
bool sharedTrashUsable(const QString &sharedTrash)
{
    struct stat info
    {};
    return statPath(sharedTrash, info) && S_ISDIR(info.st_mode) && (info.st_mode & S_ISVTX) != 0;
}

QString numberedName(const QString &name, int number)
{
    if (number == 1)
        return name;
    // The number goes before the last extension: report.pdf and 2 give report.2.pdf. With no dot,
    // or only a leading one as in .bashrc, it goes at the end (.bashrc.2).
    const qsizetype dot = name.lastIndexOf(u'.');
    if (dot <= 0)
        return QStringLiteral("%1.%2").arg(name).arg(number);
    return QStringLiteral("%1.%2%3").arg(name.left(dot)).arg(number).arg(name.mid(dot));
}

QByteArray trashInfo(const QString &originalPath)
{
    return "[Trash Info]\nPath=" + QFile::encodeName(originalPath).toPercentEncoding("/") +
           "\nDeletionDate=" +
           QDateTime::currentDateTime()
               .toString(QStringLiteral("yyyy-MM-dd'T'HH:mm:ss"))
               .toLatin1() +
           "\n";
}

} // namespace

QString FreedesktopTrash::homeTrash()
{
    const QString dataHome = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    return dataHome.isEmpty() ? QString() : VPath::join(dataHome, QStringLiteral("Trash"));
}

int FreedesktopTrash::moveToTrash(const QString &path)
{
    const QString item = QDir::cleanPath(QDir::current().absoluteFilePath(path));
    struct stat info
    {};
    if (!statPath(item, info))
        return errno;

    Target target;
    if (const int error = findTrash(item, info.st_dev, target))
        return error;
    for (const char *sub : {"files", "info"}) {
        if (const int error = ensureOwnFolder(VPath::join(target.trashDir, QLatin1String(sub))))
            return error;
    }
    QString trashedPath;
    QString infoFile;
    if (const int error = claimName(target.trashDir, VPath::fileName(item),
                                    trashInfo(target.infoPath), trashedPath, infoFile))
        return error;
    // Nothing has moved yet, so on failure unlinking the reserved .trashinfo undoes everything but
    // the folders made.
    if (const int error = renameNoReplace(item, trashedPath)) {
        ::unlink(QFile::encodeName(infoFile).constData());
        return error;
    }
    return 0;
}

int FreedesktopTrash::findTrash(const QString &item, dev_t device, Target &target) const
{
    const QString home = homeTrash();
    if (home.isEmpty())
        return ENOENT;
    // The home trash is made when missing, with its parents (private ones).
    if (!VPath::mkpath(VPath::dirName(home)))
        return EACCES;
    if (const int error = ensureOwnFolder(home))
        return error;
    struct stat homeInfo
    {};
    if (!statPath(home, homeInfo))
        return errno;
    if (homeInfo.st_dev == device) {
        target = {home, item};
        return 0;
    }

    const QString top = mountTop(item, device);
    if (top == item)
        return EBUSY; // a mount point itself cannot move into a trash
    const QString uid = QString::number(::getuid());
    // A top-directory trash records Path= relative to the mount's top: /mnt/usb/docs/a.txt under
    // /mnt/usb becomes docs/a.txt. Under / only the leading slash is dropped.
    const QString relative = top == QLatin1String("/") ? item.mid(1) : item.mid(top.size() + 1);
    const QString shared = VPath::join(top, QStringLiteral(".Trash"));
    // When .Trash is missing, not sticky, or a link, or when its uid folder cannot be made ours,
    // .Trash-$uid is tried, and its error is returned.
    if (sharedTrashUsable(shared) && ensureOwnFolder(VPath::join(shared, uid)) == 0) {
        target = {VPath::join(shared, uid), relative};
        return 0;
    }
    const QString own = VPath::join(top, QStringLiteral(".Trash-") + uid);
    if (const int error = ensureOwnFolder(own))
        return error;
    target = {own, relative};
    return 0;
}

int FreedesktopTrash::claimName(const QString &trashDir, const QString &name,
                                const QByteArray &info, QString &trashedPath,
                                QString &infoFile) const
{
    for (int number = 1; number < 10000; ++number) {
        const QString candidate = numberedName(name, number);
        infoFile = VPath::join(trashDir, QStringLiteral("info/%1.trashinfo").arg(candidate));
        // The .trashinfo made exclusively is what reserves the name.
        const int fd = ::open(QFile::encodeName(infoFile).constData(),
                              O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd < 0) {
            if (errno == EEXIST)
                continue;
            return errno;
        }
        trashedPath = VPath::join(trashDir, QStringLiteral("files/") + candidate);
        struct stat existing
        {};
        // Names run name, name.2, … up to 9999. A name whose files/ entry exists without a
        // .trashinfo is given back and the next number is tried; a failed write ends the search
        // with its errno.
        const bool taken = statPath(trashedPath, existing);
        const bool written =
            !taken && ::write(fd, info.constData(), size_t(info.size())) == info.size();
        const int writeError = errno;
        ::close(fd);
        if (written)
            return 0;
        ::unlink(QFile::encodeName(infoFile).constData());
        if (!taken)
            return writeError;
    }
    return EEXIST;
}
