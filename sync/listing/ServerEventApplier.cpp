/*
 * Applies a single journal event to a content model. apply dispatches on the event's type code,
 * casts the event to its record struct and hands it to one handler per kind. Each handler looks
 * items up by id and changes names, file fields or parent links in place. A missing item or parent
 * mostly logs a warning and still returns true, so the caller can go on. False comes only from an
 * unknown kind, a folder placed inside itself, a move whose source is missing, or a move whose
 * destination is missing or refuses the folder. Selection changes add ids to, or remove them from,
 * the set shared with the rest of the listing.
 */
#include "sync/listing/ServerEventApplier.h"

#include "core/model/AccountContent.h"
#include "core/model/File.h"
#include "core/model/Folder.h"
#include "net/api/VNetworkConnection.h"

namespace {
const QString ApplyTag = QStringLiteral("AccountLister::partialApplyUpdate");

// Copies identity and content fields, including id and revision. Placement fields and documentId
// are left to the caller.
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
    // The check runs before anything changes, so a refused placement leaves the folder where it
    // was. Example: A contains B, and an event puts A under B; B is a descendant of A, so the
    // result is false.
    if (parent == existing || parent->isDescendantOf(existing))
        return false;
    existing->setName(folder->name());
    if (const FolderPtr oldParent = existing->parentFolder())
        oldParent->removeFolder(existing);
    existing->setParentId(folder->parentId());
    existing->setParentType(folder->parentType());
    // Whether the folder is back in a tree depends on what addFolder reports.
    return parent->addFolder(existing);
}

// A file already in the model takes the fields and place an event gives it.
void placeExistingFile(const FilePtr &existing, const FilePtr &file, const FolderPtr &parent)
{
    // Fields are taken first, then the file moves from its old folder to the new parent.
    takeFileFields(existing, file);
    if (const FolderPtr oldFolder = existing->folder())
        oldFolder->removeFile(existing);
    parent->addFile(existing);
}
} // namespace

ServerEventApplier::ServerEventApplier(VNetworkConnection *connection,
                                       QSet<QString> &selectedFolders)
    : connection_(connection)
    , selected_(selectedFolders)
{}

void ServerEventApplier::log(const QString &line) const
{
    connection_->log(line);
}

bool ServerEventApplier::apply(AccountContent &model, const ServerEvent &event)
{
    switch (event.type) {
    case ServerEventType::NewFolder:
        // Each static_cast relies on the type code matching the struct the event was built as.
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
        // Covers RenamedRoom and any code outside the enumeration.
        log(QStringLiteral("%1 error: unrecognized event").arg(ApplyTag));
        return false;
    }
}

bool ServerEventApplier::addNewFolder(AccountContent &model, const FolderPtr &folder)
{
    // A missing parent means the event is skipped without failing the run.
    const FolderPtr parent = model.findParentFolder(folder->parentId(), folder->parentType());
    if (!parent) {
        log(QStringLiteral("%1 warning: can't find folder to put new folder destid=%2,desttype=%3")
                .arg(ApplyTag, folder->parentId(), QString::number(folder->parentType())));
        return true;
    }
    const FolderPtr existing = model.findFolder(folder->id());
    // The event's own folder object goes into the tree.
    if (!existing) {
        parent->addFolder(folder);
        return true;
    }
    // An id already in the model counts as a move and rename of that folder, rather than a
    // duplicate.
    if (!placeExistingFolder(existing, folder, parent)) {
        log(QStringLiteral("%1 error: can't put folder id=%2 inside itself destid=%3,desttype=%4")
                .arg(ApplyTag, folder->id(), folder->parentId(),
                     QString::number(folder->parentType())));
        return false;
    }
    return true;
}

bool ServerEventApplier::addNewDocument(AccountContent &model, const FilePtr &file)
{
    const FolderPtr parent = model.findParentFolder(file->parentId(), file->parentType());
    if (!parent) {
        log(QStringLiteral("%1 warning: can't find folder to put new file destid=%2,desttype=%3")
                .arg(ApplyTag, file->parentId(), QString::number(file->parentType())));
        return true;
    }
    // Lookup is by documentId: a known document is updated and moved, and otherwise the event's
    // file is inserted.
    if (const FilePtr existing = model.findFile(file->documentId()))
        placeExistingFile(existing, file, parent);
    else
        parent->addFile(file);
    return true;
}

bool ServerEventApplier::modifyDocument(AccountContent &model, const FilePtr &file)
{
    const FilePtr old = model.findFile(file->documentId());
    if (!old) {
        log(QStringLiteral("%1 warning: can't find old file for modifiedfile documentid=%2")
                .arg(ApplyTag, file->documentId()));
        return true;
    }
    // Fields are updated even when the new parent is not found, so in that case the file keeps its
    // new fields in its old folder.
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

bool ServerEventApplier::deleteFolder(AccountContent &model, const QString &id)
{
    const FolderPtr folder = model.findFolder(id);
    // A folder without a parent, such as a root, is treated like a missing one: it is logged and
    // left in place.
    const FolderPtr parent = folder ? folder->parentFolder() : FolderPtr();
    if (!parent) {
        log(QStringLiteral("%1 warning: Can't delete not found folderid=%2").arg(ApplyTag, id));
        return true;
    }
    parent->removeFolder(folder);
    return true;
}

bool ServerEventApplier::deleteDocument(AccountContent &model, const QString &id)
{
    const FilePtr file = model.findFile(id);
    // A file that is found but has no folder is likewise logged and left.
    const FolderPtr folder = file ? file->folder() : FolderPtr();
    if (!folder) {
        log(QStringLiteral("%1 warning: Can't delete not found documentid=%2").arg(ApplyTag, id));
        return true;
    }
    folder->removeFile(file);
    return true;
}

bool ServerEventApplier::renameFolder(AccountContent &model, const ServerRenamedContent &rename)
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

bool ServerEventApplier::renameDocument(AccountContent &model, const ServerRenamedContent &rename)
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

bool ServerEventApplier::moveFolder(AccountContent &model, const ServerMovedContent &move)
{
    // The folder is detached and given its new parent fields before the destination is looked up.
    // A refusal from addFolder fails the same way a missing destination does.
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

bool ServerEventApplier::moveDocument(AccountContent &model, const ServerMovedContent &move)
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
    // Unlike moveFolder, the result of addFile is not checked.
    const FolderPtr destination = model.findParentFolder(move.destinationId, move.destinationType);
    if (!destination) {
        logMissingDestination(move);
        return false;
    }
    destination->addFile(file);
    return true;
}

void ServerEventApplier::logMissingDestination(const ServerMovedContent &move) const
{
    log(QStringLiteral("%1 error: Can't move to dest folder not found destid=%2, desttype=%3")
            .arg(ApplyTag, move.destinationId, QString::number(move.destinationType)));
}

bool ServerEventApplier::changeSelection(AccountContent &model,
                                         const ServerSelectionChange &selection)
{
    // Selecting only records the id; the model's tree is not changed here.
    if (selection.selected) {
        selected_.insert(selection.folderId);
        return true;
    }
    // Deselecting removes the folder from the model's tree. The id leaves the set even when no
    // such folder is in the model.
    if (const FolderPtr folder = model.findFolder(selection.folderId)) {
        if (const FolderPtr parent = folder->parentFolder())
            parent->removeFolder(folder);
    }
    selected_.remove(selection.folderId);
    return true;
}
