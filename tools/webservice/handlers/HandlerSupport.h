#pragma once

#include "tools/webservice/model/RoomChanges.h"
#include "tools/webservice/server/Router.h"
#include "tools/webservice/server/ServiceContext.h"
#include "tools/webservice/server/ServiceReply.h"
#include "tools/webservice/server/ServiceRequest.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace webservice {

// The form fields a call needs; the name of the first missing one, or empty.
std::string firstMissingField(const ServiceRequest &request, const std::vector<std::string> &names);
// The refusal of a request that lacks a field the call needs.
ServiceReply missingField(const std::string &name);
// The answer to a change the model refused.
ServiceReply changeRefused(ChangeError error, const std::string &root = "hash");
// The room with that id if it belongs to the request's user, else null
// (the caller holds the model's lock).
Room *ownedRoom(ServiceContext &context, const ServiceRequest &request, const std::string &id);
// The room of the request's first path argument when its user may change
// it, through room; otherwise the refusal to send (404 unknown, 403 read-only).
std::optional<ServiceReply> writableRoom(ServiceContext &context, const ServiceRequest &request,
                                         Room *&room);

// Deletes the item named by the request's second path argument from the
// room of its first with remove (a member of RoomChanges); the answer names
// the item's id under element ("folder", "document").
using RemoveChange = Change (RoomChanges::*)(Room &, const std::string &);
ServiceReply removeItem(ServiceContext &context, const ServiceRequest &request, RemoveChange remove,
                        const std::string &element);

// Where a move or copy goes: ".../room/{id}" is that room's top level,
// ".../folder/{id}" that folder in whichever room holds it.
struct Destination
{
    // Null when unknown or not the user's.
    Room *room = nullptr;
    // Empty for a room's top level.
    std::string folderId;
};
Destination destinationOf(ServiceContext &context, const ServiceRequest &request, ParentType type,
                          const std::string &id);

// A route handler that calls a member of a shared handler object.
template <typename Handlers>
RouteHandler bindCall(std::shared_ptr<Handlers> handlers,
                      ServiceReply (Handlers::*call)(ServiceRequest &))
{
    return [handlers, call](ServiceRequest &request) { return (*handlers.*call)(request); };
}

// A page number or count from the query: the default when absent, nothing
// when it is not a positive number of at most max.
std::optional<int> positiveQueryNumber(const ServiceRequest &request, const std::string &name,
                                       int defaultValue, int max);

} // namespace webservice
