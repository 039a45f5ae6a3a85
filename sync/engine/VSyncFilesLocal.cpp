// The local side of the engine: content file, local tree and change intake.
#include "sync/engine/VSyncFiles.h"

#include "core/model/LocalFile.h"
#include "core/settings/VAccountPath.h"
#include "sync/engine/SyncEvent.h"
#include "sync/queue/SyncQueue.h"

#include <QMutexLocker>

namespace {
constexpr int WorkerSleepMs = 1000;
}

bool VSyncFiles::VSyncLoadContentFile()
{
    contentFilePath_ = accountPath_->databaseFilePath();
    database_.setPath(contentFilePath_);
    rootContent_.clear();
    if (contentFilePath_.isEmpty())
        return false;
    return database_.readAccount(rootContent_);
}

void VSyncFiles::localChangeWorker()
{
    while (!stopRequested()) {
        LocalChange change;
        bool took = false;
        while (!stopRequested() && localChanges_.takeFirst(change)) {
            QMutexLocker locker(&settledMutex_);
            settledChanges_.append(change);
            took = true;
        }
        if (took)
            notifier_.notify(SyncEventCode::LocalChangeTaken);
        QMutexLocker locker(&workerMutex_);
        if (!stopRequested())
            workerWake_.wait(&workerMutex_, WorkerSleepMs);
    }
}

// TODO(local intake): hand the settled changes to their handlers.
bool VSyncFiles::dispatchLocalChanges()
{
    QMutexLocker locker(&settledMutex_);
    settledChanges_.clear();
    return false;
}

// TODO(local rescan): scan the tree from disk and pair it with the known
// content through the id streams.
void VSyncFiles::rescanLocalTree()
{
    if (!localRoot_) {
        localRoot_ = LocalFile::create();
        localRoot_->setName(absoluteRootPath());
    }
}
