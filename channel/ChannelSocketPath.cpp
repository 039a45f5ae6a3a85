/*
 * Builds the path of the program's local socket and checks who is at the other end of a
 * connection. socketPath tries the runtime folder first and only falls back to a private folder
 * under the temporary folder when that fails, so any error text comes from the fallback alone.
 * peerIsSameUser works on its own, asking the kernel for the credentials of the connected process.
 */
#include "channel/ChannelSocketPath.h"

#include <QDir>
#include <QFile>

#include <cerrno>
#include <cstring>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
QString reason(const QString &what, const QString &path)
{
    return QStringLiteral("%1: %2").arg(what, path);
}

// lstat refuses a symbolic link instead of following it. The 07777 mask also keeps the setuid,
// setgid and sticky bits, so a folder with mode 01700 is refused just like one with 0755.
bool isPrivateFolder(const QByteArray &path, QString *error)
{
    struct stat info = {};
    if (::lstat(path.constData(), &info) != 0) {
        if (error)
            *error = reason(QString::fromLocal8Bit(std::strerror(errno)), QFile::decodeName(path));
        return false;
    }
    if (!S_ISDIR(info.st_mode) || info.st_uid != ::getuid() || (info.st_mode & 07777) != 0700) {
        if (error)
            *error = reason(QStringLiteral("not a folder of this user with mode 0700"),
                            QFile::decodeName(path));
        return false;
    }
    return true;
}

// XDG_RUNTIME_DIR is the user's only while it is a folder of this user that
// no one else may write to: anyone who can put a socket there can stand in
// for the program.
bool isUsableRuntimeFolder(const QString &folder)
{
    struct stat info = {};
    return !folder.isEmpty() && ::lstat(QFile::encodeName(folder).constData(), &info) == 0 &&
           S_ISDIR(info.st_mode) && info.st_uid == ::getuid() &&
           (info.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

QString fallbackFolder(QString *error)
{
    const QString folder =
        QDir::tempPath() + QStringLiteral("/corvane-%1").arg(qulonglong(::getuid()));
    const QByteArray encoded = QFile::encodeName(folder);
    // EEXIST is accepted because the folder may remain from an earlier run; isPrivateFolder then
    // decides whether that existing folder can be used.
    if (::mkdir(encoded.constData(), 0700) != 0 && errno != EEXIST) {
        if (error)
            *error = reason(QString::fromLocal8Bit(std::strerror(errno)), folder);
        return {};
    }
    return isPrivateFolder(encoded, error) ? folder : QString();
}
} // namespace

QString ChannelSocketPath::socketPath(const QString &name, QString *error)
{
    if (name.contains(QLatin1Char('/')))
        return name;
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    // A runtime folder that fails its checks leaves error untouched; only the fallback's failure
    // is reported.
    const QString folder = isUsableRuntimeFolder(runtime) ? runtime : fallbackFolder(error);
    if (folder.isEmpty())
        return {};
    return folder + QLatin1Char('/') + name;
}

bool ChannelSocketPath::peerIsSameUser(qintptr descriptor)
{
    struct ucred credentials = {};
    socklen_t size = sizeof credentials;
    // If the credentials cannot be read, for example on a socket that is not local, the peer
    // counts as a different user.
    if (::getsockopt(int(descriptor), SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0)
        return false;
    return credentials.uid == ::getuid();
}
