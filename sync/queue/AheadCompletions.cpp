#include "sync/queue/AheadCompletions.h"

#include "core/base/Logger.h"
#include "core/base/VPath.h"
#include "core/fs/AlternateStream.h"
#include "core/fs/FileStat.h"
#include "core/fs/FileUtils.h"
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

#include <utility>

namespace {
const QString Tag = QStringLiteral("SyncQueue::settleCreatedAhead");

} // namespace

void AheadCompletions::setRecordPath(const QString &path)
{
    const std::lock_guard lock(mutex_);
    recordPath_ = path;
}

CreatedAheadEntry AheadCompletions::entryFor(const QString &path, const QString &parentId,
                                             int parentType) const
{
    CreatedAheadEntry entry;
    const QString prefix = queue_.engine().absoluteRootPath() + QLatin1Char('/');
    entry.path = path.startsWith(prefix) ? path.mid(prefix.size()) : QString();
    entry.parentId = parentId;
    entry.parentType = parentType;
    return entry;
}

bool AheadCompletions::intended(const CreatedAheadEntry &intent)
{
    const std::lock_guard lock(mutex_);
    if (!CreatedAheadRecord::append(recordPath_, intent)) {
        log(QStringLiteral("%1 error: could not record the upload of %2 in %3; it is not completed")
                .arg(Tag, intent.path, recordPath_));
        return false;
    }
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
    if (!parent)
        return intendMove(request, folder, itemId, path, QString(), 0);
    const RoomPtr room = parent->room();
    if (parent->isRoot())
        return intendMove(request, folder, itemId, path, room ? room->id() : QString(),
                          ParentType::Room);
    return intendMove(request, folder, itemId, path, parent->id(), ParentType::Folder);
}

std::optional<QString> AheadCompletions::intendRevision(const QString &documentId,
                                                        const QString &path, qint64 size,
                                                        const QByteArray &checksum,
                                                        const QString &parentId, int parentType)
{
    CreatedAheadEntry intent = entryFor(path, parentId, parentType);
    intent.request = CreatedAheadEntry::Request::Revise;
    intent.itemId = documentId;
    intent.size = size;
    intent.checksum = checksum;
    return intendWithToken(std::move(intent));
}

std::optional<QString> AheadCompletions::intendWithToken(CreatedAheadEntry intent)
{
    intent.token = QUuid::createUuid().toString(QUuid::WithoutBraces);
    if (!intended(intent))
        return std::nullopt;
    return intent.token;
}

void AheadCompletions::answered(const QString &token)
{
    const std::lock_guard lock(mutex_);
    open_.removeIf([&](const CreatedAheadEntry &intent) { return intent.token == token; });
}

void AheadCompletions::completed(CreatedAheadEntry entry, const FilePtr &document)
{
    entry.documentId = document->documentId();
    entry.id = document->id();
    entry.revision = document->revision();
    entry.size = document->size();
    entry.checksum = document->checksum();
    const std::lock_guard lock(mutex_);
    open_.removeIf([&](const CreatedAheadEntry &intent) { return intent.token == entry.token; });
    pending_.append({entry, document});
    if (!CreatedAheadRecord::append(recordPath_, entry)) {
        log(QStringLiteral("%1 error: could not record document %2 of %3 in %4")
                .arg(Tag, entry.documentId, entry.path, recordPath_));
    }
}

void AheadCompletions::takeRecorded()
{
    const std::lock_guard lock(mutex_);
    pending_.clear();
    open_.clear();
    const QList<CreatedAheadEntry> entries = CreatedAheadRecord::read(recordPath_);
    QSet<QString> answered;
    for (const CreatedAheadEntry &entry : entries) {
        if (!entry.isIntent()) {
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
    if (!CreatedAheadRecord::rewrite(recordPath_, open_))
        log(QStringLiteral("%1 error: could not rewrite %2").arg(Tag, recordPath_));
}

void AheadCompletions::settleIntents()
{
    const std::lock_guard lock(mutex_);
    EngineLink &engine = queue_.engine();
    if (open_.isEmpty() || !pending_.isEmpty() || !engine.listedContent() || !engine.localRoot())
        return;
    OpenIntents settler(engine);
    for (const CreatedAheadEntry &intent : std::as_const(open_))
        settler.settle(intent);
    open_.clear();
    engine.saveContent();
    keepOpenIntents();
}

// What the item's turn records, unless the known content has it already.
void AheadCompletions::settleOne(const Pending &pending)
{
    const CreatedAheadEntry &entry = pending.entry;
    EngineLink &engine = queue_.engine();
    AccountContent &known = engine.knownContent();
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
    const FilePtr record = File::create();
    record->setDocumentId(entry.documentId);
    record->setId(entry.id);
    record->setSize(entry.size);
    record->setChecksum(entry.checksum);
    record->setRevision(entry.revision);
    record->setFilename(VPath::fileName(entry.path));
    record->setDate(entry.date);
    parent->addFile(record);
    linkOnDisk(entry, record);
    log(QStringLiteral("%1 info: recorded document %2 created for %3 before its turn")
            .arg(Tag, entry.documentId, entry.path));
}

// The file where the document was made, unless something else took its
// place; one the user renamed since took its id attribute along.
void AheadCompletions::linkOnDisk(const CreatedAheadEntry &entry, const FilePtr &record)
{
    EngineLink &engine = queue_.engine();
    const QString path = engine.absolutePath(entry.path);
    const LocalFilePtr local = engine.findExactLocalFile(path);
    if (local && !local->isDir() && !local->file())
        local->setFile(record);
    const FileStat disk = queue_.fileUtils().stat(path);
    if (disk.isFile && !disk.isLink && readAlternateStream(path, StreamName::DocumentId).isEmpty())
        writeAlternateStream(path, StreamName::DocumentId, entry.documentId);
}

void AheadCompletions::log(const QString &line) const
{
    if (Logger *logger = queue_.logger())
        logger->log(line, 1);
}
