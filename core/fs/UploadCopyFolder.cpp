#include "core/fs/UploadCopyFolder.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace UploadCopyFolder {
namespace {

const QString LockName = QStringLiteral(".lock");

QString base()
{
    return QStandardPaths::writableLocation(QStandardPaths::CacheLocation) +
           QStringLiteral("/upload-copies");
}

// The folder's lock, taken without waiting; -1 when another process holds
// it or it cannot be opened.
int takeLock(const QString &folder)
{
    const int fd = ::open(QFile::encodeName(folder + QLatin1Char('/') + LockName).constData(),
                          O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0)
        return -1;
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Everything in the folder but its lock.
void empty(const QString &folder)
{
    QDir dir(folder);
    const QStringList names =
        dir.entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    for (const QString &name : names) {
        if (name == LockName)
            continue;
        const QString entry = dir.filePath(name);
        if (!QFile::remove(entry))
            QDir(entry).removeRecursively();
    }
}

QString makeOwn()
{
    const QString folder = base() + QLatin1Char('/') + QString::number(::getpid());
    if (!QDir().mkpath(folder))
        return QString();
    // Held until the process ends; the kernel lets go of it however it ends.
    if (takeLock(folder) < 0)
        return QString();
    // A process of the same id that was killed may have left copies here.
    empty(folder);
    return folder;
}

} // namespace

QString path()
{
    static const QString own = makeOwn();
    return own;
}

int removeLeftovers()
{
    const QDir dir(base());
    const QString own = QString::number(::getpid());
    int removed = 0;
    for (const QString &name : dir.entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden)) {
        if (name == own)
            continue;
        const QString folder = dir.filePath(name);
        const int fd = takeLock(folder);
        if (fd < 0)
            continue;
        empty(folder);
        QFile::remove(folder + QLatin1Char('/') + LockName);
        QDir().rmdir(folder);
        ::close(fd);
        ++removed;
    }
    return removed;
}

} // namespace UploadCopyFolder
