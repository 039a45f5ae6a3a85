#pragma once

#include "core/base/SharedTypes.h"
#include "core/base/VStatus.h"
#include "core/model/AccountContent.h"
#include "core/model/ModelTypes.h"
#include "core/monitor/LocalChange.h"
#include "core/monitor/LocalChangeQueue.h"
#include "sync/engine/ExternFile.h"
#include "sync/engine/NaiveThread.h"
#include "sync/engine/SyncTimers.h"
#include "sync/engine/report/SyncNotifier.h"
#include "sync/queue/EngineLink.h"

#include <QBasicTimer>
#include <QDateTime>
#include <QList>
#include <QMap>
#include <QMutex>
#include <QObject>
#include <QSet>
#include <QSharedPointer>
#include <QStringList>
#include <QWaitCondition>
#include <QWeakPointer>

#include <atomic>
#include <memory>

class AccountLister;
class Conf;
class ContentFile;
class ErrorReports;
class FileUtils;
class IDirMonitor;
class IUserHandler;
class IconCache;
class Logger;
class PassRunner;
class RoomIcons;
class RoomsRefresh;
class ServerChecks;
class ServerListing;
class SyncQueue;
class VAccountPath;
class VNetworkConnection;
struct ServiceInfo;

// The sync engine of one signed-in account. It lives on the account's own
// thread and does everything from a one-second tick: passes, rescans, room
// checks and the daily service refresh run synchronously inside a tick, so
// none of them overlap. It owns the synced state (the known content, saved to
// the account's content file), the latest server listing, the local tree,
// the directory monitor and its change queue, the worker that takes local
// changes, the sync queue, the lister, the icon cache and the notifier.
// The jobs of a tick are small classes it owns (the pass, the rooms listing,
// the server listing, the checks between passes, the room icons, the error
// reports, the content file). The sync queue and the jobs reach it through
// EngineLink or are handed just the parts they work on; only the pass, which
// drives the queue, the lister and the timers, holds the engine itself.
//
// Tests drive time with tick() and the countdowns of timers(); no rule's
// real duration is ever waited for.
class VSyncFiles : public QObject, public EngineLink
{
    Q_OBJECT

public:
    // After a new file was downloaded or uploaded the content file is
    // written at most once per this interval (and at the end of each pass).
    static constexpr int DefaultContentSaveIntervalMs = 2000;

    VSyncFiles(Logger *logger, VAccountPath *accountPath, Conf *conf, IUserHandler *userHandler,
               VNetworkConnection *connection);
    ~VSyncFiles() override;

    // Called from the thread that stops the account: the running web call
    // fails and the pass ends at its next checkpoint.
    void abortSync();
    void syncNow() { timers_.syncIn.storeRelease(0); }
    void cancelPass() { cancelRequested_.storeRelease(1); }

    // One tick of the one-second timer.
    void tick();
    // The monitor failed: the next tick watches the tree again and rescans
    // it. Any thread.
    void requestMonitorRestart() { monitorRestartRequested_.storeRelease(1); }
    bool monitorRestartPending() const { return monitorRestartRequested_.loadAcquire() != 0; }
    bool firstPassPending() const;
    int settledChangeCount();
    // What the worker has taken from the monitor's queue and no dispatch has
    // applied yet, oldest first.
    QList<LocalChange> settledChanges();
    SyncTimers &timers() { return timers_; }
    // The clock of the local changes' quiet period, in milliseconds; a
    // steady clock unless a test sets its own.
    void setLocalClock(LocalChangeQueue::Clock clock) { localClock_ = std::move(clock); }
    // The tick's period once started; 0 leaves every tick to the caller.
    void setTickInterval(int milliseconds);

    // Content file.
    void saveContent() override;
    // For a new file downloaded or uploaded: such a file is on disk and on
    // the server with the same bytes, and the next start adopts it without a
    // transfer, so the write may wait for the interval.
    void saveContentAfterNewFile() override;
    // Writes the content file when a deferred write is pending.
    void flushContent();
    void setContentSaveInterval(int milliseconds);
    bool contentSavePending() const;

    // The trees.
    AccountContent &knownContent() override { return rootContent_; }
    AccountContent *listedContent() const override { return serverContent_.get(); }
    void replaceServerContent(std::unique_ptr<AccountContent> content) override;
    KeptPlaces *keptPlaces() override;
    const LocalFilePtr &localRoot() const override { return localRoot_; }
    void setLocalRoot(LocalFilePtr root) override { localRoot_ = std::move(root); }

    // What the engine works with.
    Conf *conf() const { return conf_; }
    int parallelTransfers() const override;
    Logger *logger() const override { return logger_; }
    VNetworkConnection *connection() const override { return connection_; }
    SyncNotifier &notifier() override { return notifier_; }
    const std::shared_ptr<FileUtils> &fileUtils() const override { return fileUtils_; }
    // For tests of a disk that refuses an operation.
    void setFileUtils(std::shared_ptr<FileUtils> fileUtils) { fileUtils_ = std::move(fileUtils); }
    QSharedPointer<ServiceInfo> service(const QString &code) const override;
    bool stopRequested() const override { return stopRequested_.load(std::memory_order_acquire); }
    bool isCancelled() const override
    {
        return stopRequested() || cancelRequested_.loadAcquire() != 0;
    }
    // The end of a pass: the next one is not cancelled.
    void clearCancelRequest() { cancelRequested_.storeRelease(0); }
    SyncQueue &syncQueue() { return *syncQueue_; }
    AccountLister &lister() { return *lister_; }
    IconCache *iconCache() const { return iconCache_.get(); }
    LocalChangeQueue &localChanges() { return localChanges_; }
    VAccountPath *accountPath() const { return accountPath_; }
    bool isExecuting() const;
    bool errorsReported() const;
    const QMap<QString, QString> &errorTexts() const;

    // Hooks around the queue's file changes (nothing to do on this platform).
    void beforeFileChange(const QString &path) override;
    void afterFileChange(const QString &path) override;
    void expectLocalRename(const QString &from, const QString &to) override;
    void cancelExpectedRename() override;

    // Paths.
    QString absoluteRootPath() const override;
    QString accountToRootPath(const QString &path) const;
    QString toNativePath(const QString &path) const override;

    QSet<ExternFile> externFiles() const override { return externFiles_; }
    void addExternFile(const QString &path, const QString &name, const QString &roomName);
    void removeExternFile(const QString &path, const QString &name,
                          const QString &roomName) override;
    void addPendingForward(const FilePtr &file) override;

    // Errors and conflicts.
    void reportError(const VStatus &status, const QString &nativePath, int kind) override;
    void clearError(const QString &nativePath) override;
    bool renameConflictingFile(const QString &path, int conflictKind) override;
    void clearIdStreams(const QString &path) override;
    void removeFromTree(const LocalFilePtr &item) override;
    // Refuses names other devices cannot hold (trailing dot or space, the
    // refused characters) and names longer than this disk allows.
    bool isValidFilename(const QString &path, const QString &name) const override;
    // True when the trash took the item; a refused or failed trash leaves
    // the item where it is.
    bool moveFileToRecycleBin(const QString &path) override;
    // Paths here have no short aliases: the long form is the path itself.
    static QString longPathName(const QString &path);
    // Stores the text for the path and sends event 30 when it is new for it.
    void announceErrorText(const QString &nativePath, const QString &text) override;
    static QString lockedFileText();
    static QString lockedFolderText();

    // Of siblings whose names differ only in case or normalisation, all but
    // one are left alone (see NameClash). The report goes out once per path
    // until the path's error is cleared.
    bool isNameClashLeftAlone(const LocalFilePtr &item) override;
    void reportNameClash(const LocalFilePtr &item) override;
    bool noticeUnsynced(const QString &path) override;
    bool isUnsyncedNoticed(const QString &path) const override;

    // The local tree from disk and its pairing with the known content.
    bool scanLocalTree(const QString &folderPath);
    bool matchLocalTree();
    void matchById(const LocalFilePtr &item);
    void matchByName(const LocalFilePtr &item, const FolderPtr &folder);
    void doFileMigrations();

    // Room icons.
    void setRoomIcon(const RoomPtr &room, bool force) override;

    // Server content. roomList: the room list the pass already holds, which
    // the listing starts from; null: the listing asks for it.
    VStatus retrieveServerContent(std::unique_ptr<AccountContent> roomList = nullptr);
    // The room list of this tick's room check when it asked for the pass.
    std::unique_ptr<AccountContent> takeCheckedRooms();
    VStatus fullListing();
    VStatus partialListing();

    // The work the tick starts; each runs synchronously on the engine thread.
    virtual void VSyncLaunch();
    virtual void refreshServices();
    virtual void checkRoomChanges();
    virtual void checkPendingForwards();
    virtual bool dispatchLocalChanges();
    virtual void rescanLocalTree();

    void emitRoomsInfo();
    static bool isReportableStatus(const VStatus &status);
    // Posts the log's tail at most once in six hours; true when nothing
    // was due or the post went through.
    bool maybeUploadLog();
    // The wall-clock time of the last log post (invalid before the first).
    void setLastLogUpload(const QDateTime &when);

signals:
    void syncInfo(const ControlSyncInfo &info);

public slots:
    void startSync();
    void stopSync();
    void performSyncAction(const ControlSyncAction &action);

protected:
    void timerEvent(QTimerEvent *event) override;
    virtual void restartMonitor();

    bool VSyncLoadContentFile();
    void localChangeWorker();
    bool settleNextChange(LocalChange &change);

private:
    static void onMonitorAdded(const QString &path, void *user);
    static void onMonitorRemoved(const QString &path, void *user);
    static void onMonitorModified(const QString &path, void *user);
    static void onMonitorRenamed(const QString &oldPath, const QString &newPath, void *user);
    static void onMonitorError(int code, void *user);

    bool takeSettledChanges();
    void log(const QString &line) const;

    Logger *logger_;
    VAccountPath *accountPath_;
    Conf *conf_;
    AccountContent rootContent_;
    LocalFilePtr localRoot_;
    std::unique_ptr<AccountContent> serverContent_;
    SyncTimers timers_;
    QBasicTimer timer_;
    QAtomicInt cancelRequested_{0};
    QAtomicInt monitorRestartRequested_{0};
    std::unique_ptr<IDirMonitor> monitor_;
    LocalChangeQueue::Clock localClock_;
    LocalChangeQueue localChanges_;
    std::shared_ptr<FileUtils> fileUtils_;
    std::atomic<bool> stopRequested_{false};
    NaiveThread<VSyncFiles> worker_;
    std::unique_ptr<SyncQueue> syncQueue_;
    QList<LocalChange> settledChanges_;
    QMutex settledMutex_;
    VNetworkConnection *connection_;
    SyncNotifier notifier_;
    std::unique_ptr<IconCache> iconCache_;
    std::unique_ptr<AccountLister> lister_;
    QSet<ExternFile> externFiles_;
    // The entries not synced that the log has named.
    QSet<QString> unsyncedNoticed_;
    std::unique_ptr<ContentFile> content_;
    std::unique_ptr<ErrorReports> errors_;
    std::unique_ptr<RoomIcons> icons_;
    std::unique_ptr<ServerListing> listing_;
    std::unique_ptr<ServerChecks> checks_;
    std::unique_ptr<RoomsRefresh> roomsRefresh_;
    std::unique_ptr<PassRunner> pass_;
    int tickIntervalMs_ = 1000;
    // Wakes the worker early when the engine stops.
    QMutex workerMutex_;
    QWaitCondition workerWake_;
};
