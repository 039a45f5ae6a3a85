/*
 * Registers the routes that change existing documents in a room: renaming a revision, moving or
 * copying a document to a room or a folder, and deleting a document. One shared DocumentHandlers
 * object serves every route. Each handler locks the model, checks that the rooms belong to the
 * request's user and are not read-only, and then applies the change through RoomChanges. A refused
 * change becomes a reply through changeRefused; a successful one is answered with XML read back
 * from the room tree by the id the change returns.
 */
#include "tools/webservice/handlers/DocumentHandlers.h"

#include "tools/webservice/handlers/HandlerSupport.h"
#include "tools/webservice/model/XmlWriter.h"
#include "tools/webservice/server/WireText.h"

#include <algorithm>
#include <memory>

namespace webservice {

DocumentHandlers::DocumentHandlers(ServiceContext &context)
    : context_(context)
{}

void DocumentHandlers::registerRoutes(Router &router, ServiceContext &context)
{
    auto handlers = std::shared_ptr<DocumentHandlers>(new DocumentHandlers(context));
    router.add("document_revisions.update", "PUT",
               "/corvane/api/rooms/{}/documents/{}/document_revisions/{}", Access::Session,
               bindCall(handlers, &DocumentHandlers::renameRevision));
    // The four transfer routes differ only in the destination kind and in copy versus move, so one
    // table drives their registration.
    const struct
    {
        const char *name;
        const char *pattern;
        ParentType type;
        bool copy;
    } transfers[] = {
        {"documents.move_to_room", "/corvane/api/rooms/{}/documents/{}/move_to/room/{}",
         ParentType::Room, false},
        {"documents.move_to_folder", "/corvane/api/rooms/{}/documents/{}/move_to/folder/{}",
         ParentType::Folder, false},
        {"documents.copy_to_room", "/corvane/api/rooms/{}/documents/{}/copy_to/room/{}",
         ParentType::Room, true},
        {"documents.copy_to_folder", "/corvane/api/rooms/{}/documents/{}/copy_to/folder/{}",
         ParentType::Folder, true},
    };
    for (const auto &t : transfers) {
        router.add(t.name, "PUT", t.pattern, Access::Session,
                   [handlers, type = t.type, copy = t.copy](ServiceRequest &request) {
                       return handlers->moveOrCopy(request, type, copy);
                   });
    }
    router.add("documents.destroy", "DELETE", "/corvane/api/rooms/{}/documents/{}", Access::Session,
               [handlers](ServiceRequest &request) { return handlers->remove(request); });
}

ServiceReply DocumentHandlers::renameRevision(ServiceRequest &request)
{
    const std::string *filename = request.field("document_revision[filename]");
    // Refuses without the missing-field header that missingField would add.
    if (!filename)
        return ServiceReply::refused("MissingParameter");
    // The third path argument is the revision id. It is parsed before locking, so a bad number
    // answers 400 without touching the model.
    const auto revisionId = parseInteger(request.argument(2));
    if (!revisionId)
        return ServiceReply::badRequest("bad revision id");
    const auto guard = context_.model.lock();
    Room *room = nullptr;
    if (auto refusal = writableRoom(context_, request, room))
        return *refusal;
    // The change's id is the document's id, and it is used below to find the renamed revision.
    const Change change = RoomChanges(context_.model)
                              .renameRevision(*room, request.argument(1), *revisionId, *filename);
    if (!change.ok())
        return changeRefused(change.error);
    const Document *document = room->tree.document(change.id);
    // Looks the revision up by the parsed id to answer with its current fields.
    const auto revision =
        std::find_if(document->revisions.begin(), document->revisions.end(),
                     [&](const DocumentRevision &r) { return r.id == *revisionId; });
    XmlWriter xml;
    xml.open("document_revision");
    context_.xml().revisionFields(xml, *revision);
    return ServiceReply::xml(xml.document());
}

ServiceReply DocumentHandlers::moveOrCopy(ServiceRequest &request, ParentType destinationType,
                                          bool copy)
{
    const auto guard = context_.model.lock();
    Room *room = ownedRoom(context_, request, request.argument(0));
    if (!room)
        return ServiceReply::notFound();
    const Destination destination =
        destinationOf(context_, request, destinationType, request.argument(2));
    if (!destination.room)
        return ServiceReply::notFound();
    // A move takes the document out of the source room, so that room must be writable too. A copy
    // only needs a writable destination.
    if ((!copy && room->readonly) || destination.room->readonly)
        return ServiceReply::error(403, "read-only");
    RoomChanges changes(context_.model);
    const std::string &documentId = request.argument(1);
    const Change change =
        copy ? changes.copyDocument(*room, documentId, *destination.room, destination.folderId)
             : changes.moveDocument(*room, documentId, *destination.room, destination.folderId);
    if (!change.ok())
        return changeRefused(change.error);
    XmlWriter xml;
    // The copy or moved document is read from the destination room, under the id the change
    // returned.
    context_.xml().document(xml, *destination.room->tree.document(change.id));
    return ServiceReply::xml(xml.document());
}

ServiceReply DocumentHandlers::remove(ServiceRequest &request)
{
    // removeItem takes the model's lock itself, so it is called without the guard.
    return removeItem(context_, request, &RoomChanges::deleteDocument, "document");
}

} // namespace webservice
