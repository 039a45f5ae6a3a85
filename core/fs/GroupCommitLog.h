#pragma once

#include "core/fs/OwnedFd.h"

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>

#include <condition_variable>
#include <functional>
#include <mutex>

// A file that several threads append to, each append durable before it
// returns, where appends made while a sync runs share the next one: a
// writer whose bytes another writer's sync will cover waits for that sync
// instead of making its own, so that N writers at once cost about two
// syncs, not N. A writer is told its bytes are durable only once a sync
// that began after they were written has succeeded; a failed sync fails
// every writer whose bytes it was to cover. The file is created on the
// first append (its folder then synced too) and kept open until close().
class GroupCommitLog
{
public:
    // How the file's data is synced: fdatasync(2) unless a test says
    // otherwise. 0 on success, else -1 with errno set.
    using Sync = std::function<int(int fd)>;

    explicit GroupCommitLog(Sync sync = {});
    GroupCommitLog(const GroupCommitLog &) = delete;
    GroupCommitLog &operator=(const GroupCommitLog &) = delete;

    // The file appended to; an empty path keeps nothing (every append
    // succeeds). Closes the file held for the former path. Only while no
    // append runs.
    void setPath(const QString &path);
    // Appends bytes (whole, in one write of their own) and waits until they
    // are durable; false when the disk did not take them.
    bool append(const QByteArray &bytes);
    // Lets go of the file, so that the next append opens it anew (after it
    // was replaced or removed). Only while no append runs.
    void close();

private:
    bool openLocked();
    // Waits until a sync covering the append numbered sequence has ended.
    bool awaitSync(std::unique_lock<std::mutex> &lock, quint64 sequence);
    bool failedWithin(quint64 sequence) const;

    const Sync sync_;
    std::mutex mutex_;
    std::condition_variable ended_;
    QString path_;
    OwnedFd fd_;
    quint64 written_ = 0; // appends written so far, numbered from 1
    quint64 synced_ = 0;  // the last append a sync has ended for
    bool syncing_ = false;
    // The appends, first and last, that a failed sync was to cover; kept
    // until the file is closed.
    QList<QPair<quint64, quint64>> failed_;
};
