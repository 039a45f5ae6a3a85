/*
 * Registers the read-only room routes: the user's room list, one room or folder page, a manual
 * refresh request, and a document's revision states. One shared RoomHandlers object serves every
 * route. Each handler locks the model, finds the room only if it belongs to the request's user,
 * and writes XML through ModelXml. Room and folder pages take a page number and count from the
 * query; pageOf checks them, and writeDocumentPage uses them to pick the slice of documents to
 * write.
 */
#include "tools/webservice/handlers/RoomHandlers.h"

#include "tools/webservice/handlers/HandlerSupport.h"
#include "tools/webservice/model/XmlWriter.h"

#include <memory>

namespace webservice {

namespace {
struct Page
{
    int number = 1;
    int size = 20;
};

std::optional<Page> pageOf(const ServiceRequest &request)
{
    // The page number is 1 to 1,000,000 with a default of 1; the count is 1 to maxPageSize with a
    // default of 20. Either value out of range makes the whole page invalid.
    const auto number = positiveQueryNumber(request, "page", 1, 1'000'000);
    const auto size = positiveQueryNumber(request, "count", 20, RoomHandlers::maxPageSize);
    if (!number || !size)
        return std::nullopt;
    return Page{*number, *size};
}

// The documents of one page of a folder, in the order they were added.
void writeDocumentPage(XmlWriter &xml, const ModelXml &model, const RoomTree &tree,
                       const std::string &containerId, ParentType type, const Page &page)
{
    const auto documents = tree.childDocuments(containerId, type);
    // Pages start at 1. For example, page 3 of size 20 starts at index 40 and writes indices 40 to
    // 59, fewer if the container holds fewer.
    const std::size_t first = static_cast<std::size_t>(page.number - 1) * page.size;
    for (std::size_t i = first; i < documents.size() && i < first + page.size; ++i)
        model.document(xml, *documents[i]);
}
} // namespace

RoomHandlers::RoomHandlers(ServiceContext &context)
    : context_(context)
{}

void RoomHandlers::registerRoutes(Router &router, ServiceContext &context)
{
    auto handlers = std::shared_ptr<RoomHandlers>(new RoomHandlers(context));
    auto bind = [handlers](ServiceReply (RoomHandlers::*call)(ServiceRequest &)) {
        return bindCall(handlers, call);
    };
    router.add("rooms.list", "GET", "/corvane/api/rooms", Access::Session,
               bind(&RoomHandlers::rooms));
    router.add("rooms.show", "GET", "/corvane/api/rooms/{}", Access::Session,
               bind(&RoomHandlers::roomPage));
    router.add("rooms.synchronize", "GET", "/corvane/api/rooms/{}/synchronize", Access::Session,
               bind(&RoomHandlers::refresh));
    router.add("documents.show", "GET", "/corvane/api/rooms/{}/documents/{}", Access::Session,
               bind(&RoomHandlers::forwardingState));
    router.add("folders.show", "GET", "/corvane/api/rooms/{}/folders/{}", Access::Session,
               bind(&RoomHandlers::folderPage));
}

ServiceReply RoomHandlers::rooms(ServiceRequest &request)
{
    const auto guard = context_.model.lock();
    const ModelXml model = context_.xml();
    XmlWriter xml;
    xml.open("rooms");
    // Writes each room that roomsOf returns for the request's user.
    for (const Room *room : context_.model.roomsOf(request.userId))
        model.room(xml, *room);
    ServiceReply reply = ServiceReply::xml(xml.document());
    if (const Account *account = context_.model.account(request.userId)) {
        // A negative quota value leaves its header out of the reply.
        if (account->quotaUsed >= 0)
            reply.setHeader("X-Corvane-Quota-Transferred", std::to_string(account->quotaUsed));
        if (account->quotaAllowed >= 0)
            reply.setHeader("X-Corvane-Quota-Allowed", std::to_string(account->quotaAllowed));
    }
    return reply;
}

ServiceReply RoomHandlers::refresh(ServiceRequest &request)
{
    const std::string *manual = request.queryItem("manual");
    // The manual item is optional, but when present, only "1" is accepted.
    if (manual && *manual != "1")
        return ServiceReply::badRequest("manual must be 1");
    const auto guard = context_.model.lock();
    const Room *room = ownedRoom(context_, request, request.argument(0));
    if (!room)
        return ServiceReply::notFound();
    // operator[] creates the room's counter at zero on its first refresh, so the first request
    // leaves it at 1.
    ++context_.model.refreshRequests[room->id];
    XmlWriter xml;
    context_.xml().room(xml, *room);
    return ServiceReply::xml(xml.document());
}

ServiceReply RoomHandlers::forwardingState(ServiceRequest &request)
{
    const auto guard = context_.model.lock();
    const Room *room = ownedRoom(context_, request, request.argument(0));
    // The document is only looked for in a room the user owns. An unowned room and an unknown
    // document both answer 404.
    const Document *document = room ? room->tree.document(request.argument(1)) : nullptr;
    if (!document)
        return ServiceReply::notFound();
    const ModelXml model = context_.xml();
    XmlWriter xml;
    xml.open("document").leaf("id", document->id).open("document_revisions");
    for (const auto &revision : document->revisions) {
        xml.open("document_revision");
        model.revisionFields(xml, revision);
        // Adds the upload status after the fields shared with other revision answers, then closes
        // the revision.
        xml.leaf("upload_to_service_status", revision.uploadToServiceStatus).close();
    }
    return ServiceReply::xml(xml.document());
}

ServiceReply RoomHandlers::roomPage(ServiceRequest &request)
{
    const auto page = pageOf(request);
    if (!page)
        return ServiceReply::badRequest("bad page or count");
    const auto guard = context_.model.lock();
    const Room *room = ownedRoom(context_, request, request.argument(0));
    if (!room)
        return ServiceReply::notFound();
    const ModelXml model = context_.xml();
    XmlWriter xml;
    xml.open("room")
        .leaf("id", room->id)
        .leaf("name", room->name)
        .leaf("revision", room->revision)
        .open("content");
    // Only top-level folders marked as selected are written, each as its tree. Only the room's
    // top-level documents are paged.
    for (const Folder *folder : room->tree.childFolders(room->id, ParentType::Room)) {
        if (folder->selected)
            model.treeFolder(xml, room->tree, *folder);
    }
    writeDocumentPage(xml, model, room->tree, room->id, ParentType::Room, *page);
    return ServiceReply::xml(xml.document());
}

ServiceReply RoomHandlers::folderPage(ServiceRequest &request)
{
    const auto page = pageOf(request);
    if (!page)
        return ServiceReply::badRequest("bad page or count");
    const auto guard = context_.model.lock();
    const Room *room = ownedRoom(context_, request, request.argument(0));
    const Folder *folder = room ? room->tree.folder(request.argument(1)) : nullptr;
    if (!folder)
        return ServiceReply::notFound();
    XmlWriter xml;
    xml.open("folder")
        .leaf("id", folder->id)
        .leaf("name", folder->name)
        .leaf("revision", room->revision)
        .open("content");
    writeDocumentPage(xml, context_.xml(), room->tree, folder->id, ParentType::Folder, *page);
    return ServiceReply::xml(xml.document());
}

} // namespace webservice
