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
    void chmod(const QString &path, QFileDevice::Permissions permissions) override;
    void mkdir(const QString &path) override;
    void rename(const QString &path, const QString &newName) override;
    void move(const QString &path, const QString &destinationFolder) override;
    void remove(const QString &path) override;
    void copy(const QString &path, const QString &newPath, bool withIds) override;

private:
    QString root_;
};
