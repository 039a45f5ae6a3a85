#pragma once

#include "core/base/VStatus.h"
#include "core/fs/ReplaceCondition.h"
#include "core/model/ModelTypes.h"
#include "sync/queue/AheadCompletions.h"
#include "sync/queue/ChangeLists.h"
#include "sync/queue/FolderNameIndex.h"
#include "sync/queue/MovedAside.h"
#include "sync/queue/QueueItem.h"
#include "sync/queue/TransferProgress.h"

#include <QHash>
#include <QList>
#include <QSet>

#include <functional>
#include <memory>
#include <optional>

class EngineLink;
class FetchAhead;
class FileUtils;
class Logger;
class SendAhead;
struct CreatedAhead;
class VSyncFiles;
struct UploadInfo;

// The operation queue of one account's sync engine. Once per pass the engine
// has it build the queue from the known content, the listed content and the
// local tree, and runs it when it is not empty. Every item becomes one
// operation (sync/queue/operations) that changes the disk or the server and
// brings the known content up to date. Everything runs on the engine's
// thread. It sees the engine only through the engine's link.
class SyncQueue
{
public:
    explicit SyncQueue(VSyncFiles *owner);
    explicit SyncQueue(EngineLink &engine);
    ~SyncQueue();
    SyncQueue(const SyncQueue &) = delete;
    SyncQueue &operator=(const SyncQueue &) = delete;

    bool isEmpty() const { return queue_.isEmpty(); }
    void buildQueue();
    void execute();
    // Whether the last build's execution had a transfer fail for a reason that may
    // pass, so that trying again soon is worth it.
    bool transfersFailed() const { return transfersFailed_; }
    void noteFailedTransfer() { transfersFailed_ = true; }
    // Runs one item; 0 when it is finished, non-zero when it stays queued.
    int dispatch(QueueItem &item);
    // The download of a download item's listed document into target; while
    // the queue runs, its content may have been fetched ahead of its turn.
    VStatus getFile(const QueueItem &item, const QString &target,
                    const ReplaceCondition &condition);
    // Whether the content of the item's document is fetched, or was, ahead
    // of its turn into target: the room for it was found when that began.
    bool isFetchedAhead(const QueueItem &item, const QString &target) const;
    // The upload in one request of an upload item's new file; while the
    // queue runs, its bytes may have been sent ahead of its turn.
    VStatus newFile(const QueueItem &item, const UploadInfo &info, FilePtr &document);
    // The document a transfer worker created for an upload item's new file
    // ahead of its turn; nothing when there is none.
    std::optional<CreatedAhead> takeCreatedAhead(const QueueItem &item);
    // An upload of the local file's content as a new revision of the known
    // document, run later in this execution.
    void queueNewRevision(const FilePtr &known);
    // Empties the change lists of the build.
    void reset();

    bool isSetAside(const LocalFilePtr &item) const;
    bool isUploadQueued(const LocalFilePtr &item) const;
    // The rename or move on disk, not yet run, of the record the local
    // item stands for; null when the queue holds none.
    const QueueItem *queuedLocalRename(const LocalFilePtr &item) const;
    // The deletion, not yet begun, of the folder gone on the server that the
    // local item stands for; null when the queue holds none.
    const QueueItem *queuedFolderDeletion(const LocalFilePtr &item) const;
    // What became of the deletion of a folder gone on the server, asked to
    // run ahead of its turn.
    enum class EarlyDeletion
    {
        NoneQueued, // the queue holds no deletion of that folder
        Done,       // it ran
        Waits,      // it stays at its turn: the folder still holds what the
                    // queue moves out later and cannot move out now
    };
    enum class MovesOut
    {
        RunFirst, // the queued moves out of the folder that can run now
        Wait,     // any step still queued that takes something out keeps it
    };
    // Runs now the deletion, not yet run, of the folder gone on the server
    // that the local item stands for, so that its name is free for an item
    // that comes before it. The queued moves out of the folder run first:
    // the deletion never takes along what another step is still to move.
    EarlyDeletion runQueuedFolderDeletion(const LocalFilePtr &item,
                                          MovesOut movesOut = MovesOut::RunFirst);
    // The local item that the step takes from the disk (moves, renames or
    // sends), as the known content links it now; null for a step that
    // takes none.
    LocalFilePtr sourceOnDisk(const QueueItem &item) const;
    // A rename or move on disk of the local item failed in this execution:
    // it is still where the local tree has it, or the user took it or its
    // new parent elsewhere meanwhile.
    void noteMoveFailed(const LocalFilePtr &item);
    // Whether the local folder holds, or is, an item whose move failed in
    // this execution. Its removal would take along what the move was to
    // carry out, or what the user made of it: the next pass, which sees
    // the user's change, decides.
    bool holdsFailedMove(const LocalFilePtr &folder) const;
    // Items moved out of another one's way under a temporary name until
    // their own rename; whatever still waits when the execution ends is
    // settled then.
    MovedAside &movedAside() { return movedAside_; }
    // At start, before the disk is read: settles what an earlier run left
    // moved aside, as the record beside the content file holds it.
    void settleMovedAside(const QString &recordPath);
    // Documents the transfer workers created for new files ahead of their
    // turns; what the turns did not record is recorded when the execution
    // ends.
    AheadCompletions &aheadCompletions() { return aheadCompletions_; }
    // At start, before the disk is read: records what an earlier run's
    // workers created and its turns did not, as the record beside the
    // content file holds it; nothing is recorded while the known content
    // could not be loaded.
    void settleCreatedAhead(const QString &recordPath, bool knownLoaded);
    // Drops a pending upload of an older state of the file, with its
    // temporary copy.
    void removeQueuedUpload(const LocalFilePtr &item);
    // A synced file the user removed, whose deletion is not carried: its
    // document comes back. Until then, a file the user writes at the
    // document's place, while the document is still at the revision the
    // removed file had, is that document edited, not a new file beside it.
    void noteDeletionIgnored(const FilePtr &file);
    // Whether the listed document is one such, at its place and revision;
    // asked once for each.
    bool takeIgnoredDeletion(const FilePtr &document);
    // Drops the pending server move of the folder that took the place of
    // replaced on disk: it runs after the replaced folder's deletion and
    // must not follow it when the deletion did not happen.
    void withdrawMoveOnto(const FolderPtr &replaced);
    // The known file, still recorded in the folder it left, is going into
    // another folder on the server in this execution.
    void noteMovedOnServer(const FilePtr &known);
    // The folder the last execution moved the known file out of on the
    // server, as its known content holds it now; null when that execution
    // moved it nowhere.
    FolderPtr folderMovedOutOf(const FilePtr &known) const;

    static void onTransferProgress(void *userData, double downloadTotal, double downloadNow,
                                   double uploadTotal, double uploadNow);
    static bool acceptsSubFolders(const FolderPtr &folder);
    static bool isWritable(const FolderPtr &folder);

    // The conflict rules: they settle the changes that contradict each other
    // and set repeat when the lists must be gathered again.
    void handleQueueConflicts(bool &repeat);
    // A group of rules run before all others, each time the rules run; for
    // rules the build does not have, as a test needs them.
    using RuleGroup = std::function<bool(SyncQueue &queue, bool &repeat)>;
    void setLeadingRuleGroup(RuleGroup group) { leadingRuleGroup_ = std::move(group); }
    const RuleGroup &leadingRuleGroup() const { return leadingRuleGroup_; }
    bool isRoomSyncingOnService(const RoomPtr &room) const;
    bool canCreateOnServer(const LocalFilePtr &item) const;
    // Whether the local item stands where the server folder or file is:
    // under the same parent, with an equal name.
    bool matchesFolderLocation(const FolderPtr &folder, const LocalFilePtr &item) const;
    bool matchesFileLocation(const FilePtr &file, const LocalFilePtr &item) const;
    // Moves the losing local item out of the way under a conflict name; when
    // that cannot be done, the item keeps its name, loses its server link and
    // stays out of the rest of the build. With namedAfter the copy is named
    // after that path, and goes there.
    void renameLocalAsConflict(const LocalFilePtr &item, int conflictKind,
                               const QString &namedAfter = QString());
    // Whether the service of the file's room takes the file's extension.
    bool isExtensionSupported(const LocalFilePtr &item) const;

    // What the operations and the conflict rules work with.
    EngineLink &engine() const { return engine_; }
    Logger *logger() const { return logger_; }
    FileUtils &fileUtils() const { return *fileUtils_; }
    // Another file-system layer, for a disk that misbehaves on purpose.
    void setFileUtils(std::shared_ptr<FileUtils> fileUtils) { fileUtils_ = std::move(fileUtils); }
    // The engine is stopping or the pass was cancelled.
    bool stopRequested() const;
    TransferProgress &uploadProgress() { return uploadProgress_; }
    TransferProgress &downloadProgress() { return downloadProgress_; }
    ChangeLists &lists() { return lists_; }
    QList<LocalFilePtr> &setAside() { return setAside_; }
    const QList<QueueItem> &items() const { return queue_; }
    // The names of the folders the running pass creates or renames into;
    // the monitor's reports reach it from their own thread.
    FolderNameIndex &folderNames() { return folderNames_; }
    // Renames on disk, announced to the change queue so that the monitor's
    // report of it is not taken for the user's; never replaces anything.
    bool renameOnDisk(const QString &from, const QString &to);

private:
    // One collection of the change lists; false when the build was stopped.
    bool collectChanges();
    // True once the conflict rules have settled the lists; false when the
    // build must end without merging (stopped, or repeating without effect).
    bool settleConflicts();
    void dropStaleItems();
    void buildFinalQueue();
    template <typename Record>
    void appendItems(QueueItemKind kind, const QList<QSharedPointer<Record>> &records,
                     QSharedPointer<Record> QueueItem::*handle);
    QueueItem newRevisionDownload(const FilePtr &file) const;
    void appendExternUploads();
    void countTotals();
    void sendProgress(bool download);
    void setRoomIcons();
    void saveContent();
    QList<QueueItem>::iterator findQueuedUpload(const LocalFilePtr &item);
    // The local files of the uploads in the queue.
    QSet<const LocalFile *> queuedUploadSources() const;
    // The first step not yet begun from which the early runs may take.
    qsizetype firstWaitingIndex() const;
    // Whether a queued step, or one running, takes an item inside the local
    // folder from the disk; the local moves that can run now left aside
    // when movesRunNow is set.
    bool namesSourceInside(const LocalFilePtr &folder, bool movesRunNow) const;
    // Whether the item is a rename or move on disk that can run now: its
    // destination folder is on disk.
    bool canMoveNow(const QueueItem &item) const;
    // Runs now the queued local moves of items inside the local folder, in
    // queue order; false when one of them is still inside.
    bool runMovesOutOf(const LocalFilePtr &folder);

    EngineLink &engine_;
    Logger *const logger_;
    QList<QueueItem> queue_;
    TransferProgress downloadProgress_;
    TransferProgress uploadProgress_;
    bool downloading_ = false;
    std::shared_ptr<FileUtils> fileUtils_;
    ChangeLists lists_;
    QList<LocalFilePtr> setAside_;
    bool transfersFailed_ = false;
    MovedAside movedAside_;
    AheadCompletions aheadCompletions_;
    RuleGroup leadingRuleGroup_;
    FolderNameIndex folderNames_;
    FetchAhead *fetchAhead_ = nullptr; // while execute runs
    SendAhead *sendAhead_ = nullptr;   // while execute runs
    struct IgnoredDeletion
    {
        qint64 revisionId = 0;
        QString path;
    };
    // By document id.
    QHash<QString, IgnoredDeletion> ignoredDeletions_;
    struct FolderLeft
    {
        QString parentId;
        int parentType = 0;
    };
    // By document id: the server moves of the running execution, and those
    // of the last one, which the build after it looks back on.
    QHash<QString, FolderLeft> movedOnServer_;
    QHash<QString, FolderLeft> movedInLastRun_;
    // The index of the step execute runs, and the steps being dispatched
    // (one ahead of its turn runs inside another).
    qsizetype executing_ = -1;
    QList<const QueueItem *> dispatched_;
    // The items whose move failed in this execution.
    QList<LocalFilePtr> failedMoves_;
};
