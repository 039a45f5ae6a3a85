#pragma once

#include <QString>
#include <QtGlobal>

struct stat;

// A file's version as the disk tells it without its bytes being read: the
// size, the modification time to the nanosecond and the inode. A rewrite of
// the same size that keeps the time (a write in the same clock tick, or a
// tool that puts the old time back) keeps the stamp too, unless it replaced
// the file; so a stamp says "unchanged" only when it was taken safely after
// the file's last write (LocalFile::settledStamp).
struct DiskStamp
{
    qint64 size = -1;
    qint64 modifiedNs = 0;
    quint64 inode = 0;

    // Unset: nothing is known, or nothing may be trusted.
    bool isSet() const { return inode != 0; }
    bool operator==(const DiskStamp &) const = default;

    static DiskStamp of(const struct stat &info);
    // One stat(2), links followed; unset for nothing there.
    static DiskStamp at(const QString &path);
};
