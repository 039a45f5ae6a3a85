/*
 * Maps inotify watch descriptors to folder paths in both directions for one inotify instance.
 * watchTree walks a subtree with an explicit stack and reports every entry. It watches each real
 * folder it meets, and only the first watch may follow a symbolic link. Folders that vanish
 * mid-walk are skipped, but running out of watches stops the walk. moveTree and unwatchTree
 * rewrite or drop every watch at or below a path, and forget drops one the kernel has removed.
 */
#include "core/monitor/InotifyWatchTable.h"

#include <QFile>
#include <QStringList>

#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr uint32_t WatchMask = IN_CREATE | IN_DELETE | IN_MODIFY | IN_CLOSE_WRITE | IN_ATTRIB |
                               IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF |
                               IN_ONLYDIR | IN_EXCL_UNLINK;

bool isUnder(const QString &path, const QString &dir)
{
    // A separator must follow the prefix, so "/a/bc" is not under "/a" but "/a/b" is.
    return path.size() > dir.size() && path.startsWith(dir) && path.at(dir.size()) == u'/';
}

bool isRealDirectory(int dirFd, const dirent &entry)
{
    // When the directory entry gives no type, fstatat without following links decides, so a link
    // to a folder never counts as a folder.
    if (entry.d_type != DT_UNKNOWN)
        return entry.d_type == DT_DIR;
    struct stat info
    {};
    return fstatat(dirFd, entry.d_name, &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(info.st_mode);
}

} // namespace

InotifyWatchTable::InotifyWatchTable(int inotifyFd, int maxWatches)
    : fd_(inotifyFd)
    , maxWatches_(maxWatches)
{}

int InotifyWatchTable::watchTree(const QString &dir, const EntryFound &found)
{
    const bool top = paths_.isEmpty();
    const int wd = addWatch(dir, top);
    if (wd < 0)
        return errno;
    if (top)
        topWatch_ = wd;

    QStringList pending;
    watchEntries(dir, pending, found);
    while (!pending.isEmpty()) {
        // takeLast makes the walk depth-first.
        const QString next = pending.takeLast();
        if (addWatch(next, false) < 0) {
            // Only running out of watches ends the walk; any other failure skips that folder and
            // its subtree.
            if (errno == ENOSPC)
                return ENOSPC;
            continue; // gone again, or not ours to read
        }
        watchEntries(next, pending, found);
    }
    return 0;
}

int InotifyWatchTable::addWatch(const QString &dir, bool followLink)
{
    // The set limit fails with ENOSPC like the kernel, but a path that is already watched may be
    // added again, as it takes no new slot.
    if (maxWatches_ >= 0 && paths_.size() >= maxWatches_ && !watches_.contains(dir)) {
        errno = ENOSPC;
        return -1;
    }
    const uint32_t mask = followLink ? WatchMask : WatchMask | IN_DONT_FOLLOW;
    const int wd = inotify_add_watch(fd_, QFile::encodeName(dir).constData(), mask);
    if (wd < 0)
        return wd;
    // The same folder reached under a new path keeps its descriptor.
    if (const auto old = paths_.constFind(wd); old != paths_.cend() && *old != dir)
        watches_.remove(*old);
    paths_.insert(wd, dir);
    watches_.insert(dir, wd);
    return wd;
}

void InotifyWatchTable::watchEntries(const QString &dir, QStringList &pending,
                                     const EntryFound &found) const
{
    const int dirFd =
        open(QFile::encodeName(dir).constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (dirFd < 0)
        return;
    DIR *listing = fdopendir(dirFd);
    if (!listing) {
        close(dirFd);
        return;
    }
    while (const dirent *entry = readdir(listing)) {
        if (qstrcmp(entry->d_name, ".") == 0 || qstrcmp(entry->d_name, "..") == 0)
            continue;
        const QString path = dir + u'/' + QFile::decodeName(entry->d_name);
        const bool isDir = isRealDirectory(dirFd, *entry);
        if (found)
            found(path, QByteArrayView(entry->d_name), isDir);
        if (isDir)
            pending.append(path);
    }
    closedir(listing);
}

QString InotifyWatchTable::pathOf(int wd) const
{
    return paths_.value(wd);
}

void InotifyWatchTable::forget(int wd)
{
    const auto it = paths_.find(wd);
    if (it == paths_.end())
        return;
    // The path entry goes only if it still names this descriptor, since a newer watch may now hold
    // that path.
    if (watches_.value(*it, -1) == wd)
        watches_.remove(*it);
    paths_.erase(it);
}

bool InotifyWatchTable::moveTree(const QString &from, const QString &to)
{
    QList<int> moved;
    for (auto it = paths_.cbegin(); it != paths_.cend(); ++it) {
        if (*it == from || isUnder(*it, from))
            moved.append(it.key());
    }
    for (const int wd : moved) {
        const QString oldPath = paths_.value(wd);
        // The prefix from is replaced by to, e.g. moving "/r/a" to "/r/b" turns "/r/a/c" into
        // "/r/b/c".
        const QString newPath = to + oldPath.mid(from.size());
        if (watches_.value(oldPath, -1) == wd)
            watches_.remove(oldPath);
        paths_.insert(wd, newPath);
        watches_.insert(newPath, wd);
    }
    return !moved.isEmpty();
}

void InotifyWatchTable::unwatchTree(const QString &dir)
{
    QList<int> gone;
    for (auto it = paths_.cbegin(); it != paths_.cend(); ++it) {
        if (*it == dir || isUnder(*it, dir))
            gone.append(it.key());
    }
    for (const int wd : gone) {
        inotify_rm_watch(fd_, wd);
        forget(wd);
    }
}
