#include "channel/FrameBudget.h"

#include "channel/SocketIO.h"

#include <QMutexLocker>

FrameBudget::FrameBudget(qint64 capBytes)
    : capBytes_(capBytes)
{}

void FrameBudget::hold(SocketIO *holder, qint64 bytes)
{
    if (bytes <= 0) {
        release(holder);
        return;
    }
    QList<SocketIO *> dropped;
    {
        QMutexLocker lock(&mutex_);
        Entry &entry = entries_[holder];
        held_ += bytes - entry.bytes;
        entry.bytes = bytes;
        entry.news = ++lastNews_;
        dropped = takeLargest(holder);
        peak_ = qMax(peak_, held_);
    }
    // Outside the lock: a dropped holder releases nothing more here, but its
    // connection's end runs through code that may come back.
    for (SocketIO *victim : std::as_const(dropped))
        victim->dropPartialFrame();
}

QList<SocketIO *> FrameBudget::takeLargest(SocketIO *keep)
{
    const auto before = [](const Entry &a, const Entry &b) {
        return a.bytes > b.bytes || (a.bytes == b.bytes && a.news < b.news);
    };
    QList<SocketIO *> dropped;
    while (held_ > capBytes_) {
        auto largest = entries_.end();
        for (auto it = entries_.begin(); it != entries_.end(); ++it)
            if (it.key() != keep && (largest == entries_.end() || before(*it, *largest)))
                largest = it;
        if (largest == entries_.end())
            break;
        held_ -= largest->bytes;
        dropped.append(largest.key());
        entries_.erase(largest);
    }
    return dropped;
}

void FrameBudget::release(SocketIO *holder)
{
    QMutexLocker lock(&mutex_);
    const auto it = entries_.constFind(holder);
    if (it == entries_.cend())
        return;
    held_ -= it->bytes;
    entries_.erase(it);
}

qint64 FrameBudget::heldBytes() const
{
    QMutexLocker lock(&mutex_);
    return held_;
}

qint64 FrameBudget::peakBytes() const
{
    QMutexLocker lock(&mutex_);
    return peak_;
}
