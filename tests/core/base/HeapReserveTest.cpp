#include "core/base/HeapReserve.h"

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define SANITIZER_ALLOCATOR 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__) || defined(SANITIZER_ALLOCATOR)
// The sanitizers' allocators keep freed memory aside for a while instead of
// handing it out again.
constexpr bool AllocatorReusesFreedMemory = false;
#else
constexpr bool AllocatorReusesFreedMemory = true;
#endif

long pageFaults()
{
    rusage usage{};
    getrusage(RUSAGE_THREAD, &usage);
    return usage.ru_minflt;
}

} // namespace

TEST(HeapReserve, SmallBurstsAreLeftAlone)
{
    const HeapReserve reserve(HeapReserve::MinBytes - 1);
    EXPECT_EQ(reserve.bytes(), 0u);
}

// Small blocks filling most of the reserve, written as a model's objects
// are, find their pages mapped: a fault now and then, not one per page.
TEST(HeapReserve, ABurstFindsItsPagesMapped)
{
    constexpr size_t Bytes = size_t(48) << 20;
    constexpr size_t ObjectSize = 200;
    constexpr size_t Objects = Bytes / 4 * 3 / (ObjectSize + 16);
    std::vector<void *> objects;
    objects.reserve(Objects);
    const HeapReserve reserve(Bytes);
    EXPECT_GE(reserve.bytes(), Bytes);
    if (!AllocatorReusesFreedMemory)
        GTEST_SKIP() << "this allocator does not hand freed memory out again at once";

    const long before = pageFaults();
    for (size_t i = 0; i < Objects; ++i) {
        objects.push_back(std::malloc(ObjectSize));
        std::memset(objects.back(), 1, ObjectSize);
    }
    const long faults = pageFaults() - before;
    for (void *object : objects)
        std::free(object);
    const long pages = long(Objects * ObjectSize / 4096);
    EXPECT_LT(faults, pages / 20) << "of " << pages << " pages";
}
