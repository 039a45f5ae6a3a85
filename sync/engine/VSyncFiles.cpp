/*
 * Runs one account's sync from a tick on the engine's thread, helped by one worker thread. The
 * directory monitor's callbacks put raw changes into localChanges_; the worker moves them one at a
 * time into settledChanges_ under settledMutex_, and the tick hands them to LocalIntake once the
 * queue is quiet and the first pass is done. The tick also rescans the disk, launches passes,
 * checks rooms and refreshes services on the SyncTimers countdowns. Most methods only forward to
 * an owned job object or to a short-lived helper (LocalRescan, LocalCleanup, ConflictCopier,
 * NameClash) built on the engine. stopSync joins the worker before the icon cache and monitor are
 * released.
 */
#include "sync/engine/VSyncFiles.h"

#include "core/base/Logger.h"
#include "core/base/VPath.h"
#include "core/fs/FileUtils.h"
#include "core/fs/UploadCopyFolder.h"
#include "core/model/CreatedAheadRecord.h"
#include "core/model/LocalFile.h"
#include "core/model/MovedAsideRecord.h"
#include "core/model/NameKey.h"
#include "core/model/Room.h"
#include "core/monitor/IDirMonitor.h"
#include "core/settings/Conf.h"
#include "core/settings/VAccountPath.h"
#include "net/api/ServiceInfo.h"
#include "net/api/VNetworkConnection.h"
#include "net/icons/IconCache.h"
#include "sync/engine/ISyncApplication.h"
#include "sync/engine/local/ConflictCopier.h"
#include "sync/engine/local/ContentFile.h"
#include "sync/engine/local/LocalCleanup.h"
#include "sync/engine/local/LocalIntake.h"
#include "sync/engine/local/LocalRescan.h"
#include "sync/engine/local/NameClash.h"
#include "sync/engine/report/ErrorReports.h"
#include "sync/engine/report/SyncEvent.h"
#include "sync/engine/server/PassRunner.h"
#include "sync/engine/server/RoomIcons.h"
#include "sync/engine/server/RoomsRefresh.h"
#include "sync/engine/server/ServerChecks.h"
#include "sync/engine/server/ServerListing.h"
#include "sync/listing/AccountLister.h"
#include "sync/queue/SyncQueue.h"

#include <QDir>
#include <QElapsedTimer>
#include <QMutexLocker>
#include <QTimerEvent>

namespace {
// The worker's longest sleep between drains of the raw queue; stopSync wakes it sooner through
// workerWake_.
constexpr int WorkerSleepMs = 1000;

// Milliseconds since the first call, from a QElapsedTimer started once in a function-local static,
// so the first call returns about 0; this is the default clock of the local changes' quiet period.
qint64 steadyMilliseconds()
{
    static QElapsedTimer clock = [] {
        QElapsedTimer started;
        started.start();
        return started;
    }();
    return clock.elapsed();
}
} // namespace

// Members are built in the header's declaration order, not this list's: each job takes only
// members declared before it (rootContent_ before content_, notifier_ before errors_, iconCache_
// before icons_), and the lister gets the connection argument. localChanges_ reads localClock_
// through this at every call, so a clock set later by setLocalClock takes effect.
VSyncFiles::VSyncFiles(Logger *logger, VAccountPath *accountPath, Conf *conf,
                       IUserHandler *userHandler, VNetworkConnection *connection)
    : logger_(logger)
    , accountPath_(accountPath)
    , conf_(conf)
    , localClock_(steadyMilliseconds)
    , localChanges_([this] { return localClock_(); })
    , fileUtils_(FileUtils::create(logger))
    , worker_(this, &VSyncFiles::localChangeWorker)
    , connection_(connection)
    , notifier_(ISyncApplication::instance())
    , iconCache_(std::make_unique<IconCache>(accountPath->paths(), logger, conf))
    , lister_(std::make_unique<AccountLister>(connection))
    , content_(std::make_unique<ContentFile>(logger, rootContent_, DefaultContentSaveIntervalMs))
    , errors_(std::make_unique<ErrorReports>(notifier_))
    , icons_(std::make_unique<RoomIcons>(*this, iconCache_))
    , listing_(std::make_unique<ServerListing>(logger, timers_, *lister_, serverContent_))
    , checks_(std::make_unique<ServerChecks>(*this, timers_))
    , roomsRefresh_(std::make_unique<RoomsRefresh>(*this, timers_))
    , pass_(std::make_unique<PassRunner>(*this, *errors_, *roomsRefresh_, userHandler))
{
    // Made in the body, so that every member already exists when SyncQueue is handed the engine.
    syncQueue_ = std::make_unique<SyncQueue>(this);
    // A download's rename of its staging file onto the target is announced
    // here, so that the monitor's report of it is not taken for a change.
    connection_->setLocalChangeQueue(&localChanges_);
    stopRequested_.store(false, std::memory_order_release);
}

// stopSync joins the worker first, since it reads localChanges_, settledChanges_ and the notifier.
// The content is then saved, and the connection's pointer to localChanges_ is cleared before
// localChanges_ itself is destroyed.
VSyncFiles::~VSyncFiles()
{
    stopSync();
    saveContent();
    connection_->setLocalChangeQueue(nullptr);
}

void VSyncFiles::startSync()
{
    // Cleared before the worker starts, since the worker loops only while the flag is false.
    stopRequested_.store(false, std::memory_order_release);
    // Upload copies of a killed run would stay for good otherwise.
    if (const int removed = UploadCopyFolder::removeLeftovers(); removed > 0 && logger_) {
        logger_->log(QStringLiteral("VSyncFiles::startSync info: removed the upload copies of %1 "
                                    "earlier run(s)")
                         .arg(removed),
                     1);
    }
    VSyncLoadContentFile();
    // A worker still running is not started again, so a second startSync keeps the one worker.
    if (!worker_.isRunning())
        worker_.start(QThread::InheritPriority);
    // syncIn 0 makes the first tick run a pass. The rooms listing waits one retry delay, which is
    // 60 ticks at back-off 1 and 120 at back-off 2.
    timers_.syncIn.storeRelease(0);
    timers_.roomsListingIn.storeRelease(timers_.retryDelay());
    if (tickIntervalMs_ > 0)
        timer_.start(tickIntervalMs_, this);
}

// Takes effect at once on a running engine (call it on the engine's thread).
void VSyncFiles::setTickInterval(int milliseconds)
{
    // When the timer is not active the interval is only stored, and startSync uses it later. An
    // active timer is restarted with the new period, or left stopped when the new period is 0 or
    // below.
    tickIntervalMs_ = milliseconds;
    if (!timer_.isActive())
        return;
    timer_.stop();
    if (tickIntervalMs_ > 0)
        timer_.start(tickIntervalMs_, this);
}

void VSyncFiles::stopSync()
{
    // The flag is set and the connection and icon cache are aborted first, so a running web call
    // fails and the pass can end. Only after that is the worker joined, then the icon cache and
    // monitor released; a deferred content write is flushed last.
    stopRequested_.store(true, std::memory_order_release);
    timer_.stop();
    connection_->abort();
    // iconCache_ is null after an earlier stopSync, hence the test here and in abortSync.
    if (iconCache_)
        iconCache_->abort();
    {
        // Waking under workerMutex_ pairs with the worker's check of the flag under the same lock
        // before it waits, so the wake cannot fall between that check and the wait and a stop is
        // never slept through.
        QMutexLocker locker(&workerMutex_);
        workerWake_.wakeAll();
    }
    worker_.join();
    iconCache_.reset();
    monitor_.reset();
    flushContent();
}

void VSyncFiles::abortSync()
{
    // Unlike stopSync, this leaves the timer, worker and monitor running. Until startSync clears
    // the flag, each tick returns right after the countdowns and the monitor step.
    stopRequested_.store(true, std::memory_order_release);
    connection_->abort();
    if (iconCache_)
        iconCache_->abort();
}

void VSyncFiles::timerEvent(QTimerEvent *event)
{
    // Only the engine's own QBasicTimer drives tick; any other timer event goes to QObject.
    if (event->timerId() == timer_.timerId())
        tick();
    else
        QObject::timerEvent(event);
}

// The order of steps matters. The countdowns fall first, so every due test below sees this second.
// The stop test follows the monitor restart but comes before any work. Room checks run even while
// local changes are busy, whereas dispatch, rescans, passes and the service refresh wait for
// quiet. For example, after startSync syncIn is 0; the tick makes it -1, which is due, so the pass
// runs and syncIn returns to 3600.
void VSyncFiles::tick()
{
    // A room check's list serves only the pass of its own tick.
    checks_->forgetCheckedRooms();
    timers_.tick();
    // A failed monitor may have lost changes (an overflow drops events), so
    // the tree is rescanned as well as watched again.
    if (monitorRestartRequested_.testAndSetOrdered(1, 0)) {
        restartMonitor();
        timers_.rescanIn.storeRelease(0);
    }
    if (stopRequested())
        return;
    if (SyncTimers::due(timers_.roomCheckIn)) {
        checkRoomChanges();
        // The delay is read after the check, so a back-off the check changed already applies: at
        // back-off 4 it is 480 ticks.
        timers_.roomCheckIn.storeRelease(timers_.roomCheckDelay());
        // Pending forwards are checked on the same schedule as rooms.
        checkPendingForwards();
    }
    if (localChanges_.isBusy())
        return;
    // Stays false while the first pass is pending, which leaves the settled changes in place until
    // that pass has run.
    const bool passAsked = takeSettledChanges();
    if (stopRequested())
        return;
    // With no local tree yet, or when the rescan is due, the tree is read and matched again and
    // the next rescan is set 14400 ticks (four hours) away. syncIn 0 then makes this same tick
    // launch a pass.
    if (!localRoot_ || SyncTimers::due(timers_.rescanIn)) {
        timers_.rescanIn.storeRelease(SyncTimers::RescanTicks);
        rescanLocalTree();
        timers_.syncIn.storeRelease(0);
    }
    // A due rooms listing launches the pass as well; its countdown is not changed here.
    if (passAsked || SyncTimers::due(timers_.syncIn) || SyncTimers::due(timers_.roomsListingIn)) {
        timers_.syncIn.storeRelease(SyncTimers::PassTicks);
        VSyncLaunch();
    }
    // servicesIn starts at 0, so the first tick that gets this far refreshes services; after that
    // the refresh runs once per 86400 ticks, one day.
    if (SyncTimers::due(timers_.servicesIn)) {
        timers_.servicesIn.storeRelease(SyncTimers::DailyTicks);
        refreshServices();
    }
}

// The emptiness test and the first-pass test are made under settledMutex_. The lock is released
// before dispatchLocalChanges, which takes the same non-recursive mutex itself and would deadlock
// otherwise.
bool VSyncFiles::takeSettledChanges()
{
    QMutexLocker locker(&settledMutex_);
    if (settledChanges_.isEmpty() || pass_->firstPassPending())
        return false;
    locker.unlock();
    return dispatchLocalChanges();
}

int VSyncFiles::settledChangeCount()
{
    QMutexLocker locker(&settledMutex_);
    return int(settledChanges_.size());
}

QList<LocalChange> VSyncFiles::settledChanges()
{
    // Returns a copy taken under the lock, so the worker may keep appending.
    QMutexLocker locker(&settledMutex_);
    return settledChanges_;
}

void VSyncFiles::restartMonitor()
{
    // The new monitor is built before the move releases the old one. this is the user pointer that
    // each static callback casts back.
    std::unique_ptr<IDirMonitor> replacement = IDirMonitor::create(
        absoluteRootPath(), this, &VSyncFiles::onMonitorAdded, &VSyncFiles::onMonitorRemoved,
        &VSyncFiles::onMonitorModified, &VSyncFiles::onMonitorRenamed, &VSyncFiles::onMonitorError);
    monitor_ = std::move(replacement);
}

void VSyncFiles::onMonitorAdded(const QString &path, void *user)
{
    // Static so that it can be handed over as a plain function. The sync queue's folder names are
    // updated before the change is queued for the worker.
    auto *engine = static_cast<VSyncFiles *>(user);
    engine->syncQueue_->folderNames().noteAdded(path);
    engine->localChanges_.addCreated(path);
}

void VSyncFiles::onMonitorRemoved(const QString &path, void *user)
{
    auto *engine = static_cast<VSyncFiles *>(user);
    engine->syncQueue_->folderNames().noteGone(path);
    engine->localChanges_.addDeleted(path);
}

void VSyncFiles::onMonitorModified(const QString &path, void *user)
{
    static_cast<VSyncFiles *>(user)->localChanges_.addModified(path);
}

void VSyncFiles::onMonitorRenamed(const QString &oldPath, const QString &newPath, void *user)
{
    auto *engine = static_cast<VSyncFiles *>(user);
    engine->syncQueue_->folderNames().noteRenamed(oldPath, newPath);
    engine->localChanges_.addRenamed(oldPath, newPath);
}

void VSyncFiles::onMonitorError(int code, void *user)
{
    // The code is logged as unsigned.
    auto *engine = static_cast<VSyncFiles *>(user);
    if (engine->logger())
        engine->logger()->log(QStringLiteral("%1 error: from CDirMonitor %2")
                                  .arg(QStringLiteral("VSyncFiles::notificationError"),
                                       QString::number(static_cast<unsigned int>(code))),
                              1);
    // Reports may have been lost: the names held for the pass are read again.
    engine->syncQueue_->folderNames().clear();
    // Only the flag is set here; the next tick rebuilds the monitor and rescans.
    engine->requestMonitorRestart();
}

bool VSyncFiles::firstPassPending() const
{
    return pass_->firstPassPending();
}

bool VSyncFiles::isExecuting() const
{
    return pass_->isExecuting();
}

void VSyncFiles::saveContent()
{
    content_->save();
}

void VSyncFiles::saveContentAfterNewFile()
{
    content_->saveAfterNewFile();
}

void VSyncFiles::flushContent()
{
    content_->flush();
}

void VSyncFiles::setContentSaveInterval(int milliseconds)
{
    content_->setSaveInterval(milliseconds);
}

bool VSyncFiles::contentSavePending() const
{
    return content_->savePending();
}

void VSyncFiles::replaceServerContent(std::unique_ptr<AccountContent> content)
{
    serverContent_ = std::move(content);
}

KeptPlaces *VSyncFiles::keptPlaces()
{
    return &lister_->keptPlaces();
}

int VSyncFiles::parallelTransfers() const
{
    return conf_ ? conf_->parallelTransfers() : Conf::DefaultParallelTransfers;
}

QSharedPointer<ServiceInfo> VSyncFiles::service(const QString &code) const
{
    return icons_->services().value(code);
}

void VSyncFiles::addPendingForward(const FilePtr &file)
{
    // Kept as a weak reference, so a file dropped from the tree before the check is not kept alive
    // by this list.
    checks_->pendingForwards().append(file.toWeakRef());
}

void VSyncFiles::beforeFileChange(const QString &) {}

void VSyncFiles::afterFileChange(const QString &) {}

void VSyncFiles::expectLocalRename(const QString &from, const QString &to)
{
    localChanges_.expectRename(from, to);
}

void VSyncFiles::cancelExpectedRename()
{
    // Drops only the latest expectation, so each call pairs with the expectLocalRename made just
    // before it.
    localChanges_.dropLastExpected();
}

QString VSyncFiles::absoluteRootPath() const
{
    // A relative local path is made absolute against the current working directory.
    return QDir(accountPath_->localPath()).absolutePath();
}

QString VSyncFiles::accountToRootPath(const QString &path) const
{
    // Maps an account path under rootPath onto the local root; the +1 skips the separator after
    // the root. With root "/R" and path "/R/a/b", "a/b" is joined to absoluteRootPath. A path that
    // does not start with the root gives an empty string.
    const QString root = accountPath_->rootPath();
    if (!path.startsWith(root, Qt::CaseSensitive))
        return QString();
    return QDir::fromNativeSeparators(VPath::join(absoluteRootPath(), path.mid(root.size() + 1)));
}

QString VSyncFiles::toNativePath(const QString &path) const
{
    // Does the reverse of accountToRootPath. With local root "/home/u/S", "/home/u/S/a/b" gives
    // rest "a/b", which is joined to rootPath with native separators. A path outside the root
    // gives an empty string.
    const QString root = QDir(absoluteRootPath()).absolutePath();
    const QString absolute = QDir(path).absolutePath();
    if (!absolute.startsWith(root, Qt::CaseSensitive))
        return QString();
    const QString rest = absolute.mid(root.size() + 1);
    return QDir::toNativeSeparators(VPath::join(accountPath_->rootPath(), rest));
}

void VSyncFiles::addExternFile(const QString &path, const QString &name, const QString &roomName)
{
    // The set is keyed on all three fields, so the same triple added twice is held once, and
    // removal needs exactly the same triple.
    externFiles_.insert(ExternFile{path, name, roomName});
}

void VSyncFiles::removeExternFile(const QString &path, const QString &name, const QString &roomName)
{
    externFiles_.remove(ExternFile{path, name, roomName});
}

void VSyncFiles::performSyncAction(const ControlSyncAction &action)
{
    // Action types not named here are ignored.
    switch (action.type) {
    case ControlSyncAction::RefreshAll:
        roomsRefresh_->requestAll();
        break;
    case ControlSyncAction::RefreshRoom:
        roomsRefresh_->requestRoom(action.path);
        break;
    case ControlSyncAction::Upload: {
        // A folder queues only its direct entries, each with the folder's own name as name, and a
        // failed listing counts as an empty folder. A single file is queued with an empty name.
        // syncIn 0 asks the next tick for a pass even when nothing was queued.
        if (fileUtils_->stat(action.path).isFolder) {
            const QDir folder(action.path);
            const QString name = VPath::fileName(action.path);
            // Only the folder's own plain files: no hidden ones, no links.
            for (const QString &entry :
                 fileUtils_->listEntries(action.path).value_or(QStringList())) {
                const QString path = folder.absoluteFilePath(entry);
                const FileStat found = fileUtils_->stat(path);
                if (!entry.startsWith(QLatin1Char('.')) && found.isFile && !found.isLink)
                    addExternFile(path, name, action.target);
            }
        } else {
            addExternFile(action.path, QString(), action.target);
        }
        timers_.syncIn.storeRelease(0);
        break;
    }
    default:
        break;
    }
}

void VSyncFiles::emitRoomsInfo()
{
    ControlSyncInfo info;
    info.type = ControlSyncInfo::RoomList;
    for (const RoomPtr &room : rootContent_.rooms())
        info.values[room->name()] = room->service();
    emit syncInfo(info);
}

bool VSyncFiles::isReportableStatus(const VStatus &status)
{
    return ErrorReports::isReportable(status);
}

bool VSyncFiles::VSyncLoadContentFile()
{
    // Resets everything for a fresh start: the listing is dropped, the pass is restarted and both
    // flags are cleared. The monitor runs before the disk is scanned, so edits made during the
    // scan still reach the queue.
    serverContent_.reset();
    pass_->restart();
    cancelRequested_.storeRelease(0);
    const QString contentFilePath = accountPath_->databaseFilePath();
    monitorRestartRequested_.storeRelease(0);
    restartMonitor();
    rootContent_.clear();
    localRoot_ = LocalFile::create();
    localRoot_->setName(absoluteRootPath());
    content_->setPath(contentFilePath);
    // An empty database path counts as not loaded, and nothing is read.
    const bool loaded = !contentFilePath.isEmpty() && content_->read();
    // Before the disk is read: an item a killed run left moved aside is
    // under a name no rescan takes in.
    syncQueue_->settleMovedAside(MovedAsideRecord::pathBeside(contentFilePath));
    // A document a killed run created and did not record names the file
    // before the identity pass looks for it.
    syncQueue_->settleCreatedAhead(CreatedAheadRecord::pathBeside(contentFilePath), loaded);
    LocalRescan rescan(*this);
    rescan.scanLocalTree(absoluteRootPath());
    const QString tag = QStringLiteral("VSyncFiles::VSyncLoadContentFile");
    // Only a content file that was read is paired with the scanned tree. Otherwise a missing file
    // is logged as info, and an empty path or a failed read as an error.
    if (loaded)
        rescan.matchLocalTree();
    else if (!contentFilePath.isEmpty() && !content_->exists())
        log(QStringLiteral("%1 info: no content file yet: %2").arg(tag, contentFilePath));
    else
        log(QStringLiteral("%1 error: %2").arg(tag, contentFilePath));
    // Room conflict copies are trashed whether or not the content file was loaded.
    rescan.trashRoomConflictCopies();
    return loaded;
}

bool VSyncFiles::scanLocalTree(const QString &folderPath)
{
    // This and the matching calls below each build a fresh LocalRescan on the engine, so nothing
    // held by one carries over to the next call.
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

// The worker reads the stop flag itself rather than through a virtual call:
// it still runs while the engine's destructors begin.
void VSyncFiles::localChangeWorker()
{
    // Drains the raw queue, announcing each change with its native path, then sleeps up to
    // WorkerSleepMs or until stopSync wakes it. The flag is tested again under workerMutex_ so
    // that a wake sent before the wait is not missed.
    const auto stopping = [this] { return stopRequested_.load(std::memory_order_acquire); };
    while (!stopping()) {
        LocalChange change;
        while (!stopping() && settleNextChange(change))
            notifier_.notify(SyncEventCode::LocalChangeTaken,
                             toNativePath(change.path.absolutePath()));
        QMutexLocker locker(&workerMutex_);
        if (!stopping())
            workerWake_.wait(&workerMutex_, WorkerSleepMs);
    }
}

// A change leaves the raw queue and joins the settled ones under one lock:
// once the queue looks empty and quiet, whoever takes the settled changes
// waits for that lock and so never misses the last change in flight.
bool VSyncFiles::settleNextChange(LocalChange &change)
{
    QMutexLocker locker(&settledMutex_);
    // An empty queue returns false, which ends the worker's drain loop.
    if (!localChanges_.takeFirst(change))
        return false;
    settledChanges_.append(change);
    return true;
}

bool VSyncFiles::dispatchLocalChanges()
{
    // The lock is held for the whole batch, so the worker's settleNextChange waits and new changes
    // join only after the batch. A stop leaves the changes not yet applied in the list.
    QMutexLocker locker(&settledMutex_);
    LocalIntake intake(*this, *syncQueue_);
    bool passAsked = false;
    while (!settledChanges_.isEmpty()) {
        if (stopRequested())
            return false;
        // apply is written first so that it runs for every change; with passAsked first, the ||
        // would skip every apply after the first true.
        passAsked = intake.apply(settledChanges_.first()) || passAsked;
        settledChanges_.removeFirst();
    }
    return passAsked;
}

void VSyncFiles::rescanLocalTree()
{
    // When no tree exists, an empty root named after the local path is made. The tree is matched
    // only when the scan succeeds.
    if (!localRoot_) {
        localRoot_ = LocalFile::create();
        localRoot_->setName(absoluteRootPath());
    }
    LocalRescan rescan(*this);
    if (rescan.scanLocalTree(absoluteRootPath()))
        rescan.matchLocalTree();
}

bool VSyncFiles::errorsReported() const
{
    return errors_->reported();
}

const QMap<QString, QString> &VSyncFiles::errorTexts() const
{
    return errors_->texts();
}

void VSyncFiles::reportError(const VStatus &status, const QString &nativePath, int kind)
{
    errors_->report(status, nativePath, kind);
}

void VSyncFiles::announceErrorText(const QString &nativePath, const QString &text)
{
    errors_->announce(nativePath, text);
}

QString VSyncFiles::lockedFileText()
{
    return ErrorReports::lockedFileText();
}

QString VSyncFiles::lockedFolderText()
{
    return ErrorReports::lockedFolderText();
}

void VSyncFiles::clearError(const QString &nativePath)
{
    errors_->clear(nativePath);
}

bool VSyncFiles::renameConflictingFile(const QString &path, int conflictKind)
{
    return ConflictCopier(*this).rename(path, conflictKind);
}

void VSyncFiles::clearIdStreams(const QString &path)
{
    LocalCleanup(*this).clearIdStreams(path);
}

void VSyncFiles::removeFromTree(const LocalFilePtr &item)
{
    LocalCleanup::removeFromTree(item);
}

bool VSyncFiles::isValidFilename(const QString &path, const QString &name) const
{
    return LocalCleanup(*this).isValidFilename(path, name);
}

bool VSyncFiles::moveFileToRecycleBin(const QString &path)
{
    return LocalCleanup(*this).moveFileToRecycleBin(path);
}

QString VSyncFiles::longPathName(const QString &path)
{
    return LocalCleanup::longPathName(path);
}

bool VSyncFiles::isNameClashLeftAlone(const LocalFilePtr &item)
{
    // The listing may be null, as it is after VSyncLoadContentFile and before any listing.
    return NameClash(rootContent_, serverContent_.get()).isLeftAlone(item);
}

void VSyncFiles::reportNameClash(const LocalFilePtr &item)
{
    // A null item is ignored.
    if (item)
        announceErrorText(toNativePath(item->fullPath()), NameClash::text(item->isDir()));
}

bool VSyncFiles::noticeUnsynced(const QString &path)
{
    // True only the first time a path is given, so the caller names it in the log once.
    if (unsyncedNoticed_.contains(path))
        return false;
    unsyncedNoticed_.insert(path);
    return true;
}

bool VSyncFiles::isUnsyncedNoticed(const QString &path) const
{
    return unsyncedNoticed_.contains(path);
}

void VSyncFiles::setRoomIcon(const RoomPtr &room, bool force)
{
    icons_->setRoomIcon(room, force);
}

void VSyncFiles::refreshServices()
{
    icons_->refreshServices();
}

VStatus VSyncFiles::retrieveServerContent(std::unique_ptr<AccountContent> roomList)
{
    return listing_->retrieveServerContent(std::move(roomList));
}

VStatus VSyncFiles::fullListing()
{
    return listing_->fullListing();
}

VStatus VSyncFiles::partialListing()
{
    return listing_->partialListing();
}

void VSyncFiles::VSyncLaunch()
{
    pass_->run();
}

bool VSyncFiles::maybeUploadLog()
{
    return pass_->maybeUploadLog();
}

void VSyncFiles::setLastLogUpload(const QDateTime &when)
{
    pass_->setLastLogUpload(when);
}

void VSyncFiles::checkRoomChanges()
{
    checks_->checkRoomChanges();
}

std::unique_ptr<AccountContent> VSyncFiles::takeCheckedRooms()
{
    return checks_->takeCheckedRooms();
}

void VSyncFiles::checkPendingForwards()
{
    checks_->checkPendingForwards();
}

EngineLink &linkOf(VSyncFiles &engine)
{
    // Hands out the engine as its EngineLink base, for code that should see only that interface.
    return engine;
}

void VSyncFiles::log(const QString &line) const
{
    // Every line is logged at level 1, and it is dropped when there is no logger.
    if (logger_)
        logger_->log(line, 1);
}
