#include "core/fs/DiskStamp.h"

#include <QFile>

#include <algorithm>

#include <sys/stat.h>
#include <time.h>

namespace {

qint64 nanoseconds(const timespec &time)
{
    return qint64(time.tv_sec) * 1000000000 + time.tv_nsec;
}

// How long after a file's time a later write surely gets another one: the
// file system's clock tick is a few milliseconds where it keeps fractions
// of a second, up to two seconds where it keeps none.
qint64 settleMarginNs(const struct stat &info)
{
    constexpr qint64 FineMarginNs = 100'000'000;
    constexpr qint64 CoarseMarginNs = 2'000'000'000;
    return info.st_mtim.tv_nsec == 0 || info.st_ctim.tv_nsec == 0 ? CoarseMarginNs : FineMarginNs;
}

} // namespace

DiskStamp DiskStamp::of(const struct stat &info)
{
    return {qint64(info.st_size), nanoseconds(info.st_mtim), quint64(info.st_ino),
            nanoseconds(info.st_ctim)};
}

DiskStamp DiskStamp::at(const QString &path)
{
    struct stat info
    {};
    if (::stat(QFile::encodeName(path).constData(), &info) != 0)
        return {};
    return of(info);
}

bool DiskStamp::isSettled(const struct stat &info, qint64 askedNs)
{
    const qint64 latestNs = std::max(nanoseconds(info.st_mtim), nanoseconds(info.st_ctim));
    return latestNs < askedNs - settleMarginNs(info);
}

qint64 DiskStamp::nowNs()
{
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    return nanoseconds(now);
}
