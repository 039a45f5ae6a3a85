#pragma once

#include "core/settings/UniqueInstance.h"

// An exclusive flock(2) on a lock file in the data folder, next to the
// settings and content files it protects, named from the numeric user id and
// the key. Its place depends on nothing but the data folder: a start from a
// desktop session and one from a cron job or an ssh login find the same lock.
// The kernel drops the lock when the holder dies; the file is opened
// close-on-exec, so programs started by the holder do not keep it, and never
// through a link at its name.
class UniqueInstanceLinux : public UniqueInstance
{
public:
    explicit UniqueInstanceLinux(const QString &key);
    ~UniqueInstanceLinux() override;
    UniqueInstanceLinux(const UniqueInstanceLinux &) = delete;
    UniqueInstanceLinux &operator=(const UniqueInstanceLinux &) = delete;

    bool tryAcquire() override;
    void release() override;
    bool isRunning() const override;
    QString failure() const override { return failure_; }

    // "unique-<uid>-<key>"
    QString name() const { return name_; }
    // In the data folder, whatever the environment says of a runtime folder.
    QString lockFilePath() const;

private:
    const QString name_;
    int fd_ = -1;
    QString failure_;
};
