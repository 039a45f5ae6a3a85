/*
 * Group commit for an append-only file. append writes and numbers its bytes under the mutex, then
 * awaitSync lets one thread at a time run sync_ outside the lock while the others wait on ended_.
 * A sync covers appends synced_+1 through written_ as they stood when it began. A failed sync
 * records that range in failed_, and each waiter checks its own number against the ranges.
 */
#include "core/fs/GroupCommitLog.h"

#include "core/base/FileDescriptorIo.h"
#include "core/base/VPath.h"
#include "core/fs/FileReplacement.h"

#include <QFile>

#include <fcntl.h>
#include <unistd.h>

GroupCommitLog::GroupCommitLog(Sync sync)
    : sync_(sync ? std::move(sync) : Sync([](int fd) { return ::fdatasync(fd); }))
{}

void GroupCommitLog::setPath(const QString &path)
{
    const std::lock_guard lock(mutex_);
    path_ = path;
    fd_.reset();
    failed_.clear();
}

void GroupCommitLog::close()
{
    const std::lock_guard lock(mutex_);
    fd_.reset();
    failed_.clear();
}

// A new file's name lasts only once its folder is synced.
bool GroupCommitLog::openLocked()
{
    if (fd_.isValid())
        return true;
    const QByteArray name = QFile::encodeName(path_);
    // Checked before open creates the file, so that only a newly created file costs a folder sync.
    const bool existed = ::access(name.constData(), F_OK) == 0;
    OwnedFd fd(::open(name.constData(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600));
    if (!fd.isValid() || (!existed && !FileReplacement::syncFolder(VPath::dirName(path_))))
        return false;
    fd_ = std::move(fd);
    return true;
}

bool GroupCommitLog::append(const QByteArray &bytes)
{
    std::unique_lock lock(mutex_);
    if (path_.isEmpty())
        return true;
    if (!openLocked() || !writeAllToDescriptor(fd_.get(), bytes.constData(), bytes.size()))
        return false;
    return awaitSync(lock, ++written_);
}

bool GroupCommitLog::failedWithin(quint64 sequence) const
{
    for (const auto &[first, last] : failed_) {
        if (sequence >= first && sequence <= last)
            return true;
    }
    return false;
}

// One sync at a time, covering every append written before it began; an
// append written while one runs waits for the next, which the first of its
// waiters to wake starts.
bool GroupCommitLog::awaitSync(std::unique_lock<std::mutex> &lock, quint64 sequence)
{
    while (synced_ < sequence) {
        if (syncing_) {
            ended_.wait(lock);
            continue;
        }
        syncing_ = true;
        const quint64 first = synced_ + 1;
        const quint64 last = written_;
        const int fd = fd_.get();
        lock.unlock();
        // Runs unlocked so that other threads can keep writing. Appends 1–3 written before it
        // began are covered; append 4, written during it, waits for the next round.
        const bool ok = sync_(fd) == 0;
        lock.lock();
        syncing_ = false;
        if (!ok)
            failed_.append({first, last});
        synced_ = last;
        ended_.notify_all();
    }
    return !failedWithin(sequence);
}
