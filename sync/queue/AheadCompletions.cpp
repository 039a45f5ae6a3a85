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
#include "sync/queue/SyncQueue.h"

#include <QFile>
#include <QSet>
#include <QUuid>

#include <sys/stat.h>

namespace {
const QString Tag = QStringLiteral("SyncQueue::settleCreatedAhead");

// A plain file's or a folder's inode, no link followed; 0 for anything
// else.
quint64 inodeOf(const QString &path, bool folder)
{
    struct stat info
    {};
    if (::lstat(QFile::encodeName(path).constData(), &info) != 0 ||
        (folder ? !S_ISDIR(info.st_mode) : !S_ISREG(info.st_mode)))
        return 0;
    return info.st_ino;
}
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
    intent.token = QUuid::createUuid().toString(QUuid::WithoutBraces);
    if (!intended(intent))
        return std::nullopt;
    return intent.token;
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
    for (const CreatedAheadEntry &intent : std::as_const(open_)) {
        if (intent.request != CreatedAheadEntry::Request::Create)
            settleMoveIntent(intent);
        else if (intent.folder)
            settleFolderIntent(intent);
        else
            settleIntent(intent);
    }
    open_.clear();
    engine.saveContent();
    keepOpenIntents();
}

// The document the service made for the intent, when the listing has one at
// its place with its bytes that the known content lacks.
FilePtr AheadCompletions::madeFor(const CreatedAheadEntry &intent) const
{
    EngineLink &engine = queue_.engine();
    AccountContent *listed = engine.listedContent();
    const FolderPtr parent = listed->findParentFolder(intent.parentId, intent.parentType);
    const FilePtr made = parent ? parent->findFile(VPath::fileName(intent.path)) : FilePtr();
    if (!made || made->size() != intent.size || made->checksum() != intent.checksum ||
        engine.knownContent().findFile(made->documentId()))
        return {};
    return made;
}

// The folder the service made for the intent, when the listing has one at
// its place that the known content lacks.
FolderPtr AheadCompletions::folderMadeFor(const CreatedAheadEntry &intent) const
{
    EngineLink &engine = queue_.engine();
    AccountContent *listed = engine.listedContent();
    const FolderPtr parent = listed->findParentFolder(intent.parentId, intent.parentType);
    const FolderPtr made =
        parent ? parent->findSubFolder(VPath::fileName(intent.path)) : FolderPtr();
    if (!made || engine.knownContent().findFolder(made->id()))
        return {};
    return made;
}

// The file or folder the intent was for: the one with its inode that no
// record holds, wherever the user moved it, or else whatever new item of
// its kind stands at its place.
LocalFilePtr AheadCompletions::itemOf(const CreatedAheadEntry &intent) const
{
    EngineLink &engine = queue_.engine();
    const auto unlinked = [&](const LocalFilePtr &item) {
        return item->isDir() == intent.folder && !item->file() && !item->folder() && !item->room();
    };
    QList<LocalFilePtr> folders{engine.localRoot()};
    while (intent.inode != 0 && !folders.isEmpty()) {
        const LocalFilePtr folder = folders.takeLast();
        for (const LocalFilePtr &child : folder->children()) {
            if (unlinked(child) && inodeOf(child->fullPath(), intent.folder) == intent.inode)
                return child;
            if (child->isDir())
                folders.append(child);
        }
    }
    const LocalFilePtr atPlace = engine.findExactLocalFile(engine.absolutePath(intent.path));
    return atPlace && unlinked(atPlace) ? atPlace : LocalFilePtr();
}

void AheadCompletions::settleFolderIntent(const CreatedAheadEntry &intent)
{
    EngineLink &engine = queue_.engine();
    const FolderPtr made = folderMadeFor(intent);
    const FolderPtr parent =
        made ? engine.knownContent().findParentFolder(intent.parentId, intent.parentType)
             : FolderPtr();
    if (!parent) {
        log(QStringLiteral("%1 info: the service made no folder for %2").arg(Tag, intent.path));
        return;
    }
    const FolderPtr record = Folder::create();
    record->setId(made->id());
    record->setName(made->name());
    parent->addFolder(record);
    const LocalFilePtr local = itemOf(intent);
    if (local) {
        local->setFolder(record);
        writeAlternateStream(local->fullPath(), StreamName::FolderId, made->id());
    }
    log(QStringLiteral("%1 info: recorded folder %2 made for %3 whose answer never came; "
                       "its folder is %4")
            .arg(Tag, made->id(), intent.path, local ? local->fullPath() : QStringLiteral("gone")));
}

void AheadCompletions::settleIntent(const CreatedAheadEntry &intent)
{
    EngineLink &engine = queue_.engine();
    const FilePtr made = madeFor(intent);
    const FolderPtr parent =
        made ? engine.knownContent().findParentFolder(intent.parentId, intent.parentType)
             : FolderPtr();
    if (!parent) {
        log(QStringLiteral("%1 info: the service made no document for %2").arg(Tag, intent.path));
        return;
    }
    const FilePtr record = File::recordOf(*made);
    record->setDate(intent.date);
    parent->addFile(record);
    const LocalFilePtr local = itemOf(intent);
    if (local) {
        local->setFile(record);
        writeAlternateStream(local->fullPath(), StreamName::DocumentId, made->documentId());
    }
    log(QStringLiteral("%1 info: recorded document %2 made for %3 whose answer never came; "
                       "its file is %4")
            .arg(Tag, made->documentId(), intent.path,
                 local ? local->fullPath() : QStringLiteral("gone")));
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

// What the answer would have recorded, when the listing shows the service
// did what was asked and the known content does not have it yet.
void AheadCompletions::settleMoveIntent(const CreatedAheadEntry &intent)
{
    if (intent.request == CreatedAheadEntry::Request::Revise)
        settleRevision(intent);
    else if (intent.folder)
        settleFolderMove(intent);
    else
        settleFileMove(intent);
}

void AheadCompletions::settleFileMove(const CreatedAheadEntry &intent)
{
    EngineLink &engine = queue_.engine();
    AccountContent &known = engine.knownContent();
    const FilePtr listedFile = engine.listedContent()->findFile(intent.itemId);
    const FilePtr knownFile = known.findFile(intent.itemId);
    if (!listedFile || !knownFile)
        return;
    const QString name = VPath::fileName(intent.path);
    if (intent.request == CreatedAheadEntry::Request::Rename) {
        if (listedFile->filename() != name || knownFile->filename() == name)
            return;
        knownFile->setFilename(name);
    } else {
        const FolderPtr listedParent =
            engine.listedContent()->findParentFolder(intent.parentId, intent.parentType);
        const FolderPtr knownParent = known.findParentFolder(intent.parentId, intent.parentType);
        if (!listedParent || !knownParent || !listedParent->isSameFolder(listedFile->folder()) ||
            knownParent->isSameFolder(knownFile->folder()))
            return;
        knownParent->takeFile(knownFile);
    }
    log(QStringLiteral("%1 info: recorded the move of document %2 to %3 whose answer never came")
            .arg(Tag, intent.itemId, intent.path));
}

void AheadCompletions::settleFolderMove(const CreatedAheadEntry &intent)
{
    EngineLink &engine = queue_.engine();
    AccountContent &known = engine.knownContent();
    const FolderPtr listedFolder = engine.listedContent()->findFolder(intent.itemId);
    const FolderPtr knownFolder = known.findFolder(intent.itemId);
    if (!listedFolder || !knownFolder)
        return;
    const QString name = VPath::fileName(intent.path);
    if (intent.request == CreatedAheadEntry::Request::Rename) {
        if (listedFolder->name() != name || knownFolder->name() == name)
            return;
        knownFolder->setName(name);
    } else {
        const FolderPtr listedParent =
            engine.listedContent()->findParentFolder(intent.parentId, intent.parentType);
        const FolderPtr knownParent = known.findParentFolder(intent.parentId, intent.parentType);
        if (!listedParent || !knownParent ||
            !listedParent->isSameFolder(listedFolder->parentFolder()) ||
            knownParent->isSameFolder(knownFolder->parentFolder()))
            return;
        knownParent->takeFolder(knownFolder);
    }
    log(QStringLiteral("%1 info: recorded the move of folder %2 to %3 whose answer never came")
            .arg(Tag, intent.itemId, intent.path));
}

// The revision the service made from the bytes sent, when it is still the
// document's current one and the known record is older.
void AheadCompletions::settleRevision(const CreatedAheadEntry &intent)
{
    EngineLink &engine = queue_.engine();
    const FilePtr listedFile = engine.listedContent()->findFile(intent.itemId);
    const FilePtr knownFile = engine.knownContent().findFile(intent.itemId);
    if (!listedFile || !knownFile || listedFile->checksum() != intent.checksum ||
        listedFile->size() != intent.size || knownFile->id() == listedFile->id())
        return;
    knownFile->setId(listedFile->id());
    knownFile->setRevision(listedFile->revision());
    knownFile->setChecksum(listedFile->checksum());
    knownFile->setSize(listedFile->size());
    log(QStringLiteral("%1 info: recorded revision %2 of document %3 whose answer never came")
            .arg(Tag, QString::number(listedFile->revision()), intent.itemId));
}

void AheadCompletions::log(const QString &line) const
{
    if (Logger *logger = queue_.logger())
        logger->log(line, 1);
}
