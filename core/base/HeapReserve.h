#pragma once

#include <cstddef>

// Readies heap memory for a burst of small allocations that the calling
// thread is about to make, such as a model read from a large file. Memory a
// process touches for the first time costs a page fault per page, and on a
// virtual machine each of those costs more than the work done in the page.
// The reserve takes the bytes from the thread's heap in a few large blocks,
// enters their pages all at once (in huge pages where the system allows
// them) and frees them again: the allocator hands them out to the burst
// that follows, which then finds its memory mapped already.
//
// While the reserve lives, the allocator keeps freed memory instead of
// giving it back to the system and serves blocks up to MaxBlock from the
// heap; afterwards it gives back what the burst left unused, as by default.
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
    size_t bytes_ = 0;
};
