#include "core/fs/DiskStamp.h"

#include <QFile>

#include <sys/stat.h>

DiskStamp DiskStamp::of(const struct stat &info)
{
    return {qint64(info.st_size), qint64(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec,
            quint64(info.st_ino)};
}

DiskStamp DiskStamp::at(const QString &path)
{
    struct stat info
    {};
    if (::stat(QFile::encodeName(path).constData(), &info) != 0)
        return {};
    return of(info);
}
