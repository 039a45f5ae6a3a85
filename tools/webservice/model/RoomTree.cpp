/*
 * Holds one room's folders and documents in two vectors, in the order they were added. Folders are
 * found by scanning. Documents are found through two maps of positions in documents_: one by id,
 * and one per container. Every change to documents_ keeps these maps in step. An append indexes
 * only the new position; an erase or a move rebuilds both maps from scratch.
 */
#include "tools/webservice/model/RoomTree.h"

#include <algorithm>

namespace webservice {

RoomTree::RoomTree(std::string roomId)
    : roomId_(std::move(roomId))
{}

Folder *RoomTree::folder(const std::string &id)
{
    // Linear scan; the pointer stays valid only until folders_ next grows or shrinks.
    auto it = std::find_if(folders_.begin(), folders_.end(), [&](auto &f) { return f.id == id; });
    return it == folders_.end() ? nullptr : &*it;
}

const Folder *RoomTree::folder(const std::string &id) const
{
    return const_cast<RoomTree *>(this)->folder(id);
}

Document *RoomTree::document(const std::string &id)
{
    const auto at = documentAt_.find(id);
    return at == documentAt_.end() ? nullptr : &documents_[at->second];
}

const Document *RoomTree::document(const std::string &id) const
{
    return const_cast<RoomTree *>(this)->document(id);
}

bool RoomTree::containerExists(const std::string &id, ParentType type) const
{
    // A Room container matches only this room's own id; a Folder container matches any folder of
    // this room.
    return type == ParentType::Room ? id == roomId_ : folder(id) != nullptr;
}

std::vector<const Folder *> RoomTree::childFolders(const std::string &parentId,
                                                   ParentType type) const
{
    std::vector<const Folder *> children;
    for (const auto &f : folders_) {
        if (f.parentId == parentId && f.parentType == type)
            children.push_back(&f);
    }
    return children;
}

std::vector<const Document *> RoomTree::childDocuments(const std::string &parentId,
                                                       ParentType type) const
{
    std::vector<const Document *> children;
    // A container with no documents has no key, so this gives an empty list.
    const auto positions = childDocumentsAt_.find(containerKey(parentId, type));
    if (positions == childDocumentsAt_.end())
        return children;
    children.reserve(positions->second.size());
    for (const std::size_t at : positions->second)
        children.push_back(&documents_[at]);
    return children;
}

std::vector<std::string> RoomTree::subtreeFolderIds(const std::string &folderId) const
{
    // Breadth-first: ids is both the queue and the result, and the loop reads its size anew as
    // children are appended. With A holding B and C, and B holding D, this gives [A, B, C, D]. The
    // given id always comes first, even when no such folder exists.
    std::vector<std::string> ids{folderId};
    for (std::size_t i = 0; i < ids.size(); ++i) {
        for (const Folder *child : childFolders(ids[i], ParentType::Folder))
            ids.push_back(child->id);
    }
    return ids;
}

std::vector<std::string> RoomTree::subtreeDocumentIds(const std::string &folderId) const
{
    std::vector<std::string> ids;
    for (const auto &id : subtreeFolderIds(folderId)) {
        for (const Document *d : childDocuments(id, ParentType::Folder))
            ids.push_back(d->id);
    }
    return ids;
}

bool RoomTree::isSameOrInside(const std::string &folderId, const std::string &ancestorId) const
{
    // With the tree above, isSameOrInside(D, A) is true and isSameOrInside(A, D) is false.
    const auto ids = subtreeFolderIds(ancestorId);
    return std::find(ids.begin(), ids.end(), folderId) != ids.end();
}

void RoomTree::addFolder(Folder folder)
{
    folders_.push_back(std::move(folder));
}

void RoomTree::addDocument(Document document)
{
    documents_.push_back(std::move(document));
    // push_back keeps the positions of earlier documents, so only the new position needs indexing.
    indexDocument(documents_.size() - 1);
}

void RoomTree::removeFolder(const std::string &id)
{
    // Both id lists are built before anything is erased, because the walk needs the folders still
    // present.
    const auto folderIds = subtreeFolderIds(id);
    const auto documentIds = subtreeDocumentIds(id);
    auto in = [](const std::vector<std::string> &ids, const std::string &x) {
        return std::find(ids.begin(), ids.end(), x) != ids.end();
    };
    std::erase_if(folders_, [&](const Folder &f) { return in(folderIds, f.id); });
    std::erase_if(documents_, [&](const Document &d) { return in(documentIds, d.id); });
    // Erasing shifts later documents to lower positions, so every stored position is stale.
    reindexDocuments();
}

void RoomTree::removeDocument(const std::string &id)
{
    if (std::erase_if(documents_, [&](const Document &d) { return d.id == id; }) > 0)
        reindexDocuments();
}

void RoomTree::moveDocument(const std::string &id, const std::string &parentId, ParentType type)
{
    Document *moved = document(id);
    // An unknown id leaves the tree unchanged; the destination is taken as given.
    if (!moved)
        return;
    moved->parentId = parentId;
    moved->parentType = type;
    // The document keeps its place in documents_, so among its new siblings it is ordered by when
    // it was first added, not placed last.
    reindexDocuments();
}

std::string RoomTree::containerKey(const std::string &parentId, ParentType type)
{
    // A room and a folder with the same id string get different keys; with a type value of 1 and
    // id "1005" the key is "1/1005".
    return std::to_string(static_cast<int>(type)) + '/' + parentId;
}

void RoomTree::indexDocument(std::size_t at)
{
    const Document &added = documents_[at];
    documentAt_[added.id] = at;
    // Positions are appended, so each container's list stays in ascending order while positions
    // are indexed in ascending order.
    childDocumentsAt_[containerKey(added.parentId, added.parentType)].push_back(at);
}

void RoomTree::reindexDocuments()
{
    documentAt_.clear();
    childDocumentsAt_.clear();
    for (std::size_t at = 0; at < documents_.size(); ++at)
        indexDocument(at);
}

} // namespace webservice
