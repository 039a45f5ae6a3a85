#pragma once

#include <QtGlobal>

// The byte counts of one transfer direction during one execution of the
// queue: what the queued items of that direction add up to, what the items
// that have run moved, and how far the running transfer has got.
class TransferProgress
{
public:
    void reset();
    void addTotal(qint64 bytes);
    // An item of this direction has run, whatever its outcome.
    void finishItem(qint64 bytes);
    void setCurrent(qint64 bytes);
    // A part of the running multipart upload went through.
    void finishPart(qint64 bytes);

    qint64 position() const { return done_ + current_ + partsDone_; }
    qint64 total() const { return total_; }
    qint64 done() const { return done_; }

private:
    qint64 total_ = 0;
    qint64 done_ = 0;
    qint64 current_ = 0;
    qint64 partsDone_ = 0;
};
