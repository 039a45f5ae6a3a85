/*
 * Spells a parent type; any value but Folder reads as "Room".
 */
#include "tools/webservice/model/Folder.h"

namespace webservice {

const char *parentTypeName(ParentType type)
{
    return type == ParentType::Folder ? "Folder" : "Room";
}

} // namespace webservice
