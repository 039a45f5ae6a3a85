#pragma once

#include <cstddef>

// Readies heap memory for a burst of small allocations that the calling
// thread is about to make, such as a model read from a large file. Memory a
// process touches for the first time costs a page fault per page, and on a
// virtual machine each of those costs more than the work done in the page.
// The reserve takes the bytes from the thread's heap in a few large blocks,
// enters their pages all at once, in huge pages where the system allows
// them, and frees them again: the allocator hands that memory out to the
// burst that follows, as it would in a process that had freed a model
// before.
//
// A small block taken after the large ones stays while the reserve lives,
// so that the freed memory does not border the heap's end, from where the
// allocator would give it back to the system before the burst used it.
//
// The first reserve of a process sets glibc's mapping and trim thresholds,
// for the whole process, to the highest values glibc raises them to by
// itself (32 and 64 MiB): below them, the blocks come from the heap and
// stay with it once freed.
class HeapReserve
{
public:
    // Below this, the faults a burst takes cost too little to bother.
    static constexpr size_t MinBytes = size_t(4) << 20;

    explicit HeapReserve(size_t bytes);
    ~HeapReserve();
    HeapReserve(const HeapReserve &) = delete;
    HeapReserve &operator=(const HeapReserve &) = delete;

    // The bytes made ready: 0 when the reserve was too small to bother.
    size_t bytes() const { return bytes_; }

private:
    void *fence_ = nullptr;
    size_t bytes_ = 0;
};
