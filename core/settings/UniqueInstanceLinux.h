#pragma once

#include "core/settings/UniqueInstance.h"

// An exclusive flock(2) on a lock file in the user's runtime folder
// ($XDG_RUNTIME_DIR when that is a folder, not a link, of this user that
// neither group nor others may write to; else the data folder), named from
// the numeric user id and the key. The kernel drops the lock when the holder
// dies; the file is opened close-on-exec, so programs started by the holder
// do not keep it, and never through a link at its name.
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
    QString lockFilePath() const;

private:
    const QString name_;
    int fd_ = -1;
    QString failure_;
};
