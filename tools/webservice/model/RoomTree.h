#pragma once

#include "tools/webservice/model/Document.h"
#include "tools/webservice/model/Folder.h"

#include <cstddef>
#include <string>
#include <unordered_map>
#include <vector>

namespace webservice {

// The folders and documents of one room, in the order they were added.
// Pointers handed out stay valid until the tree is next changed.
class RoomTree
{
public:
    explicit RoomTree(std::string roomId);

    const std::string &roomId() const { return roomId_; }

    Folder *folder(const std::string &id);
    const Folder *folder(const std::string &id) const;
    Document *document(const std::string &id);
    const Document *document(const std::string &id) const;
    // True when (id, type) names this room's top level or one of its folders.
    bool containerExists(const std::string &id, ParentType type) const;

    std::vector<const Folder *> childFolders(const std::string &parentId, ParentType type) const;
    std::vector<const Document *> childDocuments(const std::string &parentId,
                                                 ParentType type) const;
    // The folder and every folder below it, parents before children.
    std::vector<std::string> subtreeFolderIds(const std::string &folderId) const;
    // Documents inside the folder or any folder below it.
    std::vector<std::string> subtreeDocumentIds(const std::string &folderId) const;
    bool isSameOrInside(const std::string &folderId, const std::string &ancestorId) const;

    const std::vector<Folder> &folders() const { return folders_; }
    const std::vector<Document> &documents() const { return documents_; }

    void addFolder(Folder folder);
    void addDocument(Document document);
    // Removes the folder with everything below it.
    void removeFolder(const std::string &id);
    void removeDocument(const std::string &id);
    // Puts the document under another container of this room.
    void moveDocument(const std::string &id, const std::string &parentId, ParentType type);

private:
    static std::string containerKey(const std::string &parentId, ParentType type);
    void indexDocument(std::size_t at);
    void reindexDocuments();

    std::string roomId_;
    std::vector<Folder> folders_;
    std::vector<Document> documents_;
    // Positions in documents_: by id, and by container in the order added,
    // so that a page of a folder costs the page, not a scan of the room.
    std::unordered_map<std::string, std::size_t> documentAt_;
    std::unordered_map<std::string, std::vector<std::size_t>> childDocumentsAt_;
};

} // namespace webservice
