#pragma once

#include <string>

namespace webservice {

enum class ParentType
{
    Folder = 1,
    Room = 2
};

// "Folder" or "Room", as the answers spell a parent's type.
const char *parentTypeName(ParentType type);

struct Folder
{
    std::string id;
    std::string name;
    std::string parentId;
    ParentType parentType = ParentType::Room;
    bool readonly = false;
    bool remotelyOverquota = false;
    bool supportsSubfolders = true;
    // A folder deselected for synchronisation is left out of the folder tree.
    bool selected = true;
};

} // namespace webservice
