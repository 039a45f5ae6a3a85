#pragma once

#include "tests/support/sync/SyncModifier.h"

// The verbs over a real folder on disk (the account's synced root).
class LocalModifier : public SyncModifier
{
public:
    explicit LocalModifier(const QString &root)
        : root_(root)
    {}

    QString absolute(const QString &path) const;

    void write(const QString &path, const QByteArray &bytes) override;
    void append(const QString &path, const QByteArray &bytes) override;
    void touch(const QString &path) override;
    // New bytes of the file's size, with the file's time to the nanosecond
    // and its inode kept: what a rewrite in the clock tick of the file's last
    // write leaves on disk, whatever the test's speed.
    void rewriteInTheSameTick(const QString &path, const QByteArray &bytes);
    // The same, as tools that put the old time back leave it at any later
    // moment ("cp -p", "rsync -t", "tar -x", "touch -r"): only the change
    // time, which the system keeps, tells.
    void rewriteKeepingItsTime(const QString &path, const QByteArray &bytes)
    {
        rewriteInTheSameTick(path, bytes);
    }
    // Waits for the clock, the one thing that settles a file's stamp: until a
    // stat(2) taken now leaves no later write the same stamp
    // (LocalFile::settledStamp). A file dated ahead of the clock fails.
    void waitUntilSettled(const QString &path);
    // The file's change time in nanoseconds; 0 for nothing there.
    qint64 changeTimeNs(const QString &path) const;
    void chmod(const QString &path, QFileDevice::Permissions permissions) override;
    void mkdir(const QString &path) override;
    void rename(const QString &path, const QString &newName) override;
    void move(const QString &path, const QString &destinationFolder) override;
    void remove(const QString &path) override;
    void copy(const QString &path, const QString &newPath, bool withIds) override;

private:
    QString root_;
};
