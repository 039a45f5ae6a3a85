/*
 * Builds one account's operation queue and runs it. buildQueue has a ChangeCollector fill the
 * change lists from the known content, the listed content and the local tree, repeats the conflict
 * rules until they stop asking for a new collection, then appends one item per change in a fixed
 * order of kinds. execute runs the items by index through dispatch, which makes one operation per
 * item, while FetchAhead and SendAhead share transfer workers to move new files ahead of their
 * turns. Some steps run out of turn: runQueuedFolderDeletion first runs the moves out of a folder,
 * then the folder's deletion. executing_, dispatched_ and failedMoves_ tell these early runs what
 * is running and what has failed.
 */
#include "sync/queue/SyncQueue.h"

#include "core/base/Logger.h"
#include "core/fs/FileReplacement.h"
#include "core/fs/FileUtils.h"
#include "core/model/AccountContent.h"
#include "core/model/File.h"
#include "core/model/Folder.h"
#include "core/model/LocalFile.h"
#include "core/model/NameKey.h"
#include "core/model/Room.h"
#include "net/api/UploadInfo.h"
#include "net/api/VNetworkConnection.h"
#include "net/s3/MultipartUploadState.h"
#include "sync/engine/report/SyncEvent.h"
#include "sync/engine/report/SyncNotifier.h"
#include "sync/queue/ChangeCollector.h"
#include "sync/queue/EngineLink.h"
#include "sync/queue/FetchAhead.h"
#include "sync/queue/FetchWorkers.h"
#include "sync/queue/SendAhead.h"
#include "sync/queue/conflicts/ConflictGroup.h"
#include "sync/queue/conflicts/ConflictRunner.h"
#include "sync/queue/conflicts/RuleEffects.h"
#include "sync/queue/operations/OperationFactory.h"
#include "sync/queue/operations/QueueOperation.h"

#include <QScopeGuard>
#include <QSet>

#include <algorithm>
#include <utility>

namespace {

const QString BuildName = QStringLiteral("SyncQueue::buildQueue");

// Negative sizes count as zero, so a total never shrinks: -1 adds 0.
qint64 countedSize(qint64 size)
{
    return std::max<qint64>(size, 0);
}

// A null local item counts as 0 bytes.
qint64 localSize(const LocalFilePtr &item)
{
    return item ? countedSize(item->size()) : 0;
}

// Null when the item, its parent on disk or that parent's folder record is missing.
FolderPtr parentFolderOf(const LocalFilePtr &item)
{
    const LocalFilePtr parent = item ? item->parent() : LocalFilePtr();
    return parent ? parent->folder() : FolderPtr();
}

// The known content is passed by address; the listed content and the local root are passed as the
// engine holds them.
ChangeCollector::Trees treesOf(EngineLink &engine)
{
    return {&engine.knownContent(), engine.listedContent(), engine.localRoot()};
}

} // namespace

SyncQueue::SyncQueue(VSyncFiles *owner)
    : SyncQueue(linkOf(*owner))
{}

SyncQueue::SyncQueue(EngineLink &engine)
    : engine_(engine)
    , logger_(engine.logger())
    , fileUtils_(FileUtils::create(engine.logger()))
    , movedAside_(*this)
    , aheadCompletions_(*this)
{
    // The queue itself is the callback's user data, which onTransferProgress casts back. There is
    // no callback without a connection.
    if (VNetworkConnection *connection = engine_.connection())
        connection->setProgressCallback(this, &SyncQueue::onTransferProgress);
}

SyncQueue::~SyncQueue() = default;

bool SyncQueue::stopRequested() const
{
    return engine_.isCancelled();
}

void SyncQueue::saveContent()
{
    engine_.saveContent();
}

void SyncQueue::setRoomIcons()
{
    engine_.setRoomIcons();
}

void SyncQueue::sendProgress(bool download)
{
    const TransferProgress &progress = download ? downloadProgress_ : uploadProgress_;
    engine_.notifier().notify(
        download ? SyncEventCode::DownloadProgress : SyncEventCode::UploadProgress,
        QString::number(progress.position()), QString::number(progress.total()));
}

void SyncQueue::appendExternUploads()
{
    queue_.append(engine_.externUploads());
}

void SyncQueue::reset()
{
    lists_.reset();
}

// An item counts as set aside when it, or any of its ancestors, is in setAside_. A null item never
// does.
bool SyncQueue::isSetAside(const LocalFilePtr &item) const
{
    if (!item)
        return false;
    return std::any_of(setAside_.cbegin(), setAside_.cend(), [&](const LocalFilePtr &entry) {
        return entry == item || item->isDescendantOf(entry);
    });
}

// A null item matches nothing, so the result is end().
QList<QueueItem>::iterator SyncQueue::findQueuedUpload(const LocalFilePtr &item)
{
    return std::find_if(queue_.begin(), queue_.end(), [&](const QueueItem &queued) {
        return item && queued.uploadSource() == item;
    });
}

bool SyncQueue::isUploadQueued(const LocalFilePtr &item) const
{
    return std::any_of(queue_.cbegin(), queue_.cend(), [&](const QueueItem &queued) {
        return item && queued.uploadSource() == item;
    });
}

// Matching is by document id or folder id, not by pointer, so another record of the same document
// matches too. The returned pointer points into queue_ and holds only until queue_ changes.
const QueueItem *SyncQueue::queuedLocalRename(const LocalFilePtr &item) const
{
    if (!item)
        return nullptr;
    const FilePtr file = item->file();
    const FolderPtr folder = item->folder();
    const auto found = std::find_if(queue_.cbegin(), queue_.cend(), [&](const QueueItem &queued) {
        if (queued.kind == QueueItemKind::LocalRenameFile)
            return file && queued.file && queued.file->documentId() == file->documentId();
        if (queued.kind == QueueItemKind::LocalRenameFolder)
            return folder && queued.folder && queued.folder->id() == folder->id();
        return false;
    });
    return found == queue_.cend() ? nullptr : &*found;
}

const QueueItem *SyncQueue::queuedFolderDeletion(const LocalFilePtr &item) const
{
    const FolderPtr folder = item ? item->folder() : FolderPtr();
    if (!folder)
        return nullptr;
    // Only steps after the running one are searched: a deletion already running or run is not
    // offered again.
    const auto found = std::find_if(queue_.cbegin() + firstWaitingIndex(), queue_.cend(),
                                    [&](const QueueItem &queued) {
                                        return queued.kind == QueueItemKind::LocalDeleteFolder &&
                                               queued.folder && queued.folder->id() == folder->id();
                                    });
    return found == queue_.cend() ? nullptr : &*found;
}

SyncQueue::EarlyDeletion SyncQueue::runQueuedFolderDeletion(const LocalFilePtr &item,
                                                            MovesOut movesOut)
{
    if (!queuedFolderDeletion(item))
        return EarlyDeletion::NoneQueued;
    // The deleted-tree rules let the server's moves out of the folder run
    // before its deletion; whatever cannot move out now keeps it at its turn.
    const bool runMoves = movesOut == MovesOut::RunFirst;
    // The first check leaves aside the moves that can run now. When runMoves is set, those moves
    // then run. The second check, with nothing left aside, catches what could not move and the
    // steps being dispatched. With MovesOut::Wait, any queued or running step that takes something
    // out of the folder keeps the deletion waiting.
    if (namesSourceInside(item, runMoves) || (runMoves && !runMovesOutOf(item)) ||
        namesSourceInside(item, false) || holdsFailedMove(item))
        return EarlyDeletion::Waits;
    // Not yet run, it lies after the item the execution is at: taking it out
    // leaves that item's index alone.
    const QueueItem *found = queuedFolderDeletion(item);
    // A move that just ran may itself have taken the deletion out of the queue.
    if (!found)
        return EarlyDeletion::NoneQueued;
    // The item is copied before removeAt, which would leave found dangling.
    QueueItem deletion = *found;
    queue_.removeAt(found - queue_.constData());
    dispatch(deletion);
    return EarlyDeletion::Done;
}

LocalFilePtr SyncQueue::sourceOnDisk(const QueueItem &item) const
{
    AccountContent &known = engine_.knownContent();
    switch (item.kind) {
    case QueueItemKind::LocalRenameFile: {
        // Looked up by id in the known content, so the local link is the one known now, not the
        // one the item carried at build time.
        const FilePtr record = item.file ? known.findFile(item.file->documentId()) : FilePtr();
        return record ? record->localFile() : LocalFilePtr();
    }
    case QueueItemKind::LocalRenameFolder: {
        const FolderPtr record = item.folder ? known.findFolder(item.folder->id()) : FolderPtr();
        return record ? record->localFile() : LocalFilePtr();
    }
    case QueueItemKind::ServerRenameFile:
        return item.file ? item.file->localFile() : LocalFilePtr();
    case QueueItemKind::ServerRenameFolder:
        return item.folder ? item.folder->localFile() : LocalFilePtr();
    case QueueItemKind::ServerCreateFolder:
    case QueueItemKind::ServerCopyFile:
        return item.localFile;
    default:
        return item.uploadSource();
    }
}

void SyncQueue::noteMoveFailed(const LocalFilePtr &item)
{
    // Null items and repeats are not added.
    if (item && !failedMoves_.contains(item))
        failedMoves_.append(item);
}

bool SyncQueue::holdsFailedMove(const LocalFilePtr &folder) const
{
    return folder &&
           std::any_of(failedMoves_.cbegin(), failedMoves_.cend(), [&](const LocalFilePtr &item) {
               return item == folder || item->isDescendantOf(folder);
           });
}

qsizetype SyncQueue::firstWaitingIndex() const
{
    // Outside execute, executing_ is -1, giving 0. The clamp keeps begin() plus the index within
    // the list: executing_ 3 on 5 items gives 4, and executing_ 4 on 3 items gives 3.
    return std::clamp<qsizetype>(executing_ + 1, 0, queue_.size());
}

bool SyncQueue::namesSourceInside(const LocalFilePtr &folder, bool movesRunNow) const
{
    const auto inside = [&](const QueueItem &step) {
        const LocalFilePtr source = sourceOnDisk(step);
        return source && source->isDescendantOf(folder);
    };
    // Goes by index so each step can be compared with firstWaitingIndex. A step that is running or
    // has run is never left aside, even if it could move.
    for (qsizetype i = 0; i < queue_.size(); ++i) {
        const QueueItem &step = queue_.at(i);
        const bool movesNow = movesRunNow && i >= firstWaitingIndex() && canMoveNow(step);
        if (!movesNow && inside(step))
            return true;
    }
    // Steps being dispatched are copies held outside queue_: execute and the early runs take each
    // item out first, so they are checked separately.
    return std::any_of(dispatched_.cbegin(), dispatched_.cend(),
                       [&](const QueueItem *step) { return inside(*step); });
}

bool SyncQueue::canMoveNow(const QueueItem &item) const
{
    QString parentId;
    int parentType = 0;
    // Only local renames and moves can qualify. Their destination is the parent id and type the
    // record carries, looked up in the known content.
    if (item.kind == QueueItemKind::LocalRenameFile && item.file) {
        parentId = item.file->parentId();
        parentType = item.file->parentType();
    } else if (item.kind == QueueItemKind::LocalRenameFolder && item.folder) {
        parentId = item.folder->parentId();
        parentType = item.folder->parentType();
    } else {
        return false;
    }
    const FolderPtr destination = engine_.knownContent().findParentFolder(parentId, parentType);
    const LocalFilePtr local = destination ? destination->localFile() : LocalFilePtr();
    // The destination must exist on disk and must not be set aside.
    return local && !isSetAside(local);
}

bool SyncQueue::runMovesOutOf(const LocalFilePtr &folder)
{
    QList<LocalFilePtr> moved;
    for (;;) {
        // The search starts again after each move, because dispatch may add to queue_ and
        // invalidate the iterator.
        const auto next = std::find_if(
            queue_.begin() + firstWaitingIndex(), queue_.end(), [&](const QueueItem &step) {
                const LocalFilePtr source = sourceOnDisk(step);
                return canMoveNow(step) && source && source->isDescendantOf(folder);
            });
        if (next == queue_.end())
            break;
        QueueItem move = *next;
        // The source is taken before the item is erased and run. canMoveNow and the search's
        // source check make it non-null.
        moved.append(sourceOnDisk(move));
        queue_.erase(next);
        dispatch(move);
    }
    // Checked after all the moves have run: a move that left its item inside the folder makes the
    // result false.
    return std::none_of(moved.cbegin(), moved.cend(),
                        [&](const LocalFilePtr &item) { return item->isDescendantOf(folder); });
}

// Keyed by address, for lookups during the build without keeping references.
QSet<const LocalFile *> SyncQueue::queuedUploadSources() const
{
    QSet<const LocalFile *> sources;
    for (const QueueItem &queued : queue_) {
        if (const LocalFilePtr source = queued.uploadSource())
            sources.insert(source.data());
    }
    return sources;
}

void SyncQueue::removeQueuedUpload(const LocalFilePtr &item)
{
    const auto found = findQueuedUpload(item);
    if (found != queue_.end())
        queue_.erase(found);
}

void SyncQueue::withdrawMoveOnto(const FolderPtr &replaced)
{
    // Every ServerRenameFolder whose local folder stands at the replaced folder's place (same
    // parent, equal name) is dropped.
    queue_.removeIf([this, &replaced](const QueueItem &item) {
        const LocalFilePtr local = item.folder ? item.folder->localFile() : LocalFilePtr();
        return item.kind == QueueItemKind::ServerRenameFolder && local &&
               matchesFolderLocation(replaced, local);
    });
}

bool SyncQueue::acceptsSubFolders(const FolderPtr &folder)
{
    return folder && (folder->flags() & FolderFlags::SupportsSubfolders) != 0;
}

bool SyncQueue::isWritable(const FolderPtr &folder)
{
    return folder && (folder->flags() & FolderFlags::Writable) != 0;
}

bool SyncQueue::isRoomSyncingOnService(const RoomPtr &room) const
{
    // Asks the listed record of the room, by id. Without listed content the answer is false.
    if (!room || !engine_.listedContent())
        return false;
    const RoomPtr listed = engine_.listedContent()->findRoom(room->id());
    return listed && listed->externalServiceSynchronizing();
}

bool SyncQueue::canCreateOnServer(const LocalFilePtr &item) const
{
    // Without listed content, nothing forbids the creation.
    if (!engine_.listedContent())
        return true;
    ChangeLists unused;
    const QList<LocalFilePtr> none;
    // A throwaway collector with no set-aside items and scratch lists, so lists_ and setAside_
    // stay untouched.
    ChangeCollector collector(treesOf(engine_), none, *fileUtils_, logger_, unused);
    return collector.canCreateOnServer(item);
}

void SyncQueue::handleQueueConflicts(bool &repeat)
{
    ConflictRunner(*this).run(repeat);
}

bool SyncQueue::matchesFolderLocation(const FolderPtr &folder, const LocalFilePtr &item) const
{
    return folder && item &&
           ConflictGroup::sameFolder(parentFolderOf(item), folder->parentFolder()) &&
           namesEqual(item->name(), folder->name());
}

bool SyncQueue::matchesFileLocation(const FilePtr &file, const LocalFilePtr &item) const
{
    return file && item && ConflictGroup::sameFolder(parentFolderOf(item), file->folder()) &&
           namesEqual(item->name(), file->filename());
}

void SyncQueue::renameLocalAsConflict(const LocalFilePtr &item, int conflictKind,
                                      const QString &namedAfter)
{
    // When the conflict rename fails, the item goes into setAside_. The collector and isSetAside
    // then keep it and everything under it out of the build.
    if (item && !engine_.renameAsConflict(item, conflictKind, namedAfter))
        setAside_.append(item);
}

bool SyncQueue::isExtensionSupported(const LocalFilePtr &item) const
{
    return engine_.isExtensionSupported(item);
}

// Work left over from an earlier pass was decided on trees that have changed
// since; only a multipart upload under way is worth keeping, as it goes on
// where it stopped.
void SyncQueue::dropStaleItems()
{
    queue_.removeIf([](const QueueItem &item) { return !item.isResumableUpload(); });
}

void SyncQueue::buildQueue()
{
    // The last execution's server moves become the ones folderMovedOutOf answers for, and the
    // record for the coming execution starts empty.
    movedInLastRun_ = std::exchange(movedOnServer_, {});
    transfersFailed_ = false;
    setAside_.clear();
    // Runs before the early return: without listed content or a local root, the queue keeps only
    // the resumable uploads.
    dropStaleItems();
    if (!engine_.listedContent() || !engine_.localRoot())
        return;
    // What earlier workers created is settled before the collection, so the collection sees it.
    aheadCompletions_.settleIntents();
    if (settleConflicts())
        buildFinalQueue();
    // The lists have been merged into items by now; emptying them does not touch the queue.
    reset();
}

bool SyncQueue::collectChanges()
{
    // Each collection starts from empty lists.
    reset();
    if (stopRequested())
        return false;
    ChangeCollector collector(treesOf(engine_), setAside_, *fileUtils_, logger_, lists_);
    // The content is saved only when the collection reports a change.
    if (collector.collect())
        saveContent();
    return true;
}

// The rules repeat the collection for as long as they change something; a
// collection that finds exactly what an earlier one found, on trees the rules
// left as they were, means a rule asked again without changing anything, and
// would do so forever.
bool SyncQueue::settleConflicts()
{
    // Any earlier signature counts, not only the last one. For example, passes that give A, then
    // B, then A again stop at the third pass.
    QSet<QByteArray> seen;
    for (;;) {
        if (!collectChanges())
            return false;
        const QByteArray signature =
            lists_.signature() + RuleEffects::signature(engine_.knownContent(),
                                                        engine_.listedContent(),
                                                        engine_.localRoot(), setAside_);
        if (seen.contains(signature)) {
            logger_->log(
                QStringLiteral("%1 error: conflict rules asked for a new collection without any "
                               "change; nothing is queued in this pass")
                    .arg(BuildName),
                1);
            return false;
        }
        seen.insert(signature);
        bool repeat = false;
        handleQueueConflicts(repeat);
        if (!repeat)
            return true;
    }
}

// The member pointer chooses which field of the item carries the record. One item is appended per
// record, in list order.
template <typename Record>
void SyncQueue::appendItems(QueueItemKind kind, const QList<QSharedPointer<Record>> &records,
                            QSharedPointer<Record> QueueItem::*handle)
{
    for (const QSharedPointer<Record> &record : records) {
        QueueItem item(kind);
        item.*handle = record;
        queue_.append(item);
    }
}

void SyncQueue::buildFinalQueue()
{
    // The order of these appends is the order the items run in.
    appendItems(QueueItemKind::LocalDeleteFile, lists_.filesGoneOnServer, &QueueItem::file);
    appendItems(QueueItemKind::LocalCreateRoom, lists_.roomsNewOnServer, &QueueItem::room);
    appendItems(QueueItemKind::LocalRenameRoom, lists_.roomsRenamedOnServer, &QueueItem::room);
    appendItems(QueueItemKind::LocalCreateFolder, lists_.foldersNewOnServer, &QueueItem::folder);
    appendItems(QueueItemKind::ServerCreateFolder, lists_.foldersNewLocally, &QueueItem::localFile);
    appendItems(QueueItemKind::LocalRenameFile, lists_.filesMovedOnServer, &QueueItem::file);
    appendItems(QueueItemKind::ServerRenameFile, lists_.filesMovedLocally, &QueueItem::file);
    appendItems(QueueItemKind::LocalRenameFolder, lists_.foldersMovedOnServer, &QueueItem::folder);
    // The replaced folder leaves its name free for the folder moved there.
    appendItems(QueueItemKind::ServerDeleteFolder, lists_.foldersReplacedLocally,
                &QueueItem::folder);
    appendItems(QueueItemKind::ServerRenameFolder, lists_.foldersMovedLocally, &QueueItem::folder);
    appendItems(QueueItemKind::LocalDeleteFolder, lists_.foldersGoneOnServer, &QueueItem::folder);
    appendItems(QueueItemKind::LocalDeleteRoom, lists_.roomsGoneOnServer, &QueueItem::room);
    appendItems(QueueItemKind::LocalCreateFile, lists_.filesNewOnServer, &QueueItem::file);
    // Looked up once per file, not by a walk of the queue for each.
    QSet<const LocalFile *> uploading = queuedUploadSources();
    for (const LocalFilePtr &local : lists_.filesNewLocally) {
        if (local && uploading.contains(local.data()))
            continue;
        QueueItem item(QueueItemKind::ServerCreateFile);
        item.localFile = local;
        queue_.append(item);
        uploading.insert(local.data());
    }
    for (const FilePtr &file : lists_.filesChangedOnServer)
        queue_.append(newRevisionDownload(file));
    for (const FilePtr &file : lists_.filesChangedLocally) {
        const LocalFilePtr local = file->localFile();
        if (local && uploading.contains(local.data()))
            continue;
        QueueItem item(QueueItemKind::ServerModifyFile);
        item.file = file;
        queue_.append(item);
        uploading.insert(local.data());
    }
    // Copies are appended without the duplicate check.
    for (const LocalCopy &copy : lists_.copiesMadeLocally) {
        QueueItem item(QueueItemKind::ServerCopyFile);
        item.file = copy.source;
        item.localFile = copy.copy;
        queue_.append(item);
    }
    // External uploads come last, outside the duplicate check.
    appendExternUploads();
}

// The local file as the build saw it goes with the item: the download may
// replace only that.
QueueItem SyncQueue::newRevisionDownload(const FilePtr &file) const
{
    // seenLocally pairs the stamp of the local file with the known checksum. It stays empty when
    // there is no known record or no local file.
    QueueItem item(QueueItemKind::LocalModifyFile);
    item.file = file;
    const FilePtr known = engine_.knownContent().findFile(file->documentId());
    if (const LocalFilePtr local = known ? known->localFile() : LocalFilePtr())
        item.seenLocally = {local->stamp(), known->checksum()};
    return item;
}

void SyncQueue::countTotals()
{
    // Downloads count the listed size and uploads count the local size. A download without a file
    // adds nothing, nor does any other kind.
    for (const QueueItem &item : std::as_const(queue_)) {
        if (isDownload(item.kind) && item.file)
            downloadProgress_.addTotal(countedSize(item.file->size()));
        else if (isUpload(item.kind))
            uploadProgress_.addTotal(localSize(item.uploadSource()));
    }
}

void SyncQueue::execute()
{
    // Totals are rebuilt from the whole queue, resumable uploads kept from the last pass included.
    downloadProgress_.reset();
    uploadProgress_.reset();
    countTotals();
    folderNames_.clear();
    // Once the workers are gone: what they created stays known after a stop.
    const auto recordAhead = qScopeGuard([this] { aheadCompletions_.settle(); });
    // New files move a few at once in both directions, on workers they share.
    FetchWorkers workers(engine_.connection(), engine_.parallelTransfers());
    FetchAhead ahead(*this, workers);
    SendAhead sends(*this, workers);
    fetchAhead_ = &ahead;
    sendAhead_ = &sends;
    // The pointers are cleared before SendAhead and FetchAhead are destroyed, so no call reaches
    // them afterwards.
    const auto detach = qScopeGuard([this] {
        fetchAhead_ = nullptr;
        sendAhead_ = nullptr;
        movedAside_.settle();
        failedMoves_.clear();
    });
    // By index: an operation may not keep an iterator of the list valid.
    for (qsizetype i = 0; i < queue_.size();) {
        if (stopRequested())
            return;
        // The lookahead starts before the item is copied, from the item about to run.
        ahead.lookAhead(i);
        sends.lookAhead(i);
        // A copy, because an early run inside dispatch may erase from or insert into queue_.
        QueueItem item = queue_.at(i);
        // While the item runs, firstWaitingIndex is i + 1, so early runs take only from later
        // steps.
        executing_ = i;
        const int result = dispatch(item);
        executing_ = -1;
        ahead.forget(item);
        sends.forget(item);
        // A finished item is removed, and the same i then names the next one. A kept item stays,
        // and the loop moves past it.
        if (result == 0)
            queue_.removeAt(i);
        else
            ++i;
    }
    // Reached only when the loop ends without a stop; a stop returns early, but the scope exits
    // still run.
    folderNames_.clear();
    setRoomIcons();
    reset();
    setAside_.clear();
}

void SyncQueue::settleMovedAside(const QString &recordPath)
{
    // What a kill left of a rewrite of the record.
    FileReplacement::removeStaleScratches(recordPath);
    movedAside_.setRecordPath(recordPath);
    movedAside_.takeRecorded();
    movedAside_.settle();
}

void SyncQueue::settleCreatedAhead(const QString &recordPath, bool knownLoaded)
{
    FileReplacement::removeStaleScratches(recordPath);
    aheadCompletions_.setRecordPath(recordPath);
    // The record is taken in either case. Only the settling waits for the known content to have
    // loaded.
    aheadCompletions_.takeRecorded();
    // The content file is not written over what could not be read.
    if (knownLoaded)
        aheadCompletions_.settle();
}

void SyncQueue::noteDeletionIgnored(const FilePtr &file)
{
    // Keyed by document id: a later note for the same document replaces an earlier one.
    ignoredDeletions_.insert(file->documentId(), {file->id(), file->path()});
}

bool SyncQueue::takeIgnoredDeletion(const FilePtr &document)
{
    // The entry is erased whatever the answer, so each deletion is answered once. If revision 7
    // was noted and the document is now at revision 8, the answer is false and the entry is gone.
    const auto found = ignoredDeletions_.constFind(document->documentId());
    if (found == ignoredDeletions_.cend())
        return false;
    const bool same = found->revisionId == document->id() && found->path == document->path();
    ignoredDeletions_.erase(found);
    return same;
}

void SyncQueue::noteMovedOnServer(const FilePtr &known)
{
    // Records the parent the known file still has, which is the folder it is leaving.
    movedOnServer_.insert(known->documentId(), {known->parentId(), known->parentType()});
}

FolderPtr SyncQueue::folderMovedOutOf(const FilePtr &known) const
{
    const auto found = movedInLastRun_.constFind(known->documentId());
    if (found == movedInLastRun_.cend())
        return {};
    // Resolved against the known content now: null when that folder is no longer known.
    return engine_.knownContent().findParentFolder(found->parentId, found->parentType);
}

bool SyncQueue::renameOnDisk(const QString &from, const QString &to)
{
    // The expectation is announced before the rename, so that the monitor's report, which may come
    // while the rename runs, is matched. It is withdrawn when the rename fails.
    engine_.expectLocalRename(from, to);
    if (fileUtils_->rename(from, to)) {
        folderNames_.noteRenamed(from, to);
        return true;
    }
    engine_.cancelExpectedRename();
    return false;
}

int SyncQueue::dispatch(QueueItem &item)
{
    // The item's address stays in dispatched_ for as long as it runs. A nested early run pushes on
    // top of it and is popped first.
    dispatched_.append(&item);
    const auto running = qScopeGuard([this] { dispatched_.removeLast(); });
    const std::unique_ptr<QueueOperation> operation = makeOperation(*this, item);
    if (isDownload(item.kind)) {
        // Tells onTransferProgress which bar the connection's progress belongs to.
        downloading_ = true;
        if (operation)
            operation->run();
        downloadProgress_.finishItem(item.file ? countedSize(item.file->size()) : 0);
        // A download always finishes its item, whatever its operation did, and counts the listed
        // size as done.
        return 0;
    }
    if (isUpload(item.kind)) {
        downloading_ = false;
        // An upload stays queued only when its operation returns Keep. Without an operation, the
        // upload is finished.
        const bool keep = operation && operation->run() == QueueOperation::Outcome::Keep;
        uploadProgress_.finishItem(localSize(item.uploadSource()));
        return keep ? 1 : 0;
    }
    if (operation)
        operation->run();
    return 0;
}

VStatus SyncQueue::getFile(const QueueItem &item, const QString &target,
                           const ReplaceCondition &condition)
{
    // During execute the download goes through FetchAhead. Otherwise it goes straight to the
    // connection with the listed URL, size and checksum.
    if (fetchAhead_)
        return fetchAhead_->getFile(item, target, condition);
    const FilePtr &listed = item.file;
    return engine_.connection()->getFile(listed->url(), target, listed->size(), listed->checksum(),
                                         condition);
}

bool SyncQueue::isFetchedAhead(const QueueItem &item, const QString &target) const
{
    return fetchAhead_ && fetchAhead_->holds(item, target);
}

VStatus SyncQueue::newFile(const QueueItem &item, const UploadInfo &info, FilePtr &document)
{
    // During execute the upload goes through SendAhead. Otherwise it goes straight to the
    // connection.
    if (sendAhead_)
        return sendAhead_->newFile(item, info, document);
    return engine_.connection()->newFile(info, document);
}

std::optional<CreatedAhead> SyncQueue::takeCreatedAhead(const QueueItem &item)
{
    if (!sendAhead_)
        return std::nullopt;
    return sendAhead_->takeCreated(item);
}

void SyncQueue::queueNewRevision(const FilePtr &known)
{
    QueueItem item(QueueItemKind::ServerModifyFile);
    item.file = known;
    // countTotals has already run, so the added step's size goes into the upload total here.
    uploadProgress_.addTotal(localSize(item.uploadSource()));
    // Appended at the end, so it runs later in the same loop of execute.
    queue_.append(item);
}

void SyncQueue::onTransferProgress(void *userData, double downloadTotal, double downloadNow,
                                   double uploadTotal, double uploadNow)
{
    auto *queue = static_cast<SyncQueue *>(userData);
    if (!queue)
        return;
    // A zero total means no transfer of that kind is under way, so it is ignored. The fractional
    // part is dropped: 1536.7 becomes 1536.
    if (!queue->downloading_ && uploadTotal != 0) {
        queue->uploadProgress_.setCurrent(static_cast<qint64>(uploadNow));
        queue->sendProgress(false);
    } else if (queue->downloading_ && downloadTotal != 0) {
        queue->downloadProgress_.setCurrent(static_cast<qint64>(downloadNow));
        queue->sendProgress(true);
    }
}
