/*
 * Applies each edit to a room's tree and records it: a change validates its input, mutates the
 * RoomTree, then commit stamps a journal event with a revision from the model and raises the
 * room's revision to match. Validation runs before any id is drawn from the model, so a refused
 * change leaves the tree, the journal and the counters untouched. A move between rooms becomes a
 * deletion in the source journal and creations in the destination's. Names are checked byte by
 * byte and then as UTF-8 that XML text can carry.
 */
#include "tools/webservice/model/RoomChanges.h"

#include <algorithm>

namespace webservice {

namespace {
// Length of the UTF-8 sequence a lead byte opens, and the bits it carries;
// 0 for a byte that opens none.
int sequenceLength(unsigned char lead, char32_t &codePoint)
{
    if (lead < 0x80) {
        codePoint = lead;
        return 1;
    }
    if ((lead & 0xe0) == 0xc0) {
        codePoint = lead & 0x1fU;
        return 2;
    }
    if ((lead & 0xf0) == 0xe0) {
        codePoint = lead & 0x0fU;
        return 3;
    }
    if ((lead & 0xf8) == 0xf0) {
        codePoint = lead & 0x07U;
        return 4;
    }
    // Continuation bytes (10xxxxxx) and bytes from 0xf8 up open no sequence.
    return 0;
}

// A code point a room listing can carry as XML text, in its shortest form.
bool isXmlCharacter(char32_t codePoint, int length)
{
    // Lowest code point each length may encode, indexed by length; e.g. C0 80 decodes to 0 with
    // length 2, below 0x80, so this overlong form is refused.
    static constexpr char32_t shortest[] = {0, 0, 0x80, 0x800, 0x10000};
    if (codePoint < shortest[length])
        return false;
    // UTF-16 surrogate halves are not characters.
    if (codePoint >= 0xd800 && codePoint <= 0xdfff)
        return false;
    // U+FFFE and U+FFFF are not XML characters; F4 90 80 80 decodes to 0x110000 and fails the
    // upper bound.
    return codePoint != 0xfffe && codePoint != 0xffff && codePoint <= 0x10ffff;
}

bool isValidUtf8(const std::string &text)
{
    std::size_t i = 0;
    while (i < text.size()) {
        char32_t codePoint = 0;
        const int length = sequenceLength(static_cast<unsigned char>(text[i]), codePoint);
        // A lead byte with too few bytes after it, e.g. a lone E2 at the end, fails here before
        // anything past the string is read.
        if (length == 0 || i + static_cast<std::size_t>(length) > text.size())
            return false;
        for (int k = 1; k < length; ++k) {
            const auto next = static_cast<unsigned char>(text[i + static_cast<std::size_t>(k)]);
            if ((next & 0xc0) != 0x80)
                return false;
            // Each continuation byte adds its low six bits.
            codePoint = (codePoint << 6) | (next & 0x3fU);
        }
        if (!isXmlCharacter(codePoint, length))
            return false;
        i += static_cast<std::size_t>(length);
    }
    return true;
}

ParentType containerType(const std::string &folderId)
{
    return folderId.empty() ? ParentType::Room : ParentType::Folder;
}

std::string containerId(const Room &room, const std::string &folderId)
{
    // At top level the parent id is the room's own id, matching parentType Room.
    return folderId.empty() ? room.id : folderId;
}

RoomEvent event(EventKind kind, std::string type, std::string objectId)
{
    RoomEvent e;
    e.kind = kind;
    e.type = std::move(type);
    e.objectId = std::move(objectId);
    return e;
}
} // namespace

RoomChanges::RoomChanges(ServiceModel &model)
    : model_(model)
{}

bool RoomChanges::isValidName(const std::string &name)
{
    // The 255 limit counts bytes, so a name of 100 three-byte characters (300 bytes) is too long.
    if (name.empty() || name.size() > 255 || name == "." || name == "..")
        return false;
    const bool forbidden = std::any_of(name.begin(), name.end(), [](char c) {
        // Byte checks come first; every byte of a multi-byte sequence is 0x80 or more, so none
        // matches here.
        return c == '/' || c == '\\' || static_cast<unsigned char>(c) < 0x20 || c == 0x7f;
    });
    return !forbidden && isValidUtf8(name);
}

Change RoomChanges::addFolder(Room &room, const std::string &name,
                              const std::string &parentFolderId)
{
    // The name is checked before the parent, so a bad name under a missing folder reports
    // InvalidName.
    if (!isValidName(name))
        return {ChangeError::InvalidName, {}};
    if (!validDestination(room, parentFolderId))
        return {ChangeError::NotFound, {}};
    Folder folder;
    folder.id = model_.nextObjectId();
    folder.name = name;
    folder.parentId = containerId(room, parentFolderId);
    folder.parentType = containerType(parentFolderId);
    room.tree.addFolder(folder);
    RoomEvent e = event(EventKind::Creation, "folder", folder.id);
    // The event keeps its own copy of the folder, so later renames do not alter what this entry
    // reports.
    e.folder = folder;
    commit(room, std::move(e));
    return {ChangeError::None, folder.id};
}

Change RoomChanges::renameFolder(Room &room, const std::string &folderId, const std::string &name)
{
    // Here existence is checked before the name, the opposite order to addFolder.
    Folder *folder = room.tree.folder(folderId);
    if (!folder)
        return {ChangeError::NotFound, {}};
    if (!isValidName(name))
        return {ChangeError::InvalidName, {}};
    folder->name = name;
    RoomEvent e = event(EventKind::Rename, "folder", folderId);
    e.name = name;
    commit(room, std::move(e));
    return {ChangeError::None, folderId};
}

Change RoomChanges::moveFolder(Room &room, const std::string &folderId, Room &destination,
                               const std::string &destinationFolderId)
{
    Folder *folder = room.tree.folder(folderId);
    if (!folder)
        return {ChangeError::NotFound, {}};
    if (!validDestination(destination, destinationFolderId))
        return {ChangeError::NotFound, {}};
    if (&destination == &room) {
        // InvalidMove when isSameOrInside reports the destination as the moved folder or within
        // it; a move to the top level is never checked.
        if (!destinationFolderId.empty() && room.tree.isSameOrInside(destinationFolderId, folderId))
            return {ChangeError::InvalidMove, {}};
        // Within a room only the moved folder is re-parented; its contents keep their parent ids
        // and so stay under it.
        folder->parentId = containerId(room, destinationFolderId);
        folder->parentType = containerType(destinationFolderId);
        RoomEvent e = event(EventKind::Move, "folder", folderId);
        e.destinationId = folder->parentId;
        e.destinationType = folder->parentType;
        commit(room, std::move(e));
        return {ChangeError::None, folderId};
    }
    // Into another room: gone from this room's journal, created in the other's.
    std::vector<Folder> folders;
    // Copies of the folders and documents are taken before removeFolder changes this room's tree.
    for (const auto &id : room.tree.subtreeFolderIds(folderId))
        folders.push_back(*room.tree.folder(id));
    std::vector<Document> documents;
    for (const auto &id : room.tree.subtreeDocumentIds(folderId))
        documents.push_back(*room.tree.document(id));
    room.tree.removeFolder(folderId);
    commit(room, event(EventKind::Deletion, "folder", folderId));
    // front() is re-parented as the moved folder; the other folders and the documents keep their
    // parent ids, which still resolve because every id is kept.
    folders.front().parentId = containerId(destination, destinationFolderId);
    folders.front().parentType = containerType(destinationFolderId);
    for (auto &f : folders)
        destination.tree.addFolder(std::move(f));
    for (auto &d : documents)
        destination.tree.addDocument(std::move(d));
    // Creation entries are written after the whole subtree is in place, so each snapshot shows the
    // new parents.
    recordCreations(destination, folderId);
    return {ChangeError::None, folderId};
}

void RoomChanges::recordCreations(Room &room, const std::string &folderId)
{
    // Folders are journaled before documents, each commit taking its own revision; snapshots are
    // read from the destination tree.
    for (const auto &id : room.tree.subtreeFolderIds(folderId)) {
        RoomEvent e = event(EventKind::Creation, "folder", id);
        e.folder = *room.tree.folder(id);
        commit(room, std::move(e));
    }
    for (const auto &id : room.tree.subtreeDocumentIds(folderId)) {
        RoomEvent e = event(EventKind::Creation, "document", id);
        e.document = *room.tree.document(id);
        commit(room, std::move(e));
    }
}

Change RoomChanges::deleteFolder(Room &room, const std::string &folderId)
{
    if (!room.tree.folder(folderId))
        return {ChangeError::NotFound, {}};
    // A single deletion entry, even when the folder had contents.
    room.tree.removeFolder(folderId);
    commit(room, event(EventKind::Deletion, "folder", folderId));
    return {ChangeError::None, folderId};
}

Change RoomChanges::setFolderSelected(Room &room, const std::string &folderId, bool selected)
{
    Folder *folder = room.tree.folder(folderId);
    if (!folder)
        return {ChangeError::NotFound, {}};
    // Setting the value it already has still commits an event.
    folder->selected = selected;
    commit(room,
           event(selected ? EventKind::Selection : EventKind::Deselection, "folder", folderId));
    return {ChangeError::None, folderId};
}

Change RoomChanges::addDocument(Room &room, const std::string &parentFolderId,
                                DocumentRevision revision)
{
    if (!isValidName(revision.filename))
        return {ChangeError::InvalidName, {}};
    if (!validDestination(room, parentFolderId))
        return {ChangeError::NotFound, {}};
    Document document;
    document.id = model_.nextObjectId();
    document.parentId = containerId(room, parentFolderId);
    document.parentType = containerType(parentFolderId);
    // Whatever id and version the caller passed are replaced: the id is new and the version starts
    // at 1.
    revision.id = model_.nextRevisionId();
    revision.version = 1;
    document.revisions.push_back(std::move(revision));
    room.tree.addDocument(document);
    RoomEvent e = event(EventKind::Creation, "document", document.id);
    // The event stores the document as created, with its single revision.
    e.document = document;
    commit(room, std::move(e));
    return {ChangeError::None, document.id};
}

Change RoomChanges::addRevision(Room &room, const std::string &documentId,
                                DocumentRevision revision)
{
    Document *document = room.tree.document(documentId);
    if (!document)
        return {ChangeError::NotFound, {}};
    if (!isValidName(revision.filename))
        return {ChangeError::InvalidName, {}};
    revision.id = model_.nextRevisionId();
    // Version follows the current one: a document at version 3 gets version 4.
    revision.version = document->current().version + 1;
    document->revisions.push_back(std::move(revision));
    RoomEvent e = event(EventKind::DocumentHeadChanged, "document", documentId);
    // The snapshot carries every revision, the new one last as current.
    e.document = *document;
    commit(room, std::move(e));
    return {ChangeError::None, documentId};
}

Change RoomChanges::renameRevision(Room &room, const std::string &documentId,
                                   std::int64_t revisionId, const std::string &filename)
{
    Document *document = room.tree.document(documentId);
    if (!document)
        return {ChangeError::NotFound, {}};
    auto it = std::find_if(document->revisions.begin(), document->revisions.end(),
                           [&](const DocumentRevision &r) { return r.id == revisionId; });
    if (it == document->revisions.end())
        return {ChangeError::NotFound, {}};
    if (!isValidName(filename))
        return {ChangeError::InvalidName, {}};
    it->filename = filename;
    // Only the current revision's filename is the document's name, so only that rename is
    // journaled; renaming an older one just raises the room revision via touch.
    if (&*it == &document->current()) {
        RoomEvent e = event(EventKind::Rename, "document", documentId);
        e.name = filename;
        commit(room, std::move(e));
    } else {
        touch(room);
    }
    return {ChangeError::None, documentId};
}

Change RoomChanges::moveDocument(Room &room, const std::string &documentId, Room &destination,
                                 const std::string &destinationFolderId)
{
    Document *document = room.tree.document(documentId);
    if (!document)
        return {ChangeError::NotFound, {}};
    if (!validDestination(destination, destinationFolderId))
        return {ChangeError::NotFound, {}};
    if (&destination == &room) {
        // Same room: the tree re-parents the document and the event reads the new parent back from
        // it.
        room.tree.moveDocument(documentId, containerId(room, destinationFolderId),
                               containerType(destinationFolderId));
        RoomEvent e = event(EventKind::Move, "document", documentId);
        e.destinationId = document->parentId;
        e.destinationType = document->parentType;
        commit(room, std::move(e));
        return {ChangeError::None, documentId};
    }
    // Copied before removal so the document, its id and all its revisions carry over into the
    // other room.
    Document moved = *document;
    room.tree.removeDocument(documentId);
    commit(room, event(EventKind::Deletion, "document", documentId));
    moved.parentId = containerId(destination, destinationFolderId);
    moved.parentType = containerType(destinationFolderId);
    destination.tree.addDocument(moved);
    RoomEvent e = event(EventKind::Creation, "document", documentId);
    e.document = std::move(moved);
    // The creation entry goes to the destination's journal, the deletion to the source's.
    commit(destination, std::move(e));
    return {ChangeError::None, documentId};
}

Change RoomChanges::copyDocument(Room &room, const std::string &documentId, Room &destination,
                                 const std::string &destinationFolderId)
{
    const Document *document = room.tree.document(documentId);
    if (!document)
        return {ChangeError::NotFound, {}};
    // A copy is a new document under a new id holding a copy of the current revision only, with a
    // fresh revision id and version 1; the name check runs again on its filename.
    return addDocument(destination, destinationFolderId, document->current());
}

Change RoomChanges::deleteDocument(Room &room, const std::string &documentId)
{
    if (!room.tree.document(documentId))
        return {ChangeError::NotFound, {}};
    room.tree.removeDocument(documentId);
    commit(room, event(EventKind::Deletion, "document", documentId));
    return {ChangeError::None, documentId};
}

Change RoomChanges::deleteRevision(Room &room, const std::string &documentId,
                                   std::int64_t revisionId)
{
    Document *document = room.tree.document(documentId);
    // Asking to drop the current revision reports NotFound, like an unknown document.
    if (!document || document->current().id == revisionId)
        return {ChangeError::NotFound, {}};
    const auto removed = std::erase_if(
        document->revisions, [&](const DocumentRevision &r) { return r.id == revisionId; });
    // Nothing removed means the revision id is not in this document.
    if (removed == 0)
        return {ChangeError::NotFound, {}};
    // The entry names the revision by its decimal id under type document_revision.
    commit(room, event(EventKind::Deletion, "document_revision", std::to_string(revisionId)));
    return {ChangeError::None, documentId};
}

Change RoomChanges::renameRoom(Room &room, const std::string &name)
{
    if (!isValidName(name))
        return {ChangeError::InvalidName, {}};
    room.name = name;
    // The rename entry has type room and the room's id as object.
    RoomEvent e = event(EventKind::Rename, "room", room.id);
    e.name = name;
    commit(room, std::move(e));
    return {ChangeError::None, room.id};
}

void RoomChanges::touch(Room &room)
{
    room.revision = model_.nextRoomRevision();
}

void RoomChanges::commit(Room &room, RoomEvent e)
{
    // The room's revision becomes the event's, so after a commit it equals the latest journal
    // entry's revision.
    e.revision = model_.nextRoomRevision();
    room.revision = e.revision;
    room.events.append(std::move(e));
}

bool RoomChanges::validDestination(const Room &destination, const std::string &folderId) const
{
    // The top level always passes; a named folder must exist in the destination room, not the
    // source.
    return folderId.empty() || destination.tree.folder(folderId) != nullptr;
}

} // namespace webservice
