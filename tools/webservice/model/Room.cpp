/*
 * Builds a room; id copies roomId before tree moves it, because id is declared before tree.
 */
#include "tools/webservice/model/Room.h"

namespace webservice {

Room::Room(std::string roomId, int owner)
    : id(roomId)
    , ownerUserId(owner)
    , tree(std::move(roomId))
{}

} // namespace webservice
