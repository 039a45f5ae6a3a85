#pragma once

#include "core/monitor/LocalChange.h"

#include <QList>
#include <QMutex>

#include <functional>
#include <optional>

// Raw local changes between the directory monitor (which fills the queue on
// its thread) and the sync engine's worker (which drains it). Repeated
// modifications of one item are folded, renames the program announced
// itself are swallowed, and isBusy() tells the engine whether the disk is
// still settling.
class LocalChangeQueue
{
public:
    // Milliseconds on a clock that never goes back.
    using Clock = std::function<qint64()>;

    static constexpr qint64 QuietMs = 3000;
    // An announced rename whose event never came stops matching after this,
    // so a stale announcement cannot swallow a later rename by the user.
    static constexpr qint64 ExpectedRenameLifetimeMs = 60000;

    LocalChangeQueue();
    explicit LocalChangeQueue(Clock clock);
    LocalChangeQueue(const LocalChangeQueue &) = delete;
    LocalChangeQueue &operator=(const LocalChangeQueue &) = delete;

    void addCreated(const QString &path);
    void addDeleted(const QString &path);
    void addModified(const QString &path);
    void addRenamed(const QString &oldPath, const QString &newPath);

    void expectRename(const QString &oldPath, const QString &newPath);
    void dropLastExpected();

    bool isBusy() const;
    bool takeFirst(LocalChange &out);

private:
    struct ExpectedRename
    {
        qint64 registeredAt;
        LocalChange change;
    };

    void stampEvent();
    bool consumeExpected(const LocalChange &change);
    void forgetStaleExpected(qint64 now);

    const Clock clock_;
    mutable QMutex mutex_;
    QList<ExpectedRename> expected_; // in registration order
    std::optional<qint64> lastEventAt_;
    QList<LocalChange> queue_;
};
