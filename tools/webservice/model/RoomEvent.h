#pragma once

#include "tools/webservice/model/Document.h"
#include "tools/webservice/model/Folder.h"

#include <cstdint>
#include <optional>
#include <string>

namespace webservice {

enum class EventKind
{
    Creation,
    DocumentHeadChanged,
    Deletion,
    Rename,
    Move,
    Selection,
    Deselection
};

// One entry of a room's journal. Creations and head changes keep the object
// as it was at that moment; whether it still exists is decided when the
// journal is read.
struct RoomEvent
{
    std::int64_t revision = 0;
    EventKind kind = EventKind::Creation;
    // "folder", "document", "document_revision" or "room".
    std::string type;
    std::string objectId;
    std::string name;
    std::string destinationId;
    ParentType destinationType = ParentType::Room;
    std::optional<Folder> folder;
    std::optional<Document> document;
};

} // namespace webservice
