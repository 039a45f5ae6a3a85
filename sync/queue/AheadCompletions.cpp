/*
 * Keeps an append-only record on disk of requests sent to the service ahead of their queue turn,
 * so that their outcomes survive a restart. Each intend method builds an entry with a path
 * relative to the root and the parent's id and type, tags it with a fresh token and records it. It
 * returns the token, or nothing when the record write failed. answered, failed and completed close
 * an intent by its token, and completed also keeps the made document as pending. takeRecorded
 * rebuilds the open and pending lists from the record. settle writes pending documents into the
 * known content, and settleIntents hands open intents to OpenIntents once a listing exists. Both
 * then rewrite the record down to the intents still open, with mutex_ guarding the lists.
 */
#include "sync/queue/AheadCompletions.h"

#include "core/base/Logger.h"
#include "core/base/VPath.h"
#include "core/fs/AlternateStream.h"
#include "core/fs/PathPresence.h"
#include "core/model/AccountContent.h"
#include "core/model/File.h"
#include "core/model/Folder.h"
#include "core/model/LocalFile.h"
#include "core/model/Room.h"
#include "sync/queue/EngineLink.h"
#include "sync/queue/OpenIntents.h"
#include "sync/queue/SyncQueue.h"

#include <QFile>
#include <QSet>
#include <QUuid>

#include <algorithm>
#include <utility>

namespace {
const QString Tag = QStringLiteral("SyncQueue::settleCreatedAhead");

// Statuses that only an answer of the service refusing the request gives:
// the request was not carried out. A cut connection, a server error or an
// answer that could not be read leave that unknown.
bool isRefusal(const VStatus &status)
{
    // failed closes an intent only on these codes; on any other failure the intent stays open,
    // because the request may have been carried out.
    switch (status.code()) {
    case VStatus::ServerOverload:
    case VStatus::NotEnoughSpace:
    case VStatus::InvalidName:
    case VStatus::NotFound:
    case VStatus::ConflictingRevision:
    case VStatus::QuotaExceeded:
    case VStatus::RemoteQuotaExceeded:
    case VStatus::NotSupported:
        return true;
    default:
        return false;
    }
}

} // namespace

void AheadCompletions::setRecordPath(const QString &path)
{
    const std::lock_guard lock(mutex_);
    recordPath_ = path;
    record_.setPath(path);
}

CreatedAheadEntry AheadCompletions::entryFor(const QString &path, const QString &parentId,
                                             int parentType) const
{
    CreatedAheadEntry entry;
    // Example: root /r/Sync and path /r/Sync/a/b.txt give a/b.txt; a path outside the root gives
    // an empty path, which settleOne skips.
    const QString prefix = queue_.engine().absoluteRootPath() + QLatin1Char('/');
    entry.path = path.startsWith(prefix) ? path.mid(prefix.size()) : QString();
    entry.parentId = parentId;
    entry.parentType = parentType;
    return entry;
}

bool AheadCompletions::intended(const CreatedAheadEntry &intent)
{
    // The intent reaches the disk before it enters open_; if the write fails, nothing is added and
    // the caller gets no token.
    if (!record_.append(CreatedAheadRecord::appended(intent))) {
        log(QStringLiteral("%1 error: could not record the upload of %2 in %3; it is not completed")
                .arg(Tag, intent.path, recordPath_));
        return false;
    }
    const std::lock_guard lock(mutex_);
    open_.append(intent);
    return true;
}

std::optional<QString> AheadCompletions::intendMove(CreatedAheadEntry::Request request, bool folder,
                                                    const QString &itemId, const QString &path,
                                                    const QString &parentId, int parentType)
{
    CreatedAheadEntry intent = entryFor(path, parentId, parentType);
    intent.request = request;
    intent.folder = folder;
    intent.itemId = itemId;
    return intendWithToken(std::move(intent));
}

std::optional<QString> AheadCompletions::intendMove(CreatedAheadEntry::Request request, bool folder,
                                                    const QString &itemId, const QString &path,
                                                    const FolderPtr &parent)
{
    // Parent mapping: a null parent gives an empty id with type 0, a root folder gives its room's
    // id with the Room type, and any other folder gives its own id with the Folder type.
    if (!parent)
        return intendMove(request, folder, itemId, path, QString(), 0);
    const RoomPtr room = parent->room();
    if (parent->isRoot())
        return intendMove(request, folder, itemId, path, room ? room->id() : QString(),
                          ParentType::Room);
    return intendMove(request, folder, itemId, path, parent->id(), ParentType::Folder);
}

std::optional<QString> AheadCompletions::intendRevision(const QString &documentId,
                                                        qint64 previousId, const QString &path,
                                                        qint64 size, const QByteArray &checksum,
                                                        const QString &parentId, int parentType)
{
    CreatedAheadEntry intent = entryFor(path, parentId, parentType);
    intent.request = CreatedAheadEntry::Request::Revise;
    intent.itemId = documentId;
    intent.id = previousId;
    intent.size = size;
    intent.checksum = checksum;
    return intendWithToken(std::move(intent));
}

std::optional<QString> AheadCompletions::intendLanding(const FilePtr &document, const QString &path,
                                                       const FolderPtr &parent)
{
    const RoomPtr room = parent->room();
    CreatedAheadEntry intent = parent->isRoot()
                                   ? entryFor(path, room ? room->id() : QString(), ParentType::Room)
                                   : entryFor(path, parent->id(), ParentType::Folder);
    intent.request = CreatedAheadEntry::Request::Land;
    intent.itemId = document->documentId();
    intent.id = document->id();
    intent.revision = document->revision();
    intent.size = document->size();
    intent.checksum = document->checksum();
    return intendWithToken(std::move(intent));
}

std::optional<QString> AheadCompletions::intendCopy(const QString &sourceId, const QString &path,
                                                    const QString &parentId, int parentType,
                                                    qint64 size, const QByteArray &checksum,
                                                    const QString &date, quint64 inode)
{
    CreatedAheadEntry intent = entryFor(path, parentId, parentType);
    intent.request = CreatedAheadEntry::Request::Copy;
    intent.itemId = sourceId;
    intent.size = size;
    intent.checksum = checksum;
    intent.date = date;
    intent.inode = inode;
    return intendWithToken(std::move(intent));
}

std::optional<QString> AheadCompletions::intendCreate(const QString &path, const QString &parentId,
                                                      int parentType, qint64 size,
                                                      const QByteArray &checksum,
                                                      const QString &date, quint64 inode)
{
    // The request kind is left at the entry's default.
    CreatedAheadEntry intent = entryFor(path, parentId, parentType);
    intent.size = size;
    intent.checksum = checksum;
    intent.date = date;
    intent.inode = inode;
    return intendWithToken(std::move(intent));
}

std::optional<QString> AheadCompletions::intendWithToken(CreatedAheadEntry intent)
{
    // A random UUID without braces; it is the only key that answered, failed and completed match
    // on.
    intent.token = QUuid::createUuid().toString(QUuid::WithoutBraces);
    if (!intended(intent))
        return std::nullopt;
    return intent.token;
}

void AheadCompletions::answered(const QString &token)
{
    const std::lock_guard lock(mutex_);
    // Only the in-memory list changes; the record on disk still shows the intent open until
    // keepOpenIntents rewrites it.
    open_.removeIf([&](const CreatedAheadEntry &intent) { return intent.token == token; });
}

void AheadCompletions::failed(const QString &token, const VStatus &status)
{
    if (!isRefusal(status))
        return;
    CreatedAheadEntry closing;
    {
        const std::lock_guard lock(mutex_);
        const auto intent = std::find_if(open_.cbegin(), open_.cend(),
                                         [&](const auto &open) { return open.token == token; });
        if (intent == open_.cend())
            return;
        // The entry is copied and erased under the lock, and the record is written after the lock
        // is released.
        closing = *intent;
        open_.erase(intent);
    }
    closing.refused = true;
    // Left open on the disk, the intent would come back after a kill.
    if (!record_.append(CreatedAheadRecord::appended(closing)))
        log(QStringLiteral("%1 error: could not record the refusal of %2 in %3")
                .arg(Tag, closing.path, recordPath_));
}

void AheadCompletions::completed(CreatedAheadEntry entry, const FilePtr &document)
{
    // The entry takes the document's fields, and the document itself is kept with it until settle.
    entry.documentId = document->documentId();
    entry.id = document->id();
    entry.revision = document->revision();
    entry.size = document->size();
    entry.checksum = document->checksum();
    {
        const std::lock_guard lock(mutex_);
        open_.removeIf(
            [&](const CreatedAheadEntry &intent) { return intent.token == entry.token; });
        pending_.append({entry, document});
    }
    // A failed write is only logged; the pending entry is still settled in this run.
    if (!record_.append(CreatedAheadRecord::appended(entry))) {
        log(QStringLiteral("%1 error: could not record document %2 of %3 in %4")
                .arg(Tag, entry.documentId, entry.path, recordPath_));
    }
}

void AheadCompletions::takeRecorded()
{
    const std::lock_guard lock(mutex_);
    // Two passes are needed because a token's closing line comes after its intent line. Example:
    // intent T1, intent T2, completion T1 leave T1 pending and T2 open. Pending entries read from
    // disk have no document, so settleOne cannot add them to the listed content.
    pending_.clear();
    open_.clear();
    const QList<CreatedAheadEntry> entries = CreatedAheadRecord::read(recordPath_);
    QSet<QString> answered;
    for (const CreatedAheadEntry &entry : entries) {
        if (entry.refused)
            answered.insert(entry.token);
        else if (!entry.isIntent()) {
            pending_.append({entry, FilePtr()});
            answered.insert(entry.token);
        }
    }
    for (const CreatedAheadEntry &entry : entries) {
        if (entry.isIntent() && !answered.contains(entry.token))
            open_.append(entry);
    }
}

void AheadCompletions::settle()
{
    const std::lock_guard lock(mutex_);
    // A leftover record file alone is enough to go on, so that it gets rewritten.
    if (pending_.isEmpty() && open_.isEmpty() && !QFile::exists(recordPath_))
        return;
    for (const Pending &pending : std::as_const(pending_))
        settleOne(pending);
    pending_.clear();
    // The turns' own records may still wait for the save interval.
    queue_.engine().saveContent();
    keepOpenIntents();
}

void AheadCompletions::keepOpenIntents()
{
    // The record is replaced or removed: the next line opens it anew.
    record_.close();
    // Only the intents still open are written back.
    if (!CreatedAheadRecord::rewrite(recordPath_, open_))
        log(QStringLiteral("%1 error: could not rewrite %2").arg(Tag, recordPath_));
}

void AheadCompletions::settleIntents()
{
    const std::lock_guard lock(mutex_);
    EngineLink &engine = queue_.engine();
    // Runs only when intents are open, no completions wait to be settled, and both a listed
    // content and a local root exist.
    if (open_.isEmpty() || !pending_.isEmpty() || !engine.listedContent() || !engine.localRoot())
        return;
    OpenIntents settler(queue_);
    // A request a stop cut off may still be at work on the service after
    // this listing: what it may yet make stays open for the next one.
    QList<CreatedAheadEntry> stillOpen;
    for (const CreatedAheadEntry &intent : std::as_const(open_)) {
        if (!settler.settle(intent))
            stillOpen.append(intent);
    }
    open_ = std::move(stillOpen);
    engine.saveContent();
    keepOpenIntents();
}

// What the item's turn records, unless the known content has it already.
void AheadCompletions::settleOne(const Pending &pending)
{
    const CreatedAheadEntry &entry = pending.entry;
    EngineLink &engine = queue_.engine();
    AccountContent &known = engine.knownContent();
    // Entries outside the root and documents the known content already has are skipped, which
    // makes settling the same entry twice harmless.
    if (entry.path.isEmpty() || known.findFile(entry.documentId))
        return;
    const FolderPtr parent = known.findParentFolder(entry.parentId, entry.parentType);
    if (!parent) {
        log(QStringLiteral("%1 error: no known folder %2 for document %3 of %4")
                .arg(Tag, entry.parentId, entry.documentId, entry.path));
        return;
    }
    // A later partial listing builds on the listed content as the turn
    // leaves it.
    AccountContent *listed = engine.listedContent();
    const FolderPtr listedParent =
        listed && pending.document ? listed->findSameFolder(parent) : FolderPtr();
    if (listedParent && !listed->findFile(entry.documentId))
        listedParent->addFile(pending.document);
    // The known content gets its own file built from the entry, separate from the pending
    // document.
    const FilePtr record = File::create();
    record->setDocumentId(entry.documentId);
    record->setId(entry.id);
    record->setSize(entry.size);
    record->setChecksum(entry.checksum);
    record->setRevision(entry.revision);
    // The name is the last component of the relative path.
    record->setFilename(VPath::fileName(entry.path));
    record->setDate(entry.date);
    parent->addFile(record);
    linkOnDisk(entry, record);
    log(QStringLiteral("%1 info: recorded document %2 created for %3 before its turn")
            .arg(Tag, entry.documentId, entry.path));
}

// The file where the document was made, unless something else took its
// place; one the user renamed since took its id attribute along. The file
// is reached below the root without following a link: a folder replaced by
// one since leads outside the root.
void AheadCompletions::linkOnDisk(const CreatedAheadEntry &entry, const FilePtr &record)
{
    EngineLink &engine = queue_.engine();
    const LocalFilePtr local = engine.findExactLocalFile(engine.absolutePath(entry.path));
    // The local file is linked only when it is a file that is not yet linked to a document.
    if (local && !local->isDir() && !local->file())
        local->setFile(record);
    const OwnedFd file = PathPresence::openFileBelow(engine.absoluteRootPath(), entry.path);
    // The id is written only when the stream is empty, so a file that already carries an id keeps
    // it.
    if (file.isValid() && readAlternateStream(file.get(), StreamName::DocumentId).isEmpty())
        writeAlternateStream(file.get(), StreamName::DocumentId, entry.documentId);
}

void AheadCompletions::log(const QString &line) const
{
    // Written at level 1; with no logger the line is dropped.
    if (Logger *logger = queue_.logger())
        logger->log(line, 1);
}
