/*
 * Computes the byte ranges of a multipart upload from partSize and the temporary copy, checks that
 * a part plan fits a file size, and ends an upload by marking it Failed and dropping the copy.
 */
#include "net/s3/MultipartUploadState.h"

#include <algorithm>

qint64 MultipartUploadState::copySize() const
{
    return tempCopy ? tempCopy->size() : -1;
}

QPair<qint64, qint64> MultipartUploadState::partRange(int index) const
{
    const qint64 start = partSize * index;
    // The last part stops at the copy's end: with partSize 5 and a 12-byte copy, part 2 is [10,
    // 12).
    const qint64 end = std::min(start + partSize, copySize());
    return {start, end};
}

bool MultipartUploadState::planCovers(qint64 size) const
{
    if (partCount <= 0 || partSize <= 0 || size < 0)
        return false;
    // An empty file is planned as exactly one empty part.
    if (size == 0)
        return partCount == 1;
    // With partSize 5 and partCount 3, beforeLast is 10: sizes 11 to 15 fit, 10 would leave the
    // last part empty and 16 would leave one byte unsent.
    const qint64 beforeLast = partSize * (partCount - 1);
    return beforeLast < size && beforeLast + partSize >= size;
}

void MultipartUploadState::fail()
{
    step = Failed;
    releaseCopy();
}

void MultipartUploadState::releaseCopy()
{
    tempCopy.reset();
}
