/*
 * Checks MultipartUploadState, the bookkeeping for sending a file in parts from a temporary copy.
 * A fresh state starts at Create with no copy and zero counters. partRange cuts the copy into
 * half-open byte ranges of partSize, with a shorter last one. planCovers accepts a count and size
 * only when they reach the file size without an empty trailing part, and an empty file passes as
 * one empty part. fail moves the state to Failed and drops the copy, which deletes it from disk.
 */
#include "net/s3/MultipartUploadState.h"

#include <QTemporaryFile>

#include <gtest/gtest.h>

namespace {

// Returns a temporary file grown to the given size, so the state has a copy size to divide. A
// failure to create it is reported, but the test goes on.
std::unique_ptr<QFile> copyOfSize(qint64 size)
{
    auto file = std::make_unique<QTemporaryFile>();
    if (!file->open() || !file->resize(size))
        ADD_FAILURE() << "cannot make a copy of " << size << " bytes";
    return file;
}

TEST(MultipartUploadStateTest, StartsAtCreateWithNothing)
{
    // copySize is -1 while no copy is attached.
    const MultipartUploadState state;
    EXPECT_EQ(state.step, MultipartUploadState::Create);
    EXPECT_EQ(state.copySize(), -1);
    EXPECT_EQ(state.uploadId, 0);
    EXPECT_EQ(state.partCount, 0);
    EXPECT_EQ(state.partSize, 0);
    EXPECT_EQ(state.nextPart, 0);
    EXPECT_EQ(state.failures, 0);
    EXPECT_TRUE(state.etags.isEmpty());
}

TEST(MultipartUploadStateTest, LastPartIsShorter)
{
    MultipartUploadState state;
    state.tempCopy = copyOfSize(12000000);
    state.partCount = 3;
    state.partSize = 5000000;
    // 12000000 bytes in parts of 5000000 give 0 to 5M and 5M to 10M. The third part is a
    // 2000000-byte tail that ends at the file size, not at 15M.
    EXPECT_EQ(state.partRange(0), qMakePair(qint64(0), qint64(5000000)));
    EXPECT_EQ(state.partRange(1), qMakePair(qint64(5000000), qint64(10000000)));
    EXPECT_EQ(state.partRange(2), qMakePair(qint64(10000000), qint64(12000000)));
}

TEST(MultipartUploadStateTest, PlanMustCarryTheWholeCopy)
{
    // Each row holds a part count, a part size, a file size and whether the plan should pass. For
    // example, 2 x 5000000 stops at 10000000, short of 12000000, so that plan fails.
    const struct
    {
        int count;
        qint64 partSize;
        qint64 size;
        bool covers;
    } cases[] = {
        {3, 5000000, 12000000, true},
        {3, 4000000, 12000000, true},  // exact fit
        {2, 5000000, 12000000, false}, // would cut the file
        {4, 5000000, 12000000, false}, // an empty fourth part
        {1, 5242881, 5242881, true},
        {1, 5242880, 5242881, false},
        {0, 5000000, 12000000, false},
        {3, 0, 12000000, false},
        {-1, 5000000, 12000000, false},
        {1, 1, 0, true}, // an empty file is one empty part
        {2, 1, 0, false},
        {2147483647, 2147483647, 1, false}, // no overflow into a yes
    };
    for (const auto &c : cases) {
        MultipartUploadState state;
        state.partCount = c.count;
        state.partSize = c.partSize;
        EXPECT_EQ(state.planCovers(c.size), c.covers)
            << c.count << " x " << c.partSize << " for " << c.size;
    }
}

TEST(MultipartUploadStateTest, FailingReleasesTheCopyFromDisk)
{
    MultipartUploadState state;
    // A real, open temporary file, so its path can be checked on disk after fail.
    auto copy = std::make_unique<QTemporaryFile>();
    ASSERT_TRUE(copy->open());
    const QString path = copy->fileName();
    state.tempCopy = std::move(copy);
    state.step = MultipartUploadState::SendParts;
    // fail resets the unique_ptr, and destroying a QTemporaryFile removes its file, so no copy
    // outlives a failed upload.
    state.fail();
    EXPECT_EQ(state.step, MultipartUploadState::Failed);
    EXPECT_EQ(state.tempCopy, nullptr);
    EXPECT_FALSE(QFile::exists(path));
}

} // namespace
