/*
 * Shared helpers for the handler classes. They check for required form fields, turn model change
 * errors into replies, and find rooms the request's user owns. They also delete an item through a
 * RoomChanges member, resolve move or copy destinations, and read bounded numbers from the query.
 * ownedRoom, writableRoom and destinationOf read the model and expect the caller to hold its lock;
 * removeItem takes the lock itself.
 */
#include "tools/webservice/handlers/HandlerSupport.h"

#include "tools/webservice/server/WireText.h"

namespace webservice {

std::string firstMissingField(const ServiceRequest &request, const std::vector<std::string> &names)
{
    for (const auto &name : names) {
        // Fields are checked in the order given. For example, with {"a", "b"} and neither present,
        // "a" is returned.
        if (!request.field(name))
            return name;
    }
    return {};
}

ServiceReply missingField(const std::string &name)
{
    ServiceReply reply = ServiceReply::refused("MissingParameter");
    // The header tells the client which field was absent, beyond the generic refusal code.
    reply.setHeader("X-Corvane-Missing-Field", name);
    return reply;
}

ServiceReply changeRefused(ChangeError error, const std::string &root)
{
    switch (error) {
    // ChangeError::None has no refusal of its own, so it falls through to the 500 answer below.
    case ChangeError::None:
        break;
    case ChangeError::NotFound:
        return ServiceReply::notFound();
    case ChangeError::InvalidName:
        return ServiceReply::refused("InvalidName", root);
    case ChangeError::InvalidMove:
        return ServiceReply::refused("InvalidMove", root);
    }
    return ServiceReply::error(500, "internal error");
}

Room *ownedRoom(ServiceContext &context, const ServiceRequest &request, const std::string &id)
{
    Room *room = context.model.room(id);
    // A room owned by another user gives null, the same as an unknown id, so callers answer 404
    // either way.
    return room && room->ownerUserId == request.userId ? room : nullptr;
}

std::optional<ServiceReply> writableRoom(ServiceContext &context, const ServiceRequest &request,
                                         Room *&room)
{
    // The room id is always the first path argument of the request.
    room = ownedRoom(context, request, request.argument(0));
    if (!room)
        return ServiceReply::notFound();
    if (room->readonly)
        return ServiceReply::error(403, "read-only");
    return std::nullopt;
}

ServiceReply removeItem(ServiceContext &context, const ServiceRequest &request, RemoveChange remove,
                        const std::string &element)
{
    // Locks here, so the room check and the deletion happen under one lock.
    const auto guard = context.model.lock();
    Room *room = nullptr;
    if (auto refusal = writableRoom(context, request, room))
        return *refusal;
    RoomChanges changes(context.model);
    // Calls the chosen RoomChanges member, for example deleteFolder, on the room and the item
    // named by the second path argument.
    const Change change = (changes.*remove)(*room, request.argument(1));
    if (!change.ok())
        return changeRefused(change.error);
    XmlWriter xml;
    xml.open(element).leaf("id", change.id);
    return ServiceReply::xml(xml.document());
}

Destination destinationOf(ServiceContext &context, const ServiceRequest &request, ParentType type,
                          const std::string &id)
{
    if (type == ParentType::Room)
        return {ownedRoom(context, request, id), {}};
    // For a folder destination, the room is whichever one holds that folder. It must still belong
    // to the request's user, or the result is empty.
    Room *room = context.model.roomOfFolder(id);
    if (!room || room->ownerUserId != request.userId)
        return {};
    return {room, id};
}

std::optional<int> positiveQueryNumber(const ServiceRequest &request, const std::string &name,
                                       int defaultValue, int max)
{
    const std::string *text = request.queryItem(name);
    // An absent item gives the default. Otherwise, with max 1000, "0", "1001" and "x" give
    // nothing, and "50" gives 50.
    if (!text)
        return defaultValue;
    const auto value = parseInteger(*text);
    if (!value || *value < 1 || *value > max)
        return std::nullopt;
    return static_cast<int>(*value);
}

} // namespace webservice
