#pragma once

#include <QFile>
#include <QString>

#include <fcntl.h>
#include <optional>
#include <sys/syscall.h>
#include <unistd.h>

// How many pages of a file's cached bytes the kernel has not yet written to
// the disk (dirty, or being written back): 0 once the bytes are durable.
// Asked with cachestat (Linux 6.5), which this C library does not wrap;
// nullopt where the kernel lacks it or the file cannot be opened.
namespace unsynced_pages_detail {

struct Range
{
    unsigned long long offset = 0;
    unsigned long long length = 0; // 0: to the end of the file
};

struct Counts
{
    unsigned long long cached = 0;
    unsigned long long dirty = 0;
    unsigned long long writeback = 0;
    unsigned long long evicted = 0;
    unsigned long long recentlyEvicted = 0;
};

constexpr long CachestatCall = 451;

} // namespace unsynced_pages_detail

inline std::optional<unsigned long long> unsyncedPages(const QString &path)
{
    using namespace unsynced_pages_detail;
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    Range range;
    Counts counts;
    const long asked = ::syscall(CachestatCall, fd, &range, &counts, 0);
    ::close(fd);
    if (asked != 0)
        return std::nullopt;
    return counts.dirty + counts.writeback;
}

// Whether the kernel can tell: tests that need it are skipped where not.
inline bool canCountUnsyncedPages()
{
    const int fd = ::open("/proc/self/exe", O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    unsynced_pages_detail::Range range;
    unsynced_pages_detail::Counts counts;
    const bool asked = ::syscall(unsynced_pages_detail::CachestatCall, fd, &range, &counts, 0) == 0;
    ::close(fd);
    return asked;
}
