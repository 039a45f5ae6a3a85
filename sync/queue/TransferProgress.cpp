/*
 * Updates the byte counters of one transfer direction. After addTotal(100), setCurrent(30) gives
 * position 30, finishPart(40) gives 40, and finishItem(100) gives 100, because finishing zeroes
 * the running counts.
 */
#include "sync/queue/TransferProgress.h"

void TransferProgress::reset()
{
    total_ = 0;
    done_ = 0;
    current_ = 0;
    partsDone_ = 0;
}

void TransferProgress::addTotal(qint64 bytes)
{
    total_ += bytes;
}

void TransferProgress::finishItem(qint64 bytes)
{
    done_ += bytes;
    current_ = 0;
    partsDone_ = 0;
}

void TransferProgress::setCurrent(qint64 bytes)
{
    current_ = bytes;
}

void TransferProgress::finishPart(qint64 bytes)
{
    partsDone_ += bytes;
    current_ = 0;
}
