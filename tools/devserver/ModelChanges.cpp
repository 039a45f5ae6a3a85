#include "tools/devserver/ModelChanges.h"

#include "tools/devserver/AdminRefusal.h"
#include "tools/devserver/AdminRequest.h"
#include "tools/webcontent/ContentService.h"
#include "tools/webservice/control/WebServiceControl.h"
#include "tools/webservice/server/WebServiceServer.h"

#include <QByteArray>

#include <optional>

ModelChanges::ModelChanges(webservice::WebServiceServer &service,
                           webservice::WebServiceControl &control, ContentService &content)
    : service_(service)
    , control_(control)
    , content_(content)
{}

std::string ModelChanges::addFolder(const AdminRequest &request)
{
    return control_.addFolder(request.text("room"), request.text("name"), request.text("parent"));
}

std::string ModelChanges::renameFolder(const AdminRequest &request)
{
    control_.renameFolder(request.text("room"), request.text("folder"), request.text("name"));
    return "renamed";
}

std::string ModelChanges::deleteFolder(const AdminRequest &request)
{
    control_.deleteFolder(request.text("room"), request.text("folder"));
    return "deleted";
}

std::string ModelChanges::moveFolder(const AdminRequest &request)
{
    control_.moveFolder(request.text("room"), request.text("folder"), request.destinationRoom(),
                        request.text("to_folder"));
    return "moved";
}

std::string ModelChanges::setFolderFlags(const AdminRequest &request)
{
    const std::string room = request.text("room");
    const std::string folder = request.text("folder");
    webservice::FolderFlags flags;
    flags.readonly = request.flag("readonly");
    flags.remotelyOverquota = request.flag("overquota");
    flags.supportsSubfolders = request.flag("subfolders");
    const std::optional<bool> selected = request.flag("selected");
    control_.setFolderFlags(room, folder, flags);
    if (selected) {
        control_.selectFolder(room, folder, *selected);
    }
    return "set";
}

std::string ModelChanges::addDocument(const AdminRequest &request)
{
    if (nameTaken(request.text("room"), request.text("folder"), request.text("name"))) {
        throw AdminRefusal::documentNameTaken();
    }
    const auto id =
        content_.seedDocument(request.text("room"), request.text("folder"), request.text("name"),
                              QByteArray::fromStdString(request.body()));
    if (!id) {
        throw AdminRefusal::documentNotMade();
    }
    return *id;
}

std::string ModelChanges::renameDocument(const AdminRequest &request)
{
    control_.renameDocument(request.text("room"), request.text("document"), request.text("name"));
    return "renamed";
}

std::string ModelChanges::deleteDocument(const AdminRequest &request)
{
    control_.deleteDocument(request.text("room"), request.text("document"));
    return "deleted";
}

std::string ModelChanges::modifyDocument(const AdminRequest &request)
{
    const auto revision = content_.seedRevision(request.text("room"), request.text("document"),
                                                QByteArray::fromStdString(request.body()));
    if (!revision) {
        throw AdminRefusal::revisionNotStored();
    }
    return "revision " + *revision;
}

std::string ModelChanges::moveDocument(const AdminRequest &request)
{
    control_.moveDocument(request.text("room"), request.text("document"), request.destinationRoom(),
                          request.text("to_folder"));
    return "moved";
}

std::string ModelChanges::addRoom(const AdminRequest &request)
{
    return control_.addRoom(request.number("user"), request.text("name"));
}

std::string ModelChanges::renameRoom(const AdminRequest &request)
{
    control_.renameRoom(request.text("room"), request.text("name"));
    return "renamed";
}

std::string ModelChanges::removeRoom(const AdminRequest &request)
{
    control_.removeRoom(request.text("room"));
    return "removed";
}

std::string ModelChanges::setRoomFlags(const AdminRequest &request)
{
    webservice::RoomFlags flags;
    flags.readonly = request.flag("readonly");
    flags.externalServiceSynchronizing = request.flag("service_syncing");
    flags.remotelyOverquota = request.flag("overquota");
    flags.supportsSubfolders = request.flag("subfolders");
    control_.setRoomFlags(request.text("room"), flags);
    return "set";
}

std::string ModelChanges::setQuota(const AdminRequest &request)
{
    control_.setQuota(request.number("user"), request.bigNumber("used"),
                      request.bigNumber("allowed"));
    return "set";
}

// The same-name rule of the service's own upload route.
bool ModelChanges::nameTaken(const std::string &roomId, const std::string &folderId,
                             const std::string &name) const
{
    webservice::ServiceModel &model = service_.model();
    const auto guard = model.lock();
    const webservice::Room *room = model.room(roomId);
    if (room == nullptr) {
        return false;
    }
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
