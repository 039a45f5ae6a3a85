/*
 * Registers the folder routes of a room (create, delete, rename, move to a room or a folder) and
 * the error-log upload. All of them share one FolderHandlers object. The folder handlers lock the
 * model, check ownership and read-only state through the HandlerSupport helpers, and apply the
 * change through RoomChanges. Refusals carry the "folder" root, and successes answer with the
 * changed folder read back through folderAnswer.
 */
#include "tools/webservice/handlers/FolderHandlers.h"

#include "tools/webservice/handlers/HandlerSupport.h"
#include "tools/webservice/model/XmlWriter.h"

#include <memory>

namespace webservice {

namespace {
// Refusals from these routes use "folder" as the root element instead of the default.
ServiceReply folderRefusal(const std::string &code)
{
    return ServiceReply::refused(code, "folder");
}
} // namespace

FolderHandlers::FolderHandlers(ServiceContext &context)
    : context_(context)
{}

void FolderHandlers::registerRoutes(Router &router, ServiceContext &context)
{
    auto handlers = std::shared_ptr<FolderHandlers>(new FolderHandlers(context));
    // add returns the route entry. Only folders.create gets the folder refusal handler set here.
    router
        .add("folders.create", "POST", "/corvane/api/rooms/{}/folders", Access::Session,
             bindCall(handlers, &FolderHandlers::create))
        .refusal = folderRefusal;
    router.add("folders.destroy", "DELETE", "/corvane/api/rooms/{}/folders/{}", Access::Session,
               bindCall(handlers, &FolderHandlers::remove));
    router.add("folders.update", "PUT", "/corvane/api/rooms/{}/folders/{}", Access::Session,
               bindCall(handlers, &FolderHandlers::rename));
    router.add("folders.move_to_room", "PUT", "/corvane/api/rooms/{}/folders/{}/move_to/room/{}",
               Access::Session, [handlers](ServiceRequest &request) {
                   return handlers->move(request, ParentType::Room);
               });
    router.add("folders.move_to_folder", "PUT",
               "/corvane/api/rooms/{}/folders/{}/move_to/folder/{}", Access::Session,
               [handlers](ServiceRequest &request) {
                   return handlers->move(request, ParentType::Folder);
               });
    // The error-log route is registered with the folder routes and, like them, needs a session.
    router.add("error_logs.create", "POST", "/corvane/api/error_logs", Access::Session,
               bindCall(handlers, &FolderHandlers::postLog));
}

ServiceReply FolderHandlers::folderAnswer(const Room &room, const std::string &folderId) const
{
    XmlWriter xml;
    // Dereferences the folder lookup, so callers pass an id that a successful change has just
    // produced in that room.
    context_.xml().singleFolder(xml, *room.tree.folder(folderId));
    return ServiceReply::xml(xml.document());
}

ServiceReply FolderHandlers::create(ServiceRequest &request)
{
    const std::string *name = request.field("folder[name]");
    if (!name)
        return folderRefusal("MissingParameter");
    // The parent is optional; when it is absent, addFolder receives an empty id.
    const std::string *parentId = request.field("folder[parent_id]");
    const auto guard = context_.model.lock();
    Room *room = nullptr;
    if (auto refusal = writableRoom(context_, request, room))
        return *refusal;
    // Checked after writableRoom, so an unknown or read-only room answers 404 or 403 before any
    // quota refusal.
    if (room->remotelyOverquota)
        return folderRefusal("RemoteQuotaExceeded");
    const Change change =
        RoomChanges(context_.model).addFolder(*room, *name, parentId ? *parentId : "");
    if (!change.ok())
        return changeRefused(change.error, "folder");
    return folderAnswer(*room, change.id);
}

ServiceReply FolderHandlers::remove(ServiceRequest &request)
{
    return removeItem(context_, request, &RoomChanges::deleteFolder, "folder");
}

ServiceReply FolderHandlers::rename(ServiceRequest &request)
{
    const std::string *name = request.field("folder[name]");
    if (!name)
        return folderRefusal("MissingParameter");
    const auto guard = context_.model.lock();
    Room *room = nullptr;
    if (auto refusal = writableRoom(context_, request, room))
        return *refusal;
    const Change change =
        RoomChanges(context_.model).renameFolder(*room, request.argument(1), *name);
    if (!change.ok())
        return changeRefused(change.error, "folder");
    return folderAnswer(*room, change.id);
}

ServiceReply FolderHandlers::move(ServiceRequest &request, ParentType destinationType)
{
    const auto guard = context_.model.lock();
    Room *room = ownedRoom(context_, request, request.argument(0));
    if (!room)
        return ServiceReply::notFound();
    const Destination destination =
        destinationOf(context_, request, destinationType, request.argument(2));
    if (!destination.room)
        return ServiceReply::notFound();
    // A move changes both rooms, so both must be writable.
    if (room->readonly || destination.room->readonly)
        return ServiceReply::error(403, "read-only");
    const Change change =
        RoomChanges(context_.model)
            .moveFolder(*room, request.argument(1), *destination.room, destination.folderId);
    if (!change.ok())
        return changeRefused(change.error, "folder");
    // The folder now lives in the destination room, so it is read back from there.
    return folderAnswer(*destination.room, change.id);
}

ServiceReply FolderHandlers::postLog(ServiceRequest &request)
{
    const std::string *trace = request.field("error_log[trace]");
    if (!trace)
        return ServiceReply::refused("MissingParameter");
    const auto guard = context_.model.lock();
    // Stores the trace with the request's user id.
    context_.model.errorLogs.emplace_back(request.userId, *trace);
    // The answer is a fixed empty error_log document and does not depend on the trace.
    return ServiceReply::xml("<?xml version=\"1.0\" encoding=\"UTF-8\"?><error_log/>");
}

} // namespace webservice
