/*
 * Admin handlers that change the server model as another device would. Each handler first resolves
 * the ids it names through the known* helpers, which throw an AdminRefusal naming the parameter
 * when an id is missing or unknown. It then calls WebServiceControl, or ContentService for
 * content. Each check takes the model's lock only for its lookup, and the guard ends when the
 * helper returns, so the change itself runs outside that lock. An empty folder id stands for a
 * room's top. Documents added or given a new revision also count toward the room's quota.
 */
#include "tools/devserver/ModelChanges.h"

#include "tools/devserver/AdminRefusal.h"
#include "tools/devserver/AdminRequest.h"
#include "tools/webcontent/ContentService.h"
#include "tools/webservice/control/WebServiceControl.h"
#include "tools/webservice/server/WebServiceServer.h"

#include <QByteArray>

#include <optional>

namespace {

// The id the parameter names, when the room holds such an item; otherwise
// the refusal says which.
template <typename Holds>
std::string idInRoom(webservice::ServiceModel &model, const AdminRequest &request,
                     const char *parameter, const std::string &roomId, Holds holds,
                     AdminRefusal (*refusal)(const std::string &, const std::string &,
                                             const std::string &))
{
    // Refused by the parameter's name when the request lacks it.
    std::string id = request.required(parameter);
    // The lock covers the room lookup and the holds check, and ends when this function returns.
    const auto guard = model.lock();
    const webservice::Room *room = model.room(roomId);
    // A room that is gone and an item the room lacks get the same refusal, which carries the
    // parameter, the id and the room.
    if (room == nullptr || !holds(*room, id))
        throw refusal(parameter, id, roomId);
    return id;
}

} // namespace

ModelChanges::ModelChanges(webservice::WebServiceServer &service,
                           webservice::WebServiceControl &control, ContentService &content)
    : service_(service)
    , control_(control)
    , content_(content)
{}

std::string ModelChanges::addFolder(const AdminRequest &request)
{
    // The room is checked first, because the parent folder is looked up inside it.
    const std::string room = knownRoom(request, "room");
    const std::string parent = knownFolderOrTop(request, "parent", room);
    return control_.addFolder(room, request.required("name"), parent);
}

std::string ModelChanges::renameFolder(const AdminRequest &request)
{
    const std::string room = knownRoom(request, "room");
    const std::string folder = knownFolder(request, "folder", room);
    control_.renameFolder(room, folder, request.required("name"));
    return "renamed";
}

std::string ModelChanges::deleteFolder(const AdminRequest &request)
{
    const std::string room = knownRoom(request, "room");
    control_.deleteFolder(room, knownFolder(request, "folder", room));
    return "deleted";
}

std::string ModelChanges::moveFolder(const AdminRequest &request)
{
    const std::string room = knownRoom(request, "room");
    const std::string folder = knownFolder(request, "folder", room);
    // The destination is resolved first, and "to_folder" is checked in the destination room, not
    // the source.
    const std::string destination = destinationRoom(request, room);
    control_.moveFolder(room, folder, destination,
                        knownFolderOrTop(request, "to_folder", destination));
    return "moved";
}

std::string ModelChanges::setFolderFlags(const AdminRequest &request)
{
    const std::string room = knownRoom(request, "room");
    const std::string folder = knownFolder(request, "folder", room);
    webservice::FolderFlags flags;
    flags.readonly = request.flag("readonly");
    flags.remotelyOverquota = request.flag("overquota");
    flags.supportsSubfolders = request.flag("subfolders");
    // "selected" is no folder flag: it goes through selectFolder after the flags are set, and only
    // when the request gives it.
    const std::optional<bool> selected = request.flag("selected");
    control_.setFolderFlags(room, folder, flags);
    if (selected) {
        control_.selectFolder(room, folder, *selected);
    }
    return "set";
}

// Seeded content counts toward the owner's quota, as an upload does.
std::string ModelChanges::addDocument(const AdminRequest &request)
{
    const std::string room = knownRoom(request, "room");
    const std::string folder = knownFolderOrTop(request, "folder", room);
    const std::string name = request.required("name");
    // The name check and the store take the lock separately, so the check runs apart from the
    // store.
    if (nameTaken(room, folder, name)) {
        throw AdminRefusal::documentNameTaken();
    }
    // The raw request body is the file; an empty body makes an empty document.
    const QByteArray content = QByteArray::fromStdString(request.body());
    const auto id = content_.seedDocument(room, folder, name, content);
    // seedDocument gives an id only when it stored the document.
    if (!id) {
        throw AdminRefusal::documentNotMade();
    }
    // The quota counts only after a successful store.
    control_.countTowardQuota(room, content.size());
    return *id;
}

std::string ModelChanges::renameDocument(const AdminRequest &request)
{
    const std::string room = knownRoom(request, "room");
    const std::string document = knownDocument(request, "document", room);
    control_.renameDocument(room, document, request.required("name"));
    return "renamed";
}

std::string ModelChanges::deleteDocument(const AdminRequest &request)
{
    const std::string room = knownRoom(request, "room");
    control_.deleteDocument(room, knownDocument(request, "document", room));
    return "deleted";
}

std::string ModelChanges::modifyDocument(const AdminRequest &request)
{
    const std::string room = knownRoom(request, "room");
    const std::string document = knownDocument(request, "document", room);
    const QByteArray content = QByteArray::fromStdString(request.body());
    // A new revision of the document; its id comes back in the answer as "revision <id>".
    const auto revision = content_.seedRevision(room, document, content);
    if (!revision) {
        throw AdminRefusal::revisionNotStored();
    }
    control_.countTowardQuota(room, content.size());
    return "revision " + *revision;
}

std::string ModelChanges::moveDocument(const AdminRequest &request)
{
    const std::string room = knownRoom(request, "room");
    const std::string document = knownDocument(request, "document", room);
    const std::string destination = destinationRoom(request, room);
    control_.moveDocument(room, document, destination,
                          knownFolderOrTop(request, "to_folder", destination));
    return "moved";
}

// Without a service the room's answer cannot be read by the program: that
// is what "service=" (empty) makes, on purpose.
std::string ModelChanges::addRoom(const AdminRequest &request)
{
    const int user = knownAccount(request, "user");
    // has() tells an absent parameter, which defaults to "files", from an empty one, which is
    // passed on as "".
    const std::string service = request.has("service") ? request.text("service") : "files";
    return control_.addRoom(user, request.required("name"), service);
}

std::string ModelChanges::renameRoom(const AdminRequest &request)
{
    control_.renameRoom(knownRoom(request, "room"), request.required("name"));
    return "renamed";
}

std::string ModelChanges::removeRoom(const AdminRequest &request)
{
    control_.removeRoom(knownRoom(request, "room"));
    return "removed";
}

std::string ModelChanges::setRoomFlags(const AdminRequest &request)
{
    const std::string room = knownRoom(request, "room");
    webservice::RoomFlags flags;
    flags.readonly = request.flag("readonly");
    flags.externalServiceSynchronizing = request.flag("service_syncing");
    flags.remotelyOverquota = request.flag("overquota");
    flags.supportsSubfolders = request.flag("subfolders");
    control_.setRoomFlags(room, flags);
    return "set";
}

std::string ModelChanges::setQuota(const AdminRequest &request)
{
    const int user = knownAccount(request, "user");
    // used and allowed are set together in one call.
    control_.setQuota(user, request.bigNumber("used"), request.bigNumber("allowed"));
    return "set";
}

std::string ModelChanges::knownRoom(const AdminRequest &request, const char *parameter) const
{
    std::string id = request.required(parameter);
    webservice::ServiceModel &model = service_.model();
    const auto guard = model.lock();
    if (model.room(id) == nullptr) {
        throw AdminRefusal::noRoom(parameter, id);
    }
    return id;
}

std::string ModelChanges::knownFolderOrTop(const AdminRequest &request, const char *parameter,
                                           const std::string &roomId) const
{
    // An absent parameter and "folder=" both give the empty id, the room's top; any other text
    // must name a folder in the room.
    return request.text(parameter).empty() ? std::string()
                                           : knownFolder(request, parameter, roomId);
}

std::string ModelChanges::knownFolder(const AdminRequest &request, const char *parameter,
                                      const std::string &roomId) const
{
    return idInRoom(
        service_.model(), request, parameter, roomId,
        [](const webservice::Room &room, const std::string &id) {
            return room.tree.folder(id) != nullptr;
        },
        &AdminRefusal::noFolder);
}

std::string ModelChanges::knownDocument(const AdminRequest &request, const char *parameter,
                                        const std::string &roomId) const
{
    return idInRoom(
        service_.model(), request, parameter, roomId,
        [](const webservice::Room &room, const std::string &id) {
            return room.tree.document(id) != nullptr;
        },
        &AdminRefusal::noDocument);
}

int ModelChanges::knownAccount(const AdminRequest &request, const char *parameter) const
{
    // The account id is a number; no account with that id is refused by the parameter's name.
    const int user = request.number(parameter);
    webservice::ServiceModel &model = service_.model();
    const auto guard = model.lock();
    if (model.account(user) == nullptr) {
        throw AdminRefusal::noAccount(parameter, user);
    }
    return user;
}

std::string ModelChanges::destinationRoom(const AdminRequest &request,
                                          const std::string &roomId) const
{
    // Without "to_room" the move stays in the same room.
    return request.has("to_room") ? knownRoom(request, "to_room") : roomId;
}

// The same-name rule of the service's own upload route.
bool ModelChanges::nameTaken(const std::string &roomId, const std::string &folderId,
                             const std::string &name) const
{
    webservice::ServiceModel &model = service_.model();
    const auto guard = model.lock();
    const webservice::Room *room = model.room(roomId);
    // No room means no clash; the callers have already refused unknown rooms.
    if (room == nullptr) {
        return false;
    }
    // Documents at the top are children of the room itself: folder "" in room R searches
    // childDocuments(R, Room), otherwise the folder's children.
    const bool atTop = folderId.empty();
    for (const webservice::Document *sibling : room->tree.childDocuments(
             atTop ? roomId : folderId,
             atTop ? webservice::ParentType::Room : webservice::ParentType::Folder)) {
        if (sibling->name() == name) {
            return true;
        }
    }
    return false;
}
