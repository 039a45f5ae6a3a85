#include "sync/listing/PartialListing.h"

#include "core/model/AccountContent.h"
#include "core/model/File.h"
#include "core/model/Folder.h"
#include "core/model/Room.h"
#include "net/api/VNetworkConnection.h"
#include "sync/listing/AccountLister.h"
#include "sync/listing/ListingHelpers.h"

#include <QMutexLocker>
#include <QQueue>

#include <algorithm>

namespace {
const QString Tag = QStringLiteral("AccountLister::doPartialListing");

VStatus aborted()
{
    return VStatus(VStatus::Aborted, QString());
}

bool keepsModel(const VStatus &status)
{
    return status.code() == VStatus::NetworkError || status.code() == VStatus::CertificateError ||
           status.code() == VStatus::ServerOverload;
}
} // namespace

PartialListing::PartialListing(AccountLister &lister, VNetworkConnection *connection)
    : lister_(lister)
    , connection_(connection)
{}

bool PartialListing::isAborted() const
{
    return connection_->isAborted();
}

void PartialListing::log(const QString &line) const
{
    connection_->log(line);
}

VStatus PartialListing::update(std::unique_ptr<AccountContent> &content,
                               std::unique_ptr<AccountContent> roomList)
{
    ServerEventList events;
    lastRevisionRead_.clear();
    const VStatus collected = collectEvents(content, *roomList, events);
    if (!collected.isOk())
        return collected;
    std::stable_sort(events.begin(), events.end(), eventRevisionLess);
    if (events.isEmpty()) {
        log(QStringLiteral("%1 tmp: no room updates to apply, finish").arg(Tag));
        advanceToLastRead(*content);
        return VStatus();
    }
    return finish(content, std::move(roomList), events);
}

VStatus PartialListing::collectEvents(std::unique_ptr<AccountContent> &content,
                                      AccountContent &roomList, ServerEventList &events)
{
    for (const RoomPtr &server : roomList.rooms()) {
        const RoomPtr known = content->findRoom(server->id());
        const qint64 stored = known ? known->revision() : 0;
        if (server->externalServiceSynchronizing()) {
            log(QStringLiteral("%1 tmp: room is refreshing, skip %2")
                    .arg(Tag, Room::toString(server)));
            server->setRevision(stored);
            continue;
        }
        if (stored < server->revision()) {
            qint64 lastRead = 0;
            const VStatus status =
                lister_.partialGetUpdates(server->id(), stored, events, &lastRead);
            lastRevisionRead_.insert(server->id(), lastRead);
            if (!status.isOk()) {
                if (!keepsModel(status))
                    content.reset();
                return status;
            }
        }
        if (isAborted())
            return aborted();
    }
    return VStatus();
}

VStatus PartialListing::finish(std::unique_ptr<AccountContent> &content,
                               std::unique_ptr<AccountContent> roomList, ServerEventList &events)
{
    const std::unique_ptr<AccountContent> oldModel = std::move(content);
    for (const RoomPtr &room : roomList->rooms()) {
        if (const RoomPtr old = oldModel->findRoom(room->id()))
            room->swapContent(old);
    }
    roomList->rebuildIndex();
    const RoomPtr pseudo = Room::create();
    pseudo->setId(AccountLister::NoSuchRoomId);
    roomList->addRoom(pseudo);
    selectedFolders_.clear();

    const VStatus applied = applyEvents(*roomList, events);
    roomList->removeRoom(pseudo);
    if (!applied.isOk())
        return applied;
    advanceToLastRead(*roomList);
    VStatus status = fixSelection(*roomList, *oldModel);
    if (!status.isOk())
        return status;
    status = listSelection(*roomList);
    if (!status.isOk())
        return status;
    content = std::move(roomList);
    return VStatus();
}

VStatus PartialListing::applyEvents(AccountContent &model, const ServerEventList &events)
{
    for (const ServerEventPtr &event : events) {
        if (isAborted())
            return aborted();
        if (!applyUpdate(model, *event))
            return VStatus(VStatus::InternalError, QString());
        if (const RoomPtr room = model.findRoom(event->roomId))
            room->setRevision(event->revision);
    }
    return VStatus();
}

// Events the journal holds but no record carries (a deleted revision) still
// count as read: otherwise the room's revision would stay behind the
// server's and every room check would start another listing for nothing.
void PartialListing::advanceToLastRead(AccountContent &model) const
{
    for (auto it = lastRevisionRead_.cbegin(); it != lastRevisionRead_.cend(); ++it) {
        const RoomPtr room = model.findRoom(it.key());
        if (room && room->revision() < it.value())
            room->setRevision(it.value());
    }
}

namespace {
const QString ApplyTag = QStringLiteral("AccountLister::partialApplyUpdate");
const QString FixSelectionTag = QStringLiteral("AccountLister::partialFixSelection");

void takeFileFields(const FilePtr &target, const FilePtr &source)
{
    target->setChecksum(source->checksum());
    target->setDate(source->date());
    target->setId(source->id());
    target->setUrl(source->url());
    target->setSize(source->size());
    target->setRevision(source->revision());
    target->setFilename(source->filename());
}

// A folder already in the model takes the new name and place an event gives
// it; never a place inside itself, which would cut its tree off the room.
bool placeExistingFolder(const FolderPtr &existing, const FolderPtr &folder,
                         const FolderPtr &parent)
{
    if (parent == existing || parent->isDescendantOf(existing))
        return false;
    existing->setName(folder->name());
    if (const FolderPtr oldParent = existing->parentFolder())
        oldParent->removeFolder(existing);
    existing->setParentId(folder->parentId());
    existing->setParentType(folder->parentType());
    return parent->addFolder(existing);
}

// A file already in the model takes the fields and place an event gives it.
void placeExistingFile(const FilePtr &existing, const FilePtr &file, const FolderPtr &parent)
{
    takeFileFields(existing, file);
    if (const FolderPtr oldFolder = existing->folder())
        oldFolder->removeFile(existing);
    parent->addFile(existing);
}
} // namespace

bool PartialListing::applyUpdate(AccountContent &model, const ServerEvent &event)
{
    switch (event.type) {
    case ServerEventType::NewFolder:
        return addNewFolder(model, static_cast<const ServerNewContent &>(event).folder);
    case ServerEventType::NewDocument:
        return addNewDocument(model, static_cast<const ServerNewContent &>(event).file);
    case ServerEventType::ModifiedDocument:
        return modifyDocument(model, static_cast<const ServerModifiedDocument &>(event).file);
    case ServerEventType::DeletedFolder:
        return deleteFolder(model, static_cast<const ServerDeletedContent &>(event).id);
    case ServerEventType::DeletedDocument:
        return deleteDocument(model, static_cast<const ServerDeletedContent &>(event).id);
    case ServerEventType::RenamedFolder:
        return renameFolder(model, static_cast<const ServerRenamedContent &>(event));
    case ServerEventType::RenamedDocument:
        return renameDocument(model, static_cast<const ServerRenamedContent &>(event));
    case ServerEventType::MovedFolder:
        return moveFolder(model, static_cast<const ServerMovedContent &>(event));
    case ServerEventType::MovedDocument:
        return moveDocument(model, static_cast<const ServerMovedContent &>(event));
    case ServerEventType::SelectionChange:
        return changeSelection(model, static_cast<const ServerSelectionChange &>(event));
    default:
        log(QStringLiteral("%1 error: unrecognized event").arg(ApplyTag));
        return false;
    }
}

bool PartialListing::addNewFolder(AccountContent &model, const FolderPtr &folder)
{
    const FolderPtr parent = model.findParentFolder(folder->parentId(), folder->parentType());
    if (!parent) {
        log(QStringLiteral("%1 warning: can't find folder to put new folder destid=%2,desttype=%3")
                .arg(ApplyTag, folder->parentId(), QString::number(folder->parentType())));
        return true;
    }
    const FolderPtr existing = model.findFolder(folder->id());
    if (!existing) {
        parent->addFolder(folder);
        return true;
    }
    if (!placeExistingFolder(existing, folder, parent)) {
        log(QStringLiteral("%1 error: can't put folder id=%2 inside itself destid=%3,desttype=%4")
                .arg(ApplyTag, folder->id(), folder->parentId(),
                     QString::number(folder->parentType())));
        return false;
    }
    return true;
}

bool PartialListing::addNewDocument(AccountContent &model, const FilePtr &file)
{
    const FolderPtr parent = model.findParentFolder(file->parentId(), file->parentType());
    if (!parent) {
        log(QStringLiteral("%1 warning: can't find folder to put new file destid=%2,desttype=%3")
                .arg(ApplyTag, file->parentId(), QString::number(file->parentType())));
        return true;
    }
    if (const FilePtr existing = model.findFile(file->documentId()))
        placeExistingFile(existing, file, parent);
    else
        parent->addFile(file);
    return true;
}

bool PartialListing::modifyDocument(AccountContent &model, const FilePtr &file)
{
    const FilePtr old = model.findFile(file->documentId());
    if (!old) {
        log(QStringLiteral("%1 warning: can't find old file for modifiedfile documentid=%2")
                .arg(ApplyTag, file->documentId()));
        return true;
    }
    takeFileFields(old, file);
    const FolderPtr parent = model.findParentFolder(file->parentId(), file->parentType());
    if (!parent) {
        log(QStringLiteral("%1 warning: can't find the new parent for file %2")
                .arg(ApplyTag, File::toString(old)));
        return true;
    }
    if (const FolderPtr oldFolder = old->folder())
        oldFolder->removeFile(old);
    parent->addFile(old);
    return true;
}

bool PartialListing::deleteFolder(AccountContent &model, const QString &id)
{
    const FolderPtr folder = model.findFolder(id);
    const FolderPtr parent = folder ? folder->parentFolder() : FolderPtr();
    if (!parent) {
        log(QStringLiteral("%1 warning: Can't delete not found folderid=%2").arg(ApplyTag, id));
        return true;
    }
    parent->removeFolder(folder);
    return true;
}

bool PartialListing::deleteDocument(AccountContent &model, const QString &id)
{
    const FilePtr file = model.findFile(id);
    const FolderPtr folder = file ? file->folder() : FolderPtr();
    if (!folder) {
        log(QStringLiteral("%1 warning: Can't delete not found documentid=%2").arg(ApplyTag, id));
        return true;
    }
    folder->removeFile(file);
    return true;
}

bool PartialListing::renameFolder(AccountContent &model, const ServerRenamedContent &rename)
{
    const FolderPtr folder = model.findFolder(rename.id);
    if (!folder) {
        log(QStringLiteral("%1 warning: Can't rename not found folderid=%2")
                .arg(ApplyTag, rename.id));
        return true;
    }
    folder->setName(rename.name);
    return true;
}

bool PartialListing::renameDocument(AccountContent &model, const ServerRenamedContent &rename)
{
    const FilePtr file = model.findFile(rename.id);
    if (!file) {
        log(QStringLiteral("%1 warning: Can't rename not found documentid=%2")
                .arg(ApplyTag, rename.id));
        return true;
    }
    file->setFilename(rename.name);
    return true;
}

bool PartialListing::moveFolder(AccountContent &model, const ServerMovedContent &move)
{
    const FolderPtr folder = model.findFolder(move.sourceId);
    if (!folder) {
        log(QStringLiteral("%1 error: Can't move source folder not found folderid=%2")
                .arg(ApplyTag, move.sourceId));
        return false;
    }
    if (const FolderPtr parent = folder->parentFolder())
        parent->removeFolder(folder);
    folder->setParentId(move.destinationId);
    folder->setParentType(move.destinationType);
    const FolderPtr destination = model.findParentFolder(move.destinationId, move.destinationType);
    if (!destination || !destination->addFolder(folder)) {
        logMissingDestination(move);
        return false;
    }
    return true;
}

bool PartialListing::moveDocument(AccountContent &model, const ServerMovedContent &move)
{
    const FilePtr file = model.findFile(move.sourceId);
    if (!file) {
        log(QStringLiteral("%1 error: Can't move source file not found documentid=%2")
                .arg(ApplyTag, move.sourceId));
        return false;
    }
    if (const FolderPtr folder = file->folder())
        folder->removeFile(file);
    file->setParentId(move.destinationId);
    file->setParentType(move.destinationType);
    const FolderPtr destination = model.findParentFolder(move.destinationId, move.destinationType);
    if (!destination) {
        logMissingDestination(move);
        return false;
    }
    destination->addFile(file);
    return true;
}

void PartialListing::logMissingDestination(const ServerMovedContent &move) const
{
    log(QStringLiteral("%1 error: Can't move to dest folder not found destid=%2, desttype=%3")
            .arg(ApplyTag, move.destinationId, QString::number(move.destinationType)));
}

bool PartialListing::changeSelection(AccountContent &model, const ServerSelectionChange &selection)
{
    if (selection.selected) {
        selectedFolders_.insert(selection.folderId);
        return true;
    }
    if (const FolderPtr folder = model.findFolder(selection.folderId)) {
        if (const FolderPtr parent = folder->parentFolder())
            parent->removeFolder(folder);
    }
    selectedFolders_.remove(selection.folderId);
    return true;
}

VStatus PartialListing::fixSelection(AccountContent &newModel, AccountContent &oldModel)
{
    QMutexLocker locker(&connection_->sessionMutex());
    std::unique_ptr<AccountContent> corrector;
    const VStatus status = fetchRoomList(*connection_, corrector);
    if (!status.isOk() || !corrector)
        return status;
    for (const RoomPtr &reference : corrector->rooms()) {
        const RoomPtr room = roomToCorrect(reference, newModel, oldModel);
        if (!room)
            continue;
        const VStatus corrected = correctRoom(newModel, room, reference, *corrector);
        if (!corrected.isOk())
            return corrected;
    }
    return VStatus();
}

RoomPtr PartialListing::roomToCorrect(const RoomPtr &reference, AccountContent &newModel,
                                      AccountContent &oldModel) const
{
    if (reference->externalServiceSynchronizing()) {
        log(QStringLiteral("%1 tmp: corrector is refreshing %2")
                .arg(FixSelectionTag, Room::toString(reference)));
        return RoomPtr();
    }
    const RoomPtr room = newModel.findRoom(reference->id());
    if (!room) {
        log(QStringLiteral("%1 tmp: new room appeared: %2")
                .arg(FixSelectionTag, Room::toString(reference)));
        return RoomPtr();
    }
    if (room->externalServiceSynchronizing()) {
        log(QStringLiteral("%1 tmp: room refreshing").arg(FixSelectionTag));
        return RoomPtr();
    }
    const RoomPtr old = oldModel.findRoom(reference->id());
    if (old && old->revision() >= reference->revision())
        return RoomPtr();
    return room;
}

VStatus PartialListing::correctRoom(AccountContent &newModel, const RoomPtr &room,
                                    const RoomPtr &reference, AccountContent &corrector)
{
    VStatus step = connection_->getFolders(reference);
    if (!step.isOk())
        return step;
    corrector.indexFolderTree(reference->rootFolder());
    step = createNewFolders(newModel, reference);
    if (!step.isOk())
        return step;
    return deleteSpuriousFolders(room, corrector);
}

VStatus PartialListing::createNewFolders(AccountContent &newModel, const RoomPtr &corrector)
{
    const QString tag = QStringLiteral("AccountLister::partialCreateNewFolders");
    QQueue<FolderPtr> queue;
    queue.enqueue(corrector->rootFolder());
    while (!queue.isEmpty()) {
        const FolderPtr reference = queue.dequeue();
        for (const FolderPtr &sub : reference->subFolders())
            queue.enqueue(sub);
        if (newModel.findSameFolder(reference))
            continue;
        const FolderPtr referenceParent = reference->parentFolder();
        const FolderPtr parent =
            referenceParent ? newModel.findSameFolder(referenceParent) : FolderPtr();
        if (!parent) {
            log(QStringLiteral("%1 error: not found parent: %2")
                    .arg(tag, Folder::toString(referenceParent)));
            continue;
        }
        const FolderPtr created = Folder::create();
        created->setId(reference->id());
        created->setName(reference->name());
        parent->addFolder(created);
        selectedFolders_.insert(created->id());
        log(QStringLiteral("%1 tmp: adding %2").arg(tag, Folder::toString(created)));
        if (isAborted())
            return aborted();
    }
    return VStatus();
}

VStatus PartialListing::deleteSpuriousFolders(const RoomPtr &room, AccountContent &corrector)
{
    const QString tag = QStringLiteral("AccountLister::partialDeleteSpuriousFolders");
    QQueue<FolderPtr> queue;
    queue.enqueue(room->rootFolder());
    while (!queue.isEmpty()) {
        const FolderPtr folder = queue.dequeue();
        if (!corrector.findSameFolder(folder)) {
            log(QStringLiteral("%1 tmp: removing %2").arg(tag, Folder::toString(folder)));
            if (const FolderPtr parent = folder->parentFolder())
                parent->removeFolder(folder);
        } else {
            for (const FolderPtr &sub : folder->subFolders())
                queue.enqueue(sub);
        }
        if (isAborted())
            return aborted();
    }
    return VStatus();
}

VStatus PartialListing::listSelection(AccountContent &newModel)
{
    QMutexLocker locker(&connection_->sessionMutex());
    const QString tag = QStringLiteral("AccountLister::partialListSelection");
    const QList<QString> ids(selectedFolders_.begin(), selectedFolders_.end());
    for (const QString &id : ids) {
        const FolderPtr folder = newModel.findFolder(id);
        if (!folder) {
            log(QStringLiteral("%1 error: not found folder id=%2").arg(tag, id));
            return VStatus(VStatus::InternalError, QString());
        }
        clearFiles(folder);
        const VStatus status = lister_.getFolderDocuments(folder);
        if (!status.isOk())
            return status;
        selectedFolders_.remove(id);
    }
    return VStatus();
}
