#pragma once

#include <QHash>
#include <QList>
#include <QMutex>

class SocketIO;

// The bytes of partial frames that the connections of one server hold, under
// one cap: a stuck or faulty client cannot grow the program without bound.
// When a frame's growth passes the cap, the largest partial frames of the
// other connections are dropped first, with their connections: a client that
// keeps its many frames busy cannot push out a single large selection.
class FrameBudget
{
public:
    // Several largest frames at once, far beyond what the extension sends.
    static constexpr qint64 DefaultCapBytes = qint64(64) * 1024 * 1024;

    explicit FrameBudget(qint64 capBytes = DefaultCapBytes);

    // holder's partial frame now holds bytes (0: none). Drops other holders'
    // frames, largest first (of equal ones, the one without news the
    // longest), until the total fits the cap again.
    void hold(SocketIO *holder, qint64 bytes);
    void release(SocketIO *holder);

    qint64 heldBytes() const;
    // The most ever held at once.
    qint64 peakBytes() const;

private:
    struct Entry
    {
        qint64 bytes = 0;
        // Order of the last news: lower is older.
        quint64 news = 0;
    };

    QList<SocketIO *> takeLargest(SocketIO *keep);

    qint64 capBytes_;
    QHash<SocketIO *, Entry> entries_;
    qint64 held_ = 0;
    qint64 peak_ = 0;
    quint64 lastNews_ = 0;
    mutable QMutex mutex_;
};
