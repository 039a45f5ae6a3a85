#pragma once

#include "core/monitor/IDirMonitor.h"
#include "core/monitor/InotifyWatchTable.h"

#include <QElapsedTimer>
#include <QList>
#include <QThread>

#include <atomic>
#include <cstdint>

struct inotify_event;

// Reads the inotify events of one watched tree and turns them into the
// monitor's callbacks. The tree is watched in the constructor, on the
// creating thread, so that nothing done after creation is missed.
class MonitorThread : public QThread
{
public:
    struct Options
    {
        // Watches allowed before the monitor reports ErrorOutOfWatches;
        // negative for the system's own limit.
        int maxWatches = -1;
        // How long a removal is held back for an addition of the same name.
        qint64 heldRemovalMs = 1000;
        // How long a moved-from half waits for its moved-to half before it
        // counts as a move out of the tree.
        qint64 moveOutMs = 250;
    };

    MonitorThread(const QString &root, const IDirMonitor::Callbacks &callbacks,
                  const Options &options);
    ~MonitorThread() override;

    // Ends the thread at once and waits for it; no callback runs afterwards.
    void stop();

protected:
    void run() override;

private:
    struct PendingMove
    {
        uint32_t cookie;
        QString path;
        bool isDir;
        qint64 seenAt;
    };

    bool readEvents();
    bool handleEvent(const inotify_event &event);
    bool handleSelfEvent(const inotify_event &event);
    static bool isOwnPassingFile(const inotify_event &event);
    static bool isOwnPassingEntry(QByteArrayView name);
    bool entryAdded(const QString &path);
    void entryRemoved(const QString &path, bool isDir);
    void entryModified(const QString &path);
    bool entryRenamed(const QString &oldPath, const QString &newPath, bool isDir);
    bool watchNewFolder(const QString &path);
    void reportAddition(const QString &path);
    void flushHeldRemoval();
    void expireDue();
    int pollTimeoutMs() const;
    bool takePendingMove(uint32_t cookie, PendingMove &out);
    bool stopping() const { return stop_.load(std::memory_order_acquire); }

    void reportAdded(const QString &path);
    void reportRemoved(const QString &path);
    void reportModified(const QString &path);
    void reportRenamed(const QString &oldPath, const QString &newPath);

    const QString root_;
    const IDirMonitor::Callbacks callbacks_;
    const qint64 heldRemovalMs_;
    const qint64 moveOutMs_;
    const int inotifyFd_;
    const int wakeFd_;
    InotifyWatchTable watches_;
    int lastError_ = 0;
    std::atomic<bool> stop_{false};
    std::atomic<bool> ended_{false};
    QElapsedTimer clock_;
    QString heldRemoval_;
    qint64 heldSince_ = 0;
    QList<PendingMove> pendingMoves_;
};
