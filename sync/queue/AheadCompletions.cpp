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
#include "sync/queue/EngineLink.h"
#include "sync/queue/SyncQueue.h"

#include <QFile>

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

void AheadCompletions::completed(CreatedAheadEntry entry, const FilePtr &document)
{
    entry.documentId = document->documentId();
    entry.id = document->id();
    entry.revision = document->revision();
    entry.size = document->size();
    entry.checksum = document->checksum();
    const std::lock_guard lock(mutex_);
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
    const QList<CreatedAheadEntry> entries = CreatedAheadRecord::read(recordPath_);
    for (const CreatedAheadEntry &entry : entries)
        pending_.append({entry, FilePtr()});
}

void AheadCompletions::settle()
{
    const std::lock_guard lock(mutex_);
    if (pending_.isEmpty() && !QFile::exists(recordPath_))
        return;
    for (const Pending &pending : std::as_const(pending_))
        settleOne(pending);
    pending_.clear();
    // The turns' own records may still wait for the save interval.
    queue_.engine().saveContent();
    if (!CreatedAheadRecord::remove(recordPath_))
        log(QStringLiteral("%1 error: could not remove %2").arg(Tag, recordPath_));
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
