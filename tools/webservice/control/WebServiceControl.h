#pragma once

#include "tools/webservice/model/RoomChanges.h"
#include "tools/webservice/server/Fault.h"
#include "tools/webservice/server/RecordedRequest.h"
#include "tools/webservice/server/WebServiceServer.h"

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace webservice {

// Settings of a room that a test may flip; unset fields stay as they are.
struct RoomFlags
{
    std::optional<bool> readonly;
    std::optional<bool> externalServiceSynchronizing;
    std::optional<bool> remotelyOverquota;
    std::optional<bool> supportsSubfolders;
    // The service the room belongs to; empty makes a room no client can read.
    std::optional<std::string> service;
};

// Settings of a folder that a test may flip; unset fields stay as they are.
struct FolderFlags
{
    std::optional<bool> readonly;
    std::optional<bool> remotelyOverquota;
    std::optional<bool> supportsSubfolders;
};

// What the tests do to the service from outside: seed accounts and content,
// change content as another device would (each change writes its events and
// raises the room's revision), inject faults, read the recorded requests and
// compare a room with a local folder. Failures of a change throw
// std::runtime_error: a test that asks for an impossible change is wrong.
class WebServiceControl
{
public:
    explicit WebServiceControl(WebServiceServer &server);

    // Accounts, sessions and services.
    int addAccount(Account account);
    void setQuota(int userId, std::int64_t used, std::int64_t allowed);
    // Adds bytes to the used quota of the room's owner, as an upload into
    // the room does.
    void countTowardQuota(const std::string &roomId, std::int64_t bytes);
    // Ends the user's sessions: their cookies get 401 from now on.
    void dropSessions(int userId);
    void addService(ExternalService service);
    void addCoupon(const std::string &code, bool expired);
    void setRegistrationOpen(bool open);

    // Rooms.
    std::string addRoom(int userId, const std::string &name, const std::string &service = "");
    void setRoomFlags(const std::string &roomId, const RoomFlags &flags);
    void renameRoom(const std::string &roomId, const std::string &name);
    void removeRoom(const std::string &roomId);
    std::int64_t roomRevision(const std::string &roomId) const;
    // Raises the room's revision without an event, as a change the journal
    // does not show would (a listing under way then sees another revision).
    void raiseRevision(const std::string &roomId);
    // Forgets the room's events up to the revision: older starts get 501.
    void expireEvents(const std::string &roomId, std::int64_t upToRevision);

    // Folders; an empty parent or destination folder is the room's top level.
    std::string addFolder(const std::string &roomId, const std::string &name,
                          const std::string &parentFolderId = "");
    void renameFolder(const std::string &roomId, const std::string &folderId,
                      const std::string &name);
    void moveFolder(const std::string &roomId, const std::string &folderId,
                    const std::string &destinationRoomId, const std::string &destinationFolderId);
    void deleteFolder(const std::string &roomId, const std::string &folderId);
    void selectFolder(const std::string &roomId, const std::string &folderId, bool selected);
    void setFolderFlags(const std::string &roomId, const std::string &folderId,
                        const FolderFlags &flags);

    // Documents; content gives the size and checksum (the bytes are not kept).
    std::string addDocument(const std::string &roomId, const std::string &parentFolderId,
                            const std::string &filename, const std::string &content);
    // A new revision; returns its id.
    std::int64_t modifyDocument(const std::string &roomId, const std::string &documentId,
                                const std::string &content);
    void renameDocument(const std::string &roomId, const std::string &documentId,
                        const std::string &filename);
    void moveDocument(const std::string &roomId, const std::string &documentId,
                      const std::string &destinationRoomId, const std::string &destinationFolderId);
    std::string copyDocument(const std::string &roomId, const std::string &documentId,
                             const std::string &destinationRoomId,
                             const std::string &destinationFolderId);
    void deleteDocument(const std::string &roomId, const std::string &documentId);
    void deleteRevision(const std::string &roomId, const std::string &documentId,
                        std::int64_t revisionId);
    void setUploadToServiceStatus(const std::string &roomId, const std::string &documentId,
                                  const std::string &status);
    void setDownloadable(const std::string &roomId, const std::string &documentId,
                         bool downloadable);
    // A copy of the document as the service holds it now.
    Document document(const std::string &roomId, const std::string &documentId) const;

    // Faults, by route name (see the handlers' registerRoutes).
    void inject(const std::string &route, Fault fault);
    void clearFaults();
    void releaseHangs();
    bool waitForHanging(int count, int timeoutMs = 20000);

    // Requests as received, oldest first; all routes when route is empty.
    std::vector<RecordedRequest> requests(const std::string &route = "") const;
    void clearRequests();

    // Differences between the room and the local folder (empty: equal).
    std::vector<std::string> compareWithLocal(const std::string &roomId,
                                              const std::string &localFolder,
                                              const std::set<std::string> &ignoredNames = {}) const;

private:
    Room &room(const std::string &roomId) const;
    static void check(const Change &change, const std::string &what);

    WebServiceServer &server_;
    ServiceModel &model_;
};

} // namespace webservice
