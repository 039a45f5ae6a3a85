#pragma once

#include <QString>

#include <cerrno>
#include <memory>

// Watches one folder and its whole subtree from a thread of its own and
// reports every change through plain callbacks that carry the owner's user
// pointer. Callbacks run on the monitor thread, one at a time; none runs once
// the monitor has been destroyed. To watch again after onError, the owner
// deletes the monitor and creates a new one.
class IDirMonitor
{
public:
    using PathCallback = void (*)(const QString &path, void *user);
    using RenameCallback = void (*)(const QString &oldPath, const QString &newPath, void *user);
    using ErrorCallback = void (*)(int code, void *user);

    // onError codes besides the system error numbers of a failed start.
    // The kernel dropped events: the tree must be rescanned.
    static constexpr int ErrorQueueOverflow = EOVERFLOW;
    // The per-user limit of watched folders is reached: part of the tree is unwatched.
    static constexpr int ErrorOutOfWatches = ENOSPC;
    // The watched root itself was deleted or moved away.
    static constexpr int ErrorRootGone = ENOENT;

    struct Callbacks
    {
        void *user = nullptr;
        PathCallback onAdded = nullptr;
        PathCallback onRemoved = nullptr;
        PathCallback onModified = nullptr;
        RenameCallback onRenamed = nullptr;
        ErrorCallback onError = nullptr;
    };

    virtual ~IDirMonitor() = default;
    IDirMonitor(const IDirMonitor &) = delete;
    IDirMonitor &operator=(const IDirMonitor &) = delete;

    // A monitor that is already watching root when it returns.
    static std::unique_ptr<IDirMonitor> create(const QString &root, void *user,
                                               PathCallback onAdded, PathCallback onRemoved,
                                               PathCallback onModified, RenameCallback onRenamed,
                                               ErrorCallback onError);

    // The watched folder: absolute, '/'-separated, cleaned.
    const QString &root() const { return root_; }

protected:
    IDirMonitor(const QString &root, const Callbacks &callbacks);

    const QString root_;
    const Callbacks callbacks_;
};
