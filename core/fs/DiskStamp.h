#pragma once

#include <QString>
#include <QtGlobal>

struct stat;

// A file's version as the disk tells it without its bytes being read: the
// size, the modification time to the nanosecond, the inode and the change
// time. A rewrite of the same size that keeps the modification time (a
// write in the same clock tick, or a tool that puts the old time back, as
// "cp -p" or "touch -r" do) keeps the first three, unless it replaced the
// file; the change time is the system's own and moves with it, but also
// with the permissions and attributes alone. So a stamp says "unchanged"
// only when it was taken safely after the file's last change
// (LocalFile::settledStamp), and one that differs in its change time alone
// leaves it to the bytes.
struct DiskStamp
{
    qint64 size = -1;
    qint64 modifiedNs = 0;
    quint64 inode = 0;
    // 0 when not known (a stamp an older program recorded): no file on
    // disk has it, so such a stamp is never found unchanged.
    qint64 changedNs = 0;

    // Unset: nothing is known, or nothing may be trusted.
    bool isSet() const { return inode != 0; }
    bool operator==(const DiskStamp &) const = default;
    // Size, modification time and inode alike: what a user's tool can keep
    // through a rewrite.
    bool sameSizeTimeAndInode(const DiskStamp &other) const
    {
        return size == other.size && modifiedNs == other.modifiedNs && inode == other.inode;
    }

    static DiskStamp of(const struct stat &info);
    // One stat(2), links followed; unset for nothing there.
    static DiskStamp at(const QString &path);
    // Whether a stat(2) answered with info, asked at askedNs (the real-time
    // clock read before the call), rules out a later write with the same
    // stamp: the later of the file's two times lies more than a clock tick
    // of its file system before the asking.
    static bool isSettled(const struct stat &info, qint64 askedNs);
    // The real-time clock, in nanoseconds since the epoch.
    static qint64 nowNs();
};
