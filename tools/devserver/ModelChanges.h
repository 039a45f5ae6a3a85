#pragma once

#include <string>

namespace webservice {
class WebServiceControl;
class WebServiceServer;
} // namespace webservice

class AdminRequest;
class ContentService;

// The admin port's changes to the server tree, made as another device would:
// one function per route, each answering a line of text or throwing the
// reason it is refused.
class ModelChanges
{
public:
    ModelChanges(webservice::WebServiceServer &service, webservice::WebServiceControl &control,
                 ContentService &content);

    std::string addFolder(const AdminRequest &request);
    std::string renameFolder(const AdminRequest &request);
    std::string deleteFolder(const AdminRequest &request);
    std::string moveFolder(const AdminRequest &request);
    std::string setFolderFlags(const AdminRequest &request);

    std::string addDocument(const AdminRequest &request);
    std::string renameDocument(const AdminRequest &request);
    std::string deleteDocument(const AdminRequest &request);
    std::string modifyDocument(const AdminRequest &request);
    std::string moveDocument(const AdminRequest &request);

    std::string addRoom(const AdminRequest &request);
    std::string renameRoom(const AdminRequest &request);
    std::string removeRoom(const AdminRequest &request);
    std::string setRoomFlags(const AdminRequest &request);

    std::string setQuota(const AdminRequest &request);

private:
    bool nameTaken(const std::string &roomId, const std::string &folderId,
                   const std::string &name) const;
    // The ids the request names, each refused by the parameter's name when
    // it is missing or names nothing there.
    std::string knownRoom(const AdminRequest &request, const char *parameter) const;
    // An absent or empty folder parameter stands for the room's top.
    std::string knownFolderOrTop(const AdminRequest &request, const char *parameter,
                                 const std::string &roomId) const;
    std::string knownFolder(const AdminRequest &request, const char *parameter,
                            const std::string &roomId) const;
    std::string knownDocument(const AdminRequest &request, const char *parameter,
                              const std::string &roomId) const;
    int knownAccount(const AdminRequest &request, const char *parameter) const;
    // The room a move goes to: "to_room", or the room it comes from.
    std::string destinationRoom(const AdminRequest &request, const std::string &roomId) const;

    webservice::WebServiceServer &service_;
    webservice::WebServiceControl &control_;
    ContentService &content_;
};
