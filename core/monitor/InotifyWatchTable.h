#pragma once

#include <QByteArrayView>
#include <QHash>
#include <QString>

#include <functional>

// The folders of one inotify instance: which watch descriptor stands for
// which path. Watching never follows a symbolic link below the top folder.
class InotifyWatchTable
{
public:
    // An item found below a folder: its path, its name as the file system
    // gives it (bytes, not decoded), and whether it is a folder.
    using EntryFound = std::function<void(const QString &path, QByteArrayView name, bool isDir)>;

    // maxWatches < 0: only the system limit applies. A smaller number makes
    // the table behave as if the system ran out of watches there.
    InotifyWatchTable(int inotifyFd, int maxWatches);

    // Watches dir and every folder below it, calling found (when set) for
    // every item below dir. A folder that vanishes meanwhile is skipped.
    // Returns 0, or the error number that stopped it: any failure on dir
    // itself, or ENOSPC below it.
    int watchTree(const QString &dir, const EntryFound &found = {});

    // The folder of a watch; empty when the watch is not (or no longer) ours.
    QString pathOf(int wd) const;
    bool isTop(int wd) const { return wd == topWatch_; }
    int size() const { return static_cast<int>(paths_.size()); }

    // The kernel has dropped the watch.
    void forget(int wd);
    // The folder from was renamed to; the watches below it follow. False
    // when from was not watched.
    bool moveTree(const QString &from, const QString &to);
    // The folder left the watched tree: stop watching it and everything below.
    void unwatchTree(const QString &dir);

private:
    int addWatch(const QString &dir, bool followLink);
    void watchEntries(const QString &dir, QStringList &pending, const EntryFound &found) const;

    const int fd_;
    const int maxWatches_;
    int topWatch_ = -1;
    QHash<int, QString> paths_;
    QHash<QString, int> watches_;
};
