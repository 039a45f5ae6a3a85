#include "core/base/HeapReserve.h"

#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <vector>

namespace {

constexpr size_t HugePage = size_t(2) << 20;
// glibc serves a block from the heap when it is smaller than its mapping
// threshold, and keeps free memory at the heap's end up to its trim
// threshold. It raises both by itself, up to these values, once the
// program has freed a mapped block of 32 MiB; the reserve sets them there
// at once.
constexpr int MappingThreshold = 32 << 20;
constexpr int TrimThreshold = 2 * MappingThreshold;
constexpr size_t BlockSize = size_t(MappingThreshold) - 2 * HugePage;
constexpr size_t FenceSize = size_t(64) << 10;
// Blocks taken one after the other from the heap's end lie side by side,
// a chunk header apart.
constexpr std::ptrdiff_t HeaderGap = 64;
constexpr size_t MaxBytes = size_t(1) << 30;
#ifndef MADV_POPULATE_WRITE
constexpr int MADV_POPULATE_WRITE = 23;
#endif

struct Block
{
    char *begin;
    size_t size;
    char *end() const { return begin + size; }
};

uintptr_t alignUp(uintptr_t value, size_t alignment)
{
    return (value + alignment - 1) / alignment * alignment;
}

uintptr_t alignDown(uintptr_t value, size_t alignment)
{
    return value / alignment * alignment;
}

// Maps every page of the range now, one call for them all; huge pages for
// the part that can hold them.
void enterPages(char *begin, char *end)
{
    const auto from = reinterpret_cast<uintptr_t>(begin);
    const auto to = reinterpret_cast<uintptr_t>(end);
    const uintptr_t hugeFrom = alignUp(from, HugePage);
    const uintptr_t hugeTo = alignDown(to, HugePage);
    if (hugeTo > hugeFrom)
        ::madvise(reinterpret_cast<void *>(hugeFrom), hugeTo - hugeFrom, MADV_HUGEPAGE);
    const size_t page = size_t(::sysconf(_SC_PAGESIZE));
    const uintptr_t pagesFrom = alignUp(from, page);
    const uintptr_t pagesTo = alignDown(to, page);
    if (pagesTo <= pagesFrom)
        return;
    if (::madvise(reinterpret_cast<void *>(pagesFrom), pagesTo - pagesFrom, MADV_POPULATE_WRITE) ==
        0)
        return;
    // A kernel without that advice: a write per page does the same.
    for (uintptr_t at = pagesFrom; at < pagesTo; at += page)
        *reinterpret_cast<volatile char *>(at) = 0;
}

void setThresholds()
{
    static std::once_flag once;
    std::call_once(once, [] {
        ::mallopt(M_MMAP_THRESHOLD, MappingThreshold);
        ::mallopt(M_TRIM_THRESHOLD, TrimThreshold);
    });
}

} // namespace

HeapReserve::HeapReserve(size_t bytes)
{
    if (bytes < MinBytes)
        return;
    setThresholds();
    bytes = std::min(bytes, MaxBytes);
    std::vector<Block> blocks;
    for (size_t taken = 0; taken < bytes;) {
        const size_t size = std::min(bytes - taken, BlockSize);
        auto *begin = static_cast<char *>(std::malloc(size));
        if (!begin)
            break;
        blocks.push_back({begin, size});
        taken += size;
    }
    fence_ = std::malloc(FenceSize);
    std::sort(blocks.begin(), blocks.end(),
              [](const Block &a, const Block &b) { return a.begin < b.begin; });
    for (size_t first = 0; first < blocks.size();) {
        size_t last = first;
        while (last + 1 < blocks.size() && blocks[last + 1].begin - blocks[last].end() <= HeaderGap)
            ++last;
        enterPages(blocks[first].begin, blocks[last].end());
        first = last + 1;
    }
    for (const Block &block : blocks) {
        bytes_ += block.size;
        std::free(block.begin);
    }
}

HeapReserve::~HeapReserve()
{
    std::free(fence_);
}
