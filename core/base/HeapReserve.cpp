#include "core/base/HeapReserve.h"

#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <vector>

namespace {

constexpr size_t HugePage = size_t(2) << 20;
// The largest block glibc can be told to serve from the heap.
constexpr size_t MaxBlock = size_t(32) << 20;
constexpr size_t MaxBytes = size_t(1) << 30;
// What glibc uses for both thresholds until told otherwise.
constexpr int DefaultThreshold = 128 * 1024;
#ifndef MADV_POPULATE_WRITE
constexpr int MADV_POPULATE_WRITE = 23;
#endif

uintptr_t alignUp(uintptr_t value, size_t alignment)
{
    return (value + alignment - 1) / alignment * alignment;
}

uintptr_t alignDown(uintptr_t value, size_t alignment)
{
    return value / alignment * alignment;
}

// Maps every page of the block now, one call for them all; huge pages for
// the part that can hold them.
void enterPages(char *block, size_t size)
{
    const auto begin = reinterpret_cast<uintptr_t>(block);
    const uintptr_t hugeBegin = alignUp(begin, HugePage);
    const uintptr_t hugeEnd = alignDown(begin + size, HugePage);
    if (hugeEnd > hugeBegin)
        ::madvise(reinterpret_cast<void *>(hugeBegin), hugeEnd - hugeBegin, MADV_HUGEPAGE);
    const size_t page = size_t(::sysconf(_SC_PAGESIZE));
    const uintptr_t pagesBegin = alignUp(begin, page);
    const uintptr_t pagesEnd = alignDown(begin + size, page);
    if (pagesEnd <= pagesBegin)
        return;
    if (::madvise(reinterpret_cast<void *>(pagesBegin), pagesEnd - pagesBegin,
                  MADV_POPULATE_WRITE) == 0)
        return;
    // A kernel without that advice: a write per page does the same.
    for (uintptr_t at = pagesBegin; at < pagesEnd; at += page)
        *reinterpret_cast<volatile char *>(at) = 0;
}

} // namespace

HeapReserve::HeapReserve(size_t bytes)
{
    if (bytes < MinBytes)
        return;
    // The thresholds are ints; a larger burst takes the rest page by page.
    bytes = bytes < MaxBytes ? bytes : MaxBytes;
    // Freed, the blocks must stay with the heap, and they must come from it.
    ::mallopt(M_TRIM_THRESHOLD, int(bytes + MaxBlock));
    ::mallopt(M_MMAP_THRESHOLD, int(MaxBlock));
    std::vector<void *> blocks;
    for (size_t left = bytes; left > 0;) {
        const size_t size = left < MaxBlock / 2 ? left : MaxBlock / 2;
        void *block = std::malloc(size);
        if (!block)
            break;
        enterPages(static_cast<char *>(block), size);
        blocks.push_back(block);
        left -= size;
        bytes_ += size;
    }
    for (void *block : blocks)
        std::free(block);
}

HeapReserve::~HeapReserve()
{
    if (bytes_ == 0)
        return;
    ::mallopt(M_TRIM_THRESHOLD, DefaultThreshold);
    ::mallopt(M_MMAP_THRESHOLD, DefaultThreshold);
}
