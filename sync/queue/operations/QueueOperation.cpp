/*
 * Holds the shared base of queue operations. It provides accessors that forward to the queue and
 * the engine, and the single ending done(), which logs, reports and notes retries. Helpers check
 * names, space and case clashes before the disk changes, and each reports its own failure, so
 * callers can simply return Finished. relocate performs a disk rename through the queue and then
 * updates the local tree, the moved-aside bookkeeping and the event stream. makeWayFor and the
 * move-aside helpers free an occupied target by running a queued folder deletion early or by
 * parking the occupant under a temporary name until its own queued step.
 */
#include "sync/queue/operations/QueueOperation.h"

#include "core/base/Logger.h"
#include "core/base/SyncRules.h"
#include "core/base/VPath.h"
#include "core/fs/AlternateStream.h"
#include "core/fs/FileUtils.h"
#include "core/fs/PathPresence.h"
#include "core/model/LocalFile.h"
#include "core/model/MovedAsideRecord.h"
#include "sync/engine/report/SyncNotifier.h"
#include "sync/queue/AheadCompletions.h"
#include "sync/queue/EngineLink.h"
#include "sync/queue/FolderNameIndex.h"
#include "sync/queue/SyncQueue.h"

#include <QDir>
#include <QFile>
#include <QRandomGenerator>

namespace {

// The longest name in bytes that Linux file systems hold.
constexpr qsizetype MaxNameBytes = 255;

// Used as the message of the LocalFileError status that clashesOnDisk reports to the user.
const QString ClashText =
    QStringLiteral("A file or folder cannot be created or renamed here because another one has "
                   "the same name apart from letter case or accents (%1)");

// Failures that a later try may not meet again: the connection, the
// server, a full or busy disk.
bool isPassingFailure(const VStatus &status)
{
    // Any other code, for example InvalidName, does not make the next pass come after the
    // back-off.
    switch (status.code()) {
    case VStatus::NetworkError:
    case VStatus::ServerError:
    case VStatus::ServerOverload:
    case VStatus::NoLocalSpace:
    case VStatus::LocalFileError:
    case VStatus::UnknownError:
        return true;
    default:
        return false;
    }
}

} // namespace

// Reports use the item's own kind until setReportedKind changes it, and subject_ stays empty until
// setSubject is called.
QueueOperation::QueueOperation(SyncQueue &queue, QueueItem &item)
    : queue_(queue)
    , item_(item)
    , reportedKind_(item.kind)
{}

EngineLink &QueueOperation::engine() const
{
    return queue_.engine();
}

AccountContent &QueueOperation::known() const
{
    return engine().knownContent();
}

AccountContent *QueueOperation::listed() const
{
    return engine().listedContent();
}

VNetworkConnection &QueueOperation::connection() const
{
    // Dereferences the engine's pointer, so it assumes a connection exists when called.
    return *engine().connection();
}

FileUtils &QueueOperation::fileUtils() const
{
    return queue_.fileUtils();
}

void QueueOperation::log(const QString &line) const
{
    // Lines are dropped silently when the queue has no logger.
    if (Logger *logger = queue_.logger())
        logger->log(line, 1);
}

QString QueueOperation::nativePath(const QString &path) const
{
    return engine().toNativePath(path);
}

void QueueOperation::notify(int event, const QString &path, const QString &detail) const
{
    engine().notifier().notify(event, path, detail);
}

void QueueOperation::save() const
{
    engine().saveContent();
}

std::optional<QString> QueueOperation::recordMoveIntent(CreatedAheadEntry::Request request,
                                                        bool folder, const QString &itemId,
                                                        const QString &path,
                                                        const FolderPtr &parent) const
{
    const std::optional<QString> token =
        queue().aheadCompletions().intendMove(request, folder, itemId, path, parent);
    // An empty result means the intent could not be stored, so the failure is reported here and
    // the caller only has to end.
    if (!token) {
        done(VStatus(VStatus::LocalFileError, QString()),
             QStringLiteral("%1 error: couldn't record the move of %2 before sending it")
                 .arg(name(), path));
    }
    return token;
}

void QueueOperation::answered(const QString &token) const
{
    queue().aheadCompletions().answered(token);
}

void QueueOperation::requestFailed(const QString &token, const VStatus &status) const
{
    queue().aheadCompletions().failed(token, status);
}

void QueueOperation::saveNewFile() const
{
    engine().saveContentAfterNewFile();
}

void QueueOperation::clearError(const QString &nativePath) const
{
    engine().clearError(nativePath);
}

void QueueOperation::beforeFileChange(const QString &path) const
{
    engine().beforeFileChange(path);
}

void QueueOperation::afterFileChange(const QString &path) const
{
    engine().afterFileChange(path);
}

void QueueOperation::addPendingForward(const FilePtr &file) const
{
    engine().addPendingForward(file);
}

QueueOperation::Outcome QueueOperation::done(const VStatus &reported, const QString &logLine) const
{
    // Order: log, then report for subject_ under reportedKind_, then note a retry. It always
    // returns Finished, so callers can return its result directly.
    if (!logLine.isEmpty())
        log(logLine);
    if (!reported.isOk())
        engine().reportError(reported, subject_, static_cast<int>(reportedKind_));
    noteRetry(reported);
    return Outcome::Finished;
}

void QueueOperation::noteRetry(const VStatus &status) const
{
    // Uses the item's real kind, not the reported one, to decide whether a quick retry applies.
    if (isRetriedSoon(item_.kind) && isPassingFailure(status))
        queue_.noteFailedTransfer();
}

void QueueOperation::waitForRetry() const
{
    queue_.noteFailedTransfer();
}

bool QueueOperation::checkName(const QString &path, const QString &itemName) const
{
    // The byte limit counts the encoded name. For example, 100 characters of three bytes each in a
    // UTF-8 locale make 300 bytes and are refused.
    if (engine().isValidFilename(path, itemName) &&
        QFile::encodeName(itemName).size() <= MaxNameBytes)
        return true;
    done(VStatus(VStatus::InvalidName, QString()),
         QStringLiteral("%1 error: invalid/LFN name: %2").arg(name(), path));
    return false;
}

bool QueueOperation::checkFreeSpace(const QString &path, qint64 bytes,
                                    const QString &shownPath) const
{
    // A negative byte count is clamped to 0 before the unsigned cast, so -1 asks for no space
    // instead of a huge amount.
    if (fileUtils().hasFreeSpace(path, static_cast<quint64>(std::max<qint64>(bytes, 0))))
        return true;
    done(VStatus(VStatus::NoLocalSpace, QString()),
         QStringLiteral("%1 error: not enough space for %2bytes (%3)")
             .arg(name(), QString::number(bytes), shownPath));
    return false;
}

bool QueueOperation::clashesOnDisk(const QString &folderPath, const QString &itemName,
                                   const QString &ownName) const
{
    const QString entry =
        queue_.folderNames().findClash(fileUtils(), folderPath, itemName, ownName);
    // findClash returns the name of the clashing entry, or empty when there is none.
    if (entry.isEmpty())
        return false;
    done(VStatus(VStatus::LocalFileError, ClashText),
         QStringLiteral("%1 error: %2 differs from %3 only in case or normalisation")
             .arg(name(), itemName, QDir(folderPath).filePath(entry)));
    return true;
}

bool QueueOperation::renameOnDisk(const QString &from, const QString &to) const
{
    return queue_.renameOnDisk(from, to);
}

bool QueueOperation::makeFolderRecordedFirst(const QString &target, const QString &streamName,
                                             const QString &id, const std::function<void()> &record,
                                             const std::function<void()> &undo) const
{
    // The staging folder sits beside the target, so taking its place is a rename within one
    // folder.
    const QString staged = VPath::join(
        VPath::dirName(target),
        SyncRules::stagingName(VPath::fileName(target), QRandomGenerator::global()->generate64()));
    if (!fileUtils().makeFolder(staged))
        return false;
    writeAlternateStream(staged, streamName, id);
    // The record is saved after the id stream is written and before the rename. A run killed in
    // between finds the staging folder carrying its id.
    record();
    if (renameOnDisk(staged, target))
        return true;
    undo();
    QDir().rmdir(staged);
    return false;
}

bool QueueOperation::relocate(const LocalFilePtr &local, const LocalFilePtr &parent,
                              const QString &newName, int event, const QString &failureLine) const
{
    const QString target = VPath::join(parent->fullPath(), newName);
    if (!renameOnDisk(local->fullPath(), target)) {
        // A failed rename leaves the local tree untouched and only tells the queue the move
        // failed.
        queue_.noteMoveFailed(local);
        done(VStatus(VStatus::LocalFileError, QString()), failureLine);
        return false;
    }
    clearError(nativePath(target));
    // The old path is captured before setName and addChild change what fullPath returns.
    const QString oldPath = nativePath(local->fullPath());
    if (local->name() != newName)
        local->setName(newName);
    if (local->parent() != parent)
        parent->addChild(local);
    // A folder's items keep file information read under the old path.
    local->refreshTree();
    queue_.movedAside().itemMoved(local);
    notify(event, nativePath(local->fullPath()), oldPath);
    return true;
}

// The record goes first: whatever ends the run after the move, the next
// start finds the item.
bool QueueOperation::moveAsideForItsTurn(const LocalFilePtr &occupant) const
{
    // Only an item with a queued local rename can wait aside for its turn; anything else cannot be
    // moved out of the way here.
    const QueueItem *queued = queue_.queuedLocalRename(occupant);
    if (!queued)
        return false;
    // A copy: a removal run ahead of its turn leaves the queue.
    const QueueItem ownRename = *queued;
    clearNewPlaceOf(occupant, ownRename);
    return moveAside(occupant, ownRename, QStringLiteral("its own rename"));
}

// The removal of a folder gone on the server that holds the item's new
// place runs now, as it would at the item's own turn: should the run end
// while the item waits aside, the item finds its place free, at the end of
// the run or at the next start, which does not know that folder is gone.
// A folder the item lies in stays for that turn.
void QueueOperation::clearNewPlaceOf(const LocalFilePtr &occupant, const QueueItem &ownRename) const
{
    const QString place = queue_.movedAside().newPlaceOf(ownRename);
    // An empty place means there is no known new place, so there is nothing to clear.
    const LocalFilePtr holder = place.isEmpty() ? LocalFilePtr() : engine().findLocalFile(place);
    // A holder that is the occupant, or contains it, is left for its own turn.
    if (!holder || holder == occupant || occupant->isDescendantOf(holder))
        return;
    if (queue_.runQueuedFolderDeletion(holder) == SyncQueue::EarlyDeletion::Done)
        log(QStringLiteral("%1 info: %2 went before %3 waits aside for its place")
                .arg(name(), place, occupant->fullPath()));
}

bool QueueOperation::moveAside(const LocalFilePtr &occupant, const QueueItem &ownTurn,
                               const QString &waitsFor) const
{
    // The path is taken before the move, because afterwards fullPath reports the temporary name.
    const QString from = occupant ? occupant->fullPath() : QString();
    const QString aside = queue_.movedAside().moveAside(occupant, ownTurn);
    if (aside.isEmpty())
        return false;
    log(QStringLiteral("%1 info: %2 waits as %3 for %4").arg(name(), from, aside, waitsFor));
    return true;
}

bool QueueOperation::makeWayFor(const LocalFilePtr &occupant, const LocalFilePtr &mover) const
{
    // The place is kept so that, after an early deletion, it can check that nothing is left there.
    const QString place = occupant->fullPath();
    // What leaves a folder the server removed for that folder's own name
    // cannot go before the folder does: the folder waits aside for its
    // removal, at its turn, and the moves out of it find it there.
    if (mover && mover->isDescendantOf(occupant)) {
        if (const QueueItem *deletion = queue_.queuedFolderDeletion(occupant))
            return moveAside(occupant, *deletion, QStringLiteral("its removal"));
    }
    switch (queue_.runQueuedFolderDeletion(occupant)) {
    case SyncQueue::EarlyDeletion::Done:
        // Counts as freed only when the local tree no longer has an item at that path.
        return !engine().findLocalFile(place);
    case SyncQueue::EarlyDeletion::Waits:
        // Its deletion comes at its turn, after the moves out: the next pass
        // finds the place free.
        log(QStringLiteral("%1 info: %2 leaves only after what is moved out of it")
                .arg(name(), place));
        waitForRetry();
        return false;
    case SyncQueue::EarlyDeletion::NoneQueued:
        break;
    }
    // With no queued deletion, the occupant can only wait aside if its own rename is queued.
    return moveAsideForItsTurn(occupant);
}

bool QueueOperation::nameTakenBeside(const LocalFilePtr &local, const QString &newName) const
{
    const QString place = VPath::join(local->parent()->fullPath(), newName);
    const LocalFilePtr holder = engine().findLocalFile(place);
    // Example: an untracked file on disk with the new name also counts as taken, even though the
    // local tree knows nothing there.
    return (holder && holder != local) || (!holder && PathPresence::somethingAt(place));
}

bool QueueOperation::trash(const QString &path) const
{
    return engine().moveFileToRecycleBin(path);
}
