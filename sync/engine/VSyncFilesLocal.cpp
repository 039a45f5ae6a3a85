// The local side of the engine: content file, local tree and change intake.
#include "sync/engine/VSyncFiles.h"

#include "core/base/Logger.h"
#include "core/model/LocalFile.h"
#include "core/settings/VAccountPath.h"
#include "sync/engine/LocalIntake.h"
#include "sync/engine/LocalRescan.h"
#include "sync/engine/NameClash.h"
#include "sync/engine/SyncEvent.h"
#include "sync/queue/SyncQueue.h"

#include <QMutexLocker>
#include <QQueue>

namespace {
constexpr int WorkerSleepMs = 1000;
}

bool VSyncFiles::VSyncLoadContentFile()
{
    // Flags are reset and the monitor restarted, then the disk is scanned into a fresh local root
    // before the database is read. Matching runs only when the read succeeds, while room conflict
    // copies are trashed either way.
    serverContent_.reset();
    executing_.storeRelease(0);
    firstPassPending_.storeRelease(1);
    cancelRequested_.storeRelease(0);
    contentFilePath_ = accountPath_->databaseFilePath();
    monitorRestartRequested_.storeRelease(0);
    restartMonitor();
    rootContent_.clear();
    localRoot_ = LocalFile::create();
    localRoot_->setName(absoluteRootPath());
    LocalRescan rescan(*this);
    rescan.scanLocalTree(absoluteRootPath());
    database_.setPath(contentFilePath_);
    // An empty database path counts as a failed load, and the function then returns false.
    const bool loaded = !contentFilePath_.isEmpty() && database_.readAccount(rootContent_);
    if (loaded)
        rescan.matchLocalTree();
    else
        log(QStringLiteral("%1 error: %2")
                .arg(QStringLiteral("VSyncFiles::VSyncLoadContentFile"), contentFilePath_));
    rescan.trashRoomConflictCopies();
    return loaded;
}

bool VSyncFiles::scanLocalTree(const QString &folderPath)
{
    // Each wrapper builds a fresh LocalRescan on the engine, so no rescan object outlives its
    // call.
    return LocalRescan(*this).scanLocalTree(folderPath);
}

bool VSyncFiles::matchLocalTree()
{
    return LocalRescan(*this).matchLocalTree();
}

void VSyncFiles::matchById(const LocalFilePtr &item)
{
    LocalRescan(*this).matchById(item);
}

void VSyncFiles::matchByName(const LocalFilePtr &item, const FolderPtr &folder)
{
    LocalRescan(*this).matchByName(item, folder);
}

void VSyncFiles::doFileMigrations()
{
    LocalRescan(*this).doFileMigrations();
}

void VSyncFiles::localChangeWorker()
{
    // Drains the raw queue into the settled list, announcing each change, then sleeps for up to a
    // second or until woken. Stop is checked again under the lock so that no wait begins after a
    // stop.
    while (!stopRequested()) {
        LocalChange change;
        while (!stopRequested() && settleNextChange(change))
            notifier_.notify(SyncEventCode::LocalChangeTaken,
                             toNativePath(change.path.absolutePath()));
        QMutexLocker locker(&workerMutex_);
        if (!stopRequested())
            workerWake_.wait(&workerMutex_, WorkerSleepMs);
    }
}

// A change leaves the raw queue and joins the settled ones under one lock:
// once the queue looks empty and quiet, whoever takes the settled changes
// waits for that lock and so never misses the last change in flight.
bool VSyncFiles::settleNextChange(LocalChange &change)
{
    QMutexLocker locker(&settledMutex_);
    if (!localChanges_.takeFirst(change))
        return false;
    settledChanges_.append(change);
    return true;
}

bool VSyncFiles::dispatchLocalChanges()
{
    // Holds settledMutex_ for the whole drain, so the worker cannot settle new changes meanwhile.
    // A change is removed only after it has been applied, and on stop the remaining changes stay
    // for a later call and false is returned.
    QMutexLocker locker(&settledMutex_);
    LocalIntake intake(*this);
    bool passAsked = false;
    while (!settledChanges_.isEmpty()) {
        if (stopRequested())
            return false;
        // apply runs first, so every change is still applied after an earlier one has asked for a
        // pass.
        passAsked = intake.apply(settledChanges_.first()) || passAsked;
        settledChanges_.removeFirst();
    }
    return passAsked;
}

void VSyncFiles::rescanLocalTree()
{
    // The root is created only if missing, and matching runs only after a successful scan.
    if (!localRoot_) {
        localRoot_ = LocalFile::create();
        localRoot_->setName(absoluteRootPath());
    }
    LocalRescan rescan(*this);
    if (rescan.scanLocalTree(absoluteRootPath()))
        rescan.matchLocalTree();
}

// Each item left alone beside a clashing sibling is told once.
void VSyncFiles::reportNameClashes()
{
    if (!localRoot_)
        return;
    const NameClash clash(rootContent_, serverContent_.get());
    QQueue<LocalFilePtr> folders;
    folders.enqueue(localRoot_);
    // Breadth-first walk from the root. A reported item's subtree is not entered, and cancellation
    // stops the walk between folders.
    while (!folders.isEmpty() && !isCancelled()) {
        const LocalFilePtr folder = folders.dequeue();
        for (const LocalFilePtr &child : folder->children()) {
            if (clash.isLeftAlone(child)) {
                reportNameClash(child);
                continue;
            }
            if (child->isDir())
                folders.enqueue(child);
        }
    }
}
