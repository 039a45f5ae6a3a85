#include "tests/core/NearlyFullDisk.h"

#include "core/base/FileDescriptorIo.h"

#include <QByteArray>
#include <QFile>

#include <csignal>
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace {
constexpr const char *TmpfsOptions = "size=1m,mode=0700";
// More than a QLockFile writes (its process id, program and host names).
constexpr qint64 LockFileRoom = 256;
} // namespace

NearlyFullDisk::NearlyFullDisk(const QString &folder)
    : folder_(folder)
{
    const QByteArray path = QFile::encodeName(folder);
    // A mount namespace of its own, private all the way down: the mount is
    // seen by this process alone and ends with it.
    real_ = ::unshare(CLONE_NEWNS) == 0 &&
            ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
            ::mount("tmpfs", path.constData(), "tmpfs", MS_NOSUID | MS_NODEV, TmpfsOptions) == 0;
}

bool NearlyFullDisk::fill(Room room)
{
    if (real_) {
        struct statvfs info = {};
        if (::statvfs(QFile::encodeName(folder_).constData(), &info) != 0)
            return false;
        return fillTmpfs(room == Room::None ? 0 : qint64(info.f_frsize));
    }
    // Past the limit a write fails with EFBIG instead of ending the process.
    std::signal(SIGXFSZ, SIG_IGN);
    const rlim_t limit = room == Room::None ? 0 : rlim_t(LockFileRoom);
    struct rlimit current = {};
    ::getrlimit(RLIMIT_FSIZE, &current);
    const struct rlimit lowered = {limit, current.rlim_max};
    if (::setrlimit(RLIMIT_FSIZE, &lowered) != 0) {
        error_ = QStringLiteral("cannot lower the file size limit");
        return false;
    }
    return true;
}

bool NearlyFullDisk::fillTmpfs(qint64 roomBytes)
{
    const QByteArray filler = QFile::encodeName(folder_ + QStringLiteral("/filler"));
    const int fd = ::open(filler.constData(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0) {
        error_ = QStringLiteral("cannot create the filler");
        return false;
    }
    const QByteArray block(4096, 'f');
    for (;;) {
        struct statvfs info = {};
        if (::fstatvfs(fd, &info) != 0)
            break;
        const qint64 free = qint64(info.f_bavail) * qint64(info.f_frsize);
        if (free <= roomBytes) {
            ::close(fd);
            return true;
        }
        const qint64 step = qMin<qint64>(block.size(), free - roomBytes);
        if (!writeAllToDescriptor(fd, block.constData(), step))
            break;
    }
    ::close(fd);
    error_ = QStringLiteral("cannot fill the disk");
    return false;
}
