#include "core/monitor/MonitorThread.h"

#include "core/base/SyncRules.h"
#include "core/fs/PathPresence.h"

#include <QFile>

#include <algorithm>
#include <array>
#include <cerrno>
#include <limits>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

QString lastComponent(const QString &path)
{
    return path.mid(path.lastIndexOf(u'/') + 1);
}

} // namespace

MonitorThread::MonitorThread(const QString &root, const IDirMonitor::Callbacks &callbacks,
                             const Options &options)
    : root_(root)
    , callbacks_(callbacks)
    , heldRemovalMs_(options.heldRemovalMs)
    , moveOutMs_(options.moveOutMs)
    , inotifyFd_(inotify_init1(IN_NONBLOCK | IN_CLOEXEC))
    , wakeFd_(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC))
    , watches_(inotifyFd_, options.maxWatches)
{
    if (inotifyFd_ < 0 || wakeFd_ < 0)
        lastError_ = errno;
    else
        lastError_ = watches_.watchTree(root_);
}

MonitorThread::~MonitorThread()
{
    stop();
    if (inotifyFd_ >= 0)
        close(inotifyFd_);
    if (wakeFd_ >= 0)
        close(wakeFd_);
}

void MonitorThread::stop()
{
    stop_.store(true, std::memory_order_release);
    if (wakeFd_ >= 0) {
        const uint64_t one = 1;
        [[maybe_unused]] const ssize_t written = write(wakeFd_, &one, sizeof one);
    }
    wait();
    // wait() learns of the thread's end inside Qt, out of the race
    // detector's sight; the flag shows it that everything the thread did
    // came before.
    [[maybe_unused]] const bool ended = ended_.load(std::memory_order_acquire);
}

void MonitorThread::run()
{
    clock_.start();
    while (lastError_ == 0 && !stopping()) {
        std::array<pollfd, 2> fds{pollfd{inotifyFd_, POLLIN, 0}, pollfd{wakeFd_, POLLIN, 0}};
        const int ready = poll(fds.data(), fds.size(), pollTimeoutMs());
        if (ready < 0) {
            if (errno != EINTR)
                lastError_ = errno;
            continue;
        }
        if (stopping() || fds[1].revents != 0)
            break;
        if ((fds[0].revents & POLLIN) != 0 && !readEvents())
            break;
        expireDue();
    }
    if (lastError_ != 0 && !stopping() && callbacks_.onError)
        callbacks_.onError(lastError_, callbacks_.user);
    ended_.store(true, std::memory_order_release);
}

bool MonitorThread::readEvents()
{
    alignas(inotify_event) std::array<char, 64 * 1024> buffer{};
    for (;;) {
        const ssize_t length = read(inotifyFd_, buffer.data(), buffer.size());
        if (length < 0) {
            if (errno == EAGAIN || errno == EINTR)
                return true;
            lastError_ = errno;
            return false;
        }
        for (ssize_t offset = 0; offset < length;) {
            const auto *event = reinterpret_cast<const inotify_event *>(buffer.data() + offset);
            if (stopping() || !handleEvent(*event))
                return false;
            offset += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
        }
    }
}

bool MonitorThread::handleEvent(const inotify_event &event)
{
    if ((event.mask & IN_Q_OVERFLOW) != 0) {
        lastError_ = IDirMonitor::ErrorQueueOverflow;
        return false;
    }
    if (event.len == 0 || event.name[0] == '\0')
        return handleSelfEvent(event);

    if (isOwnPassingFile(event))
        return true;
    const QString dir = watches_.pathOf(event.wd);
    if (dir.isEmpty())
        return true; // a folder that has left the tree
    const QString path = dir + u'/' + QFile::decodeName(event.name);
    const bool isDir = (event.mask & IN_ISDIR) != 0;

    if ((event.mask & IN_MOVED_FROM) != 0) {
        pendingMoves_.append({event.cookie, path, isDir, clock_.elapsed()});
        return true;
    }
    if ((event.mask & IN_MOVED_TO) != 0) {
        PendingMove from;
        if (takePendingMove(event.cookie, from)) {
            return entryRenamed(from.path, path, from.isDir);
        }
        return entryAdded(path); // moved in from outside the tree
    }
    if ((event.mask & IN_CREATE) != 0)
        return entryAdded(path);
    if ((event.mask & IN_DELETE) != 0)
        entryRemoved(path, isDir);
    else if ((event.mask & (IN_MODIFY | IN_CLOSE_WRITE | IN_ATTRIB)) != 0)
        entryModified(path);
    return true;
}

// A download's staging file, and a new folder's staging folder, are made,
// written and renamed by the sync itself: their creation, writes and
// removal are nobody's change, and are dropped here before anything is
// asked of the disk. The rename onto the target still goes on, for the
// announcement that waits for it; a folder is watched from there.
bool MonitorThread::isOwnPassingFile(const inotify_event &event)
{
    const char *const name = event.name;
    return (event.mask & (IN_MOVED_FROM | IN_MOVED_TO)) == 0 &&
           isOwnPassingEntry(QByteArrayView(name));
}

bool MonitorThread::isOwnPassingEntry(QByteArrayView name)
{
    return SyncRules::isStagingFileName(name);
}

bool MonitorThread::handleSelfEvent(const inotify_event &event)
{
    if ((event.mask & IN_IGNORED) != 0) {
        const bool top = watches_.isTop(event.wd);
        watches_.forget(event.wd);
        if (top) {
            lastError_ = IDirMonitor::ErrorRootGone;
            return false;
        }
        return true;
    }
    if (watches_.isTop(event.wd) && (event.mask & (IN_DELETE_SELF | IN_MOVE_SELF)) != 0) {
        lastError_ = IDirMonitor::ErrorRootGone;
        return false;
    }
    // A folder's own changes are reported through the watch of its parent.
    return true;
}

bool MonitorThread::entryAdded(const QString &path)
{
    struct stat info
    {};
    if (lstat(QFile::encodeName(path).constData(), &info) != 0) {
        flushHeldRemoval(); // created and gone again before we looked
        return true;
    }
    reportAddition(path);
    flushHeldRemoval();
    if (!S_ISDIR(info.st_mode))
        return true;
    return watchNewFolder(path);
}

bool MonitorThread::watchNewFolder(const QString &path)
{
    // Whatever was put into the new folder before its watch existed is
    // reported here, but for the staging files of downloads already under
    // way in it; what comes later arrives as events.
    const int error =
        watches_.watchTree(path, [this](const QString &item, QByteArrayView name, bool) {
            if (!isOwnPassingEntry(name))
                reportAdded(item);
        });
    if (error == ENOSPC) {
        lastError_ = IDirMonitor::ErrorOutOfWatches;
        return false;
    }
    return true;
}

void MonitorThread::reportAddition(const QString &path)
{
    if (heldRemoval_.isEmpty() || lastComponent(heldRemoval_) != lastComponent(path)) {
        reportAdded(path);
        return;
    }
    // A removal followed by an addition of the same name is a move that
    // reached us as two halves.
    if (heldRemoval_ != path) {
        reportRenamed(heldRemoval_, path);
    } else {
        reportRemoved(heldRemoval_);
        reportAdded(path);
    }
    heldRemoval_.clear();
}

void MonitorThread::entryRemoved(const QString &path, bool isDir)
{
    if (isDir)
        watches_.unwatchTree(path);
    if (!heldRemoval_.isEmpty())
        reportRemoved(heldRemoval_);
    heldRemoval_ = path;
    heldSince_ = clock_.elapsed();
}

void MonitorThread::entryModified(const QString &path)
{
    if (PathPresence::somethingAt(path))
        reportModified(path);
    flushHeldRemoval();
}

bool MonitorThread::entryRenamed(const QString &oldPath, const QString &newPath, bool isDir)
{
    const bool watched = !isDir || watches_.moveTree(oldPath, newPath);
    flushHeldRemoval();
    reportRenamed(oldPath, newPath);
    if (watched)
        return true;
    // A folder made and renamed before its creation was read (gone when it
    // was looked at) has no watch yet: it gets one now, and what was put
    // into it meanwhile is reported.
    return watchNewFolder(newPath);
}

void MonitorThread::flushHeldRemoval()
{
    if (heldRemoval_.isEmpty())
        return;
    reportRemoved(heldRemoval_);
    heldRemoval_.clear();
}

void MonitorThread::expireDue()
{
    const qint64 now = clock_.elapsed();
    while (!pendingMoves_.isEmpty() && now - pendingMoves_.first().seenAt >= moveOutMs_) {
        const PendingMove gone = pendingMoves_.takeFirst();
        entryRemoved(gone.path, gone.isDir);
    }
    if (!heldRemoval_.isEmpty() && now - heldSince_ >= heldRemovalMs_)
        flushHeldRemoval();
}

int MonitorThread::pollTimeoutMs() const
{
    if (pendingMoves_.isEmpty() && heldRemoval_.isEmpty())
        return -1;
    qint64 deadline = std::numeric_limits<qint64>::max();
    if (!pendingMoves_.isEmpty())
        deadline = pendingMoves_.first().seenAt + moveOutMs_;
    if (!heldRemoval_.isEmpty())
        deadline = std::min(deadline, heldSince_ + heldRemovalMs_);
    return static_cast<int>(std::max<qint64>(deadline - clock_.elapsed(), 0));
}

bool MonitorThread::takePendingMove(uint32_t cookie, PendingMove &out)
{
    for (qsizetype i = 0; i < pendingMoves_.size(); ++i) {
        if (pendingMoves_[i].cookie == cookie) {
            out = pendingMoves_.takeAt(i);
            return true;
        }
    }
    return false;
}

void MonitorThread::reportAdded(const QString &path)
{
    if (!stopping() && callbacks_.onAdded)
        callbacks_.onAdded(path, callbacks_.user);
}

void MonitorThread::reportRemoved(const QString &path)
{
    if (!stopping() && callbacks_.onRemoved)
        callbacks_.onRemoved(path, callbacks_.user);
}

void MonitorThread::reportModified(const QString &path)
{
    if (!stopping() && callbacks_.onModified)
        callbacks_.onModified(path, callbacks_.user);
}

void MonitorThread::reportRenamed(const QString &oldPath, const QString &newPath)
{
    if (!stopping() && callbacks_.onRenamed)
        callbacks_.onRenamed(oldPath, newPath, callbacks_.user);
}
