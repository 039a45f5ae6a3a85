#include "sync/engine/VSyncFiles.h"

#include "core/base/Logger.h"
#include "core/base/VPath.h"
#include "core/fs/FileUtils.h"
#include "core/model/LocalFile.h"
#include "core/model/NameKey.h"
#include "core/model/Room.h"
#include "core/monitor/IDirMonitor.h"
#include "core/settings/VAccountPath.h"
#include "net/api/VNetworkConnection.h"
#include "net/icons/IconCache.h"
#include "sync/engine/ISyncApplication.h"
#include "sync/listing/AccountLister.h"
#include "sync/queue/SyncQueue.h"

#include <QDir>
#include <QElapsedTimer>
#include <QMutexLocker>
#include <QTimerEvent>

namespace {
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
    , userHandler_(userHandler)
    , database_(logger)
    , notifier_(ISyncApplication::instance())
    , iconCache_(std::make_unique<IconCache>(accountPath->paths(), logger, conf))
    , lister_(std::make_unique<AccountLister>(connection))
{
    syncQueue_ = std::make_unique<SyncQueue>(this);
    stopRequested_.store(false, std::memory_order_release);
}

VSyncFiles::~VSyncFiles()
{
    stopSync();
    saveContent();
}

void VSyncFiles::startSync()
{
    stopRequested_.store(false, std::memory_order_release);
    VSyncLoadContentFile();
    if (!worker_.isRunning())
        worker_.start(QThread::InheritPriority);
    timers_.syncIn.storeRelease(0);
    timers_.roomsListingIn.storeRelease(timers_.retryDelay());
    if (tickIntervalMs_ > 0)
        timer_.start(tickIntervalMs_, this);
}

void VSyncFiles::stopSync()
{
    stopRequested_.store(true, std::memory_order_release);
    timer_.stop();
    connection_->abort();
    if (iconCache_)
        iconCache_->abort();
    {
        QMutexLocker locker(&workerMutex_);
        workerWake_.wakeAll();
    }
    worker_.quit();
    worker_.wait();
    iconCache_.reset();
    monitor_.reset();
    flushContent();
}

void VSyncFiles::abortSync()
{
    stopRequested_.store(true, std::memory_order_release);
    connection_->abort();
    if (iconCache_)
        iconCache_->abort();
}

void VSyncFiles::timerEvent(QTimerEvent *event)
{
    if (event->timerId() == timer_.timerId())
        tick();
    else
        QObject::timerEvent(event);
}

void VSyncFiles::tick()
{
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
        timers_.roomCheckIn.storeRelease(timers_.roomCheckDelay());
        checkPendingForwards();
    }
    if (localChanges_.isBusy())
        return;
    const bool passAsked = takeSettledChanges();
    if (stopRequested())
        return;
    if (!localRoot_ || SyncTimers::due(timers_.rescanIn)) {
        timers_.rescanIn.storeRelease(SyncTimers::RescanTicks);
        rescanLocalTree();
        timers_.syncIn.storeRelease(0);
    }
    if (passAsked || SyncTimers::due(timers_.syncIn) || SyncTimers::due(timers_.roomsListingIn)) {
        timers_.syncIn.storeRelease(SyncTimers::PassTicks);
        VSyncLaunch();
    }
    if (SyncTimers::due(timers_.servicesIn)) {
        timers_.servicesIn.storeRelease(SyncTimers::DailyTicks);
        refreshServices();
    }
}

bool VSyncFiles::takeSettledChanges()
{
    QMutexLocker locker(&settledMutex_);
    if (settledChanges_.isEmpty() || firstPassPending_.loadAcquire() != 0)
        return false;
    locker.unlock();
    return dispatchLocalChanges();
}

int VSyncFiles::settledChangeCount()
{
    QMutexLocker locker(&settledMutex_);
    return int(settledChanges_.size());
}

void VSyncFiles::restartMonitor()
{
    std::unique_ptr<IDirMonitor> replacement = IDirMonitor::create(
        absoluteRootPath(), this, &VSyncFiles::onMonitorAdded, &VSyncFiles::onMonitorRemoved,
        &VSyncFiles::onMonitorModified, &VSyncFiles::onMonitorRenamed, &VSyncFiles::onMonitorError);
    monitor_ = std::move(replacement);
}

void VSyncFiles::onMonitorAdded(const QString &path, void *user)
{
    static_cast<VSyncFiles *>(user)->localChanges_.addCreated(path);
}

void VSyncFiles::onMonitorRemoved(const QString &path, void *user)
{
    static_cast<VSyncFiles *>(user)->localChanges_.addDeleted(path);
}

void VSyncFiles::onMonitorModified(const QString &path, void *user)
{
    static_cast<VSyncFiles *>(user)->localChanges_.addModified(path);
}

void VSyncFiles::onMonitorRenamed(const QString &oldPath, const QString &newPath, void *user)
{
    static_cast<VSyncFiles *>(user)->localChanges_.addRenamed(oldPath, newPath);
}

void VSyncFiles::onMonitorError(int, void *user)
{
    static_cast<VSyncFiles *>(user)->requestMonitorRestart();
}

void VSyncFiles::saveContent()
{
    writeContentFile();
}

void VSyncFiles::saveContentAfterNewFile()
{
    if (lastContentSave_.isValid() && lastContentSave_.elapsed() < contentSaveIntervalMs_) {
        contentSavePending_ = true;
        return;
    }
    writeContentFile();
}

void VSyncFiles::flushContent()
{
    if (contentSavePending_)
        writeContentFile();
}

void VSyncFiles::writeContentFile()
{
    contentSavePending_ = false;
    lastContentSave_.start();
    if (!database_.path().isEmpty())
        database_.write(rootContent_);
}

void VSyncFiles::beforeFileChange(const QString &) {}

void VSyncFiles::afterFileChange(const QString &) {}

void VSyncFiles::expectLocalRename(const QString &from, const QString &to)
{
    localChanges_.expectRename(from, to);
}

void VSyncFiles::cancelExpectedRename()
{
    localChanges_.dropLastExpected();
}

QString VSyncFiles::absoluteRootPath() const
{
    return QDir(accountPath_->localPath()).absolutePath();
}

QString VSyncFiles::absolutePath(const QString &relative) const
{
    return VPath::join(absoluteRootPath(), relative);
}

QString VSyncFiles::accountToRootPath(const QString &path) const
{
    const QString root = accountPath_->rootPath();
    if (!path.startsWith(root, Qt::CaseSensitive))
        return QString();
    return QDir::fromNativeSeparators(VPath::join(absoluteRootPath(), path.mid(root.size() + 1)));
}

QString VSyncFiles::toNativePath(const QString &path) const
{
    const QString root = QDir(absoluteRootPath()).absolutePath();
    const QString absolute = QDir(path).absolutePath();
    if (!absolute.startsWith(root, Qt::CaseSensitive))
        return QString();
    const QString rest = absolute.mid(root.size() + 1);
    return QDir::toNativeSeparators(VPath::join(accountPath_->rootPath(), rest));
}

LocalFilePtr VSyncFiles::findLocalFile(const QString &path) const
{
    if (!localRoot_)
        return LocalFilePtr();
    const QString rootPath = localRoot_->fullPath();
    if (namesEqual(path, rootPath))
        return localRoot_;
    const QString prefix = rootPath + QLatin1Char('/');
    if (!path.startsWith(prefix, Qt::CaseInsensitive))
        return LocalFilePtr();
    return localRoot_->findChild(path.mid(prefix.size()));
}

LocalFilePtr VSyncFiles::findExactLocalFile(const QString &path) const
{
    if (!localRoot_)
        return LocalFilePtr();
    const QString rootPath = localRoot_->fullPath();
    if (path == rootPath)
        return localRoot_;
    if (!path.startsWith(rootPath + QLatin1Char('/')))
        return LocalFilePtr();
    LocalFilePtr item = localRoot_;
    const QStringList names = path.mid(rootPath.size() + 1).split(QLatin1Char('/'));
    for (const QString &name : names) {
        item = item->findChild(name);
        if (!item || item->name() != name)
            return LocalFilePtr();
    }
    return item;
}

void VSyncFiles::addExternFile(const QString &path, const QString &name, const QString &roomName)
{
    externFiles_.insert(ExternFile{path, name, roomName});
}

void VSyncFiles::removeExternFile(const QString &path, const QString &name, const QString &roomName)
{
    externFiles_.remove(ExternFile{path, name, roomName});
}

void VSyncFiles::performSyncAction(const ControlSyncAction &action)
{
    switch (action.type) {
    case ControlSyncAction::RefreshAll:
        manualRefresh_.storeRelease(1);
        timers_.roomsListingIn.storeRelease(0);
        roomsToRefresh_.clear();
        break;
    case ControlSyncAction::RefreshRoom:
        manualRefresh_.storeRelease(1);
        timers_.roomsListingIn.storeRelease(0);
        roomsToRefresh_.append(action.path);
        break;
    case ControlSyncAction::Upload: {
        const QFileInfo info(action.path);
        if (info.isDir()) {
            const QDir folder(action.path);
            const QString name = VPath::fileName(action.path);
            for (const QFileInfo &entry :
                 folder.entryInfoList(QDir::Files | QDir::NoSymLinks, QDir::Unsorted))
                addExternFile(entry.absoluteFilePath(), name, action.target);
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
    switch (status.code()) {
    case VStatus::Ok:
    case VStatus::NetworkError:
    case VStatus::ServerOverload:
    case VStatus::Aborted:
    case VStatus::ListingChanged:
    case VStatus::Reserved29:
        return false;
    default:
        return true;
    }
}

void VSyncFiles::log(const QString &line) const
{
    if (logger_)
        logger_->log(line, 1);
}
