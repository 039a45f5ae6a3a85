#pragma once

#include "tools/webservice/model/ServiceModel.h"

#include <string>

namespace webservice {

enum class ChangeError
{
    None,
    NotFound,
    InvalidName,
    InvalidMove
};

struct Change
{
    ChangeError error = ChangeError::None;
    // Id of the object made or changed.
    std::string id;

    bool ok() const { return error == ChangeError::None; }
};

// Every change of a room's content, whether a client asked for it or the
// tests make it as another device would: each one writes its events into
// the room's journal and raises the room's revision. The caller holds the
// model's lock. An empty folder id names the room's top level.
class RoomChanges
{
public:
    explicit RoomChanges(ServiceModel &model);

    // Names the service stores: not empty, at most 255 bytes of valid UTF-8,
    // no slash, backslash or control character, not "." or "..".
    static bool isValidName(const std::string &name);

    Change addFolder(Room &room, const std::string &name, const std::string &parentFolderId);
    Change renameFolder(Room &room, const std::string &folderId, const std::string &name);
    Change moveFolder(Room &room, const std::string &folderId, Room &destination,
                      const std::string &destinationFolderId);
    Change deleteFolder(Room &room, const std::string &folderId);
    Change setFolderSelected(Room &room, const std::string &folderId, bool selected);

    // The revision's id and version are given by the service.
    Change addDocument(Room &room, const std::string &parentFolderId, DocumentRevision revision);
    Change addRevision(Room &room, const std::string &documentId, DocumentRevision revision);
    Change renameRevision(Room &room, const std::string &documentId, std::int64_t revisionId,
                          const std::string &filename);
    Change moveDocument(Room &room, const std::string &documentId, Room &destination,
                        const std::string &destinationFolderId);
    Change copyDocument(Room &room, const std::string &documentId, Room &destination,
                        const std::string &destinationFolderId);
    Change deleteDocument(Room &room, const std::string &documentId);
    // Drops an old revision; the current one cannot be dropped this way.
    Change deleteRevision(Room &room, const std::string &documentId, std::int64_t revisionId);

    Change renameRoom(Room &room, const std::string &name);
    // Raises the room's revision without an event (settings changed).
    void touch(Room &room);

private:
    void commit(Room &room, RoomEvent event);
    bool validDestination(const Room &destination, const std::string &folderId) const;
    void recordCreations(Room &room, const std::string &folderId);

    ServiceModel &model_;
};

} // namespace webservice
