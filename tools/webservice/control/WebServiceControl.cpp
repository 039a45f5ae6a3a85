/*
 * Drives the service model from outside the HTTP routes. Each model method takes the model lock
 * for its whole body, resolves rooms through room(), applies edits through RoomChanges, and passes
 * the resulting Change to check, which turns a refusal into std::runtime_error. Fault and
 * request-recorder methods forward to the server's own parts without taking the model lock.
 * compareWithLocal holds the lock only while reading the room tree.
 */
#include "tools/webservice/control/WebServiceControl.h"

#include "tools/webservice/control/ContentDigest.h"
#include "tools/webservice/control/TreeComparison.h"

#include <stdexcept>

namespace webservice {

namespace {
// Only the name, size and checksum are set; the bytes are not kept, so "abc" gives size 3 and the
// SHA-1 of those three bytes.
DocumentRevision revisionOf(const std::string &filename, const std::string &content)
{
    DocumentRevision revision;
    revision.filename = filename;
    revision.size = static_cast<std::int64_t>(content.size());
    revision.checksum = ContentDigest::sha1Hex(content);
    return revision;
}
} // namespace

WebServiceControl::WebServiceControl(WebServiceServer &server)
    : server_(server)
    , model_(server.model())
{}

// Takes no lock itself; every caller holds the model lock first, and the reference is used only
// while that lock is held.
Room &WebServiceControl::room(const std::string &roomId) const
{
    Room *room = model_.room(roomId);
    if (!room)
        throw std::runtime_error("no room " + roomId);
    return *room;
}

// A refused change becomes an exception naming the action, e.g. "the service refused to rename the
// folder".
void WebServiceControl::check(const Change &change, const std::string &what)
{
    if (!change.ok())
        throw std::runtime_error("the service refused to " + what);
}

int WebServiceControl::addAccount(Account account)
{
    const auto guard = model_.lock();
    return model_.addAccount(std::move(account));
}

void WebServiceControl::setQuota(int userId, std::int64_t used, std::int64_t allowed)
{
    const auto guard = model_.lock();
    Account *account = model_.account(userId);
    if (!account)
        throw std::runtime_error("no account " + std::to_string(userId));
    account->quotaUsed = used;
    account->quotaAllowed = allowed;
}

// An unknown room throws, but a room whose owner has no account adds nothing and returns normally.
void WebServiceControl::countTowardQuota(const std::string &roomId, std::int64_t bytes)
{
    const auto guard = model_.lock();
    if (Account *account = model_.account(room(roomId).ownerUserId))
        account->quotaUsed += bytes;
}

void WebServiceControl::dropSessions(int userId)
{
    const auto guard = model_.lock();
    model_.closeSessions(userId);
}

void WebServiceControl::addService(ExternalService service)
{
    const auto guard = model_.lock();
    model_.addService(std::move(service));
}

void WebServiceControl::addCoupon(const std::string &code, bool expired)
{
    const auto guard = model_.lock();
    model_.coupons[code] = expired;
}

void WebServiceControl::setRegistrationOpen(bool open)
{
    const auto guard = model_.lock();
    model_.registrationOpen = open;
}

// The account is checked first, so no room is created for an unknown user.
std::string WebServiceControl::addRoom(int userId, const std::string &name,
                                       const std::string &service)
{
    const auto guard = model_.lock();
    if (!model_.account(userId))
        throw std::runtime_error("no account " + std::to_string(userId));
    return model_.addRoom(userId, name, service).id;
}

// value_or keeps the current value for each unset field. The change then raises the room's
// revision through touch, as raiseRevision does.
void WebServiceControl::setRoomFlags(const std::string &roomId, const RoomFlags &flags)
{
    const auto guard = model_.lock();
    Room &r = room(roomId);
    r.readonly = flags.readonly.value_or(r.readonly);
    r.externalServiceSynchronizing =
        flags.externalServiceSynchronizing.value_or(r.externalServiceSynchronizing);
    r.remotelyOverquota = flags.remotelyOverquota.value_or(r.remotelyOverquota);
    r.supportsSubfolders = flags.supportsSubfolders.value_or(r.supportsSubfolders);
    r.service = flags.service.value_or(r.service);
    RoomChanges(model_).touch(r);
}

void WebServiceControl::renameRoom(const std::string &roomId, const std::string &name)
{
    const auto guard = model_.lock();
    check(RoomChanges(model_).renameRoom(room(roomId), name), "rename the room");
}

// Called only for its throw: an unknown id fails before the model is asked to remove anything.
void WebServiceControl::removeRoom(const std::string &roomId)
{
    const auto guard = model_.lock();
    room(roomId);
    model_.removeRoom(roomId);
}

std::int64_t WebServiceControl::roomRevision(const std::string &roomId) const
{
    const auto guard = model_.lock();
    return room(roomId).revision;
}

void WebServiceControl::raiseRevision(const std::string &roomId)
{
    const auto guard = model_.lock();
    RoomChanges(model_).touch(room(roomId));
}

// Events up to and including the given revision are forgotten, through the room's event list.
void WebServiceControl::expireEvents(const std::string &roomId, std::int64_t upToRevision)
{
    const auto guard = model_.lock();
    room(roomId).events.expireUpTo(upToRevision);
}

// The Change's id is the new folder's id; an empty parentFolderId places it at the room's top
// level.
std::string WebServiceControl::addFolder(const std::string &roomId, const std::string &name,
                                         const std::string &parentFolderId)
{
    const auto guard = model_.lock();
    const Change change = RoomChanges(model_).addFolder(room(roomId), name, parentFolderId);
    check(change, "add the folder " + name);
    return change.id;
}

void WebServiceControl::renameFolder(const std::string &roomId, const std::string &folderId,
                                     const std::string &name)
{
    const auto guard = model_.lock();
    check(RoomChanges(model_).renameFolder(room(roomId), folderId, name), "rename the folder");
}

// Both rooms are resolved before the move runs, so an unknown source or destination room throws
// before anything changes.
void WebServiceControl::moveFolder(const std::string &roomId, const std::string &folderId,
                                   const std::string &destinationRoomId,
                                   const std::string &destinationFolderId)
{
    const auto guard = model_.lock();
    check(RoomChanges(model_).moveFolder(room(roomId), folderId, room(destinationRoomId),
                                         destinationFolderId),
          "move the folder");
}

void WebServiceControl::deleteFolder(const std::string &roomId, const std::string &folderId)
{
    const auto guard = model_.lock();
    check(RoomChanges(model_).deleteFolder(room(roomId), folderId), "delete the folder");
}

void WebServiceControl::selectFolder(const std::string &roomId, const std::string &folderId,
                                     bool selected)
{
    const auto guard = model_.lock();
    check(RoomChanges(model_).setFolderSelected(room(roomId), folderId, selected),
          "select the folder");
}

// An unknown folder throws before any field is set; as with room flags, unset fields keep their
// value and the room's revision is raised afterwards.
void WebServiceControl::setFolderFlags(const std::string &roomId, const std::string &folderId,
                                       const FolderFlags &flags)
{
    const auto guard = model_.lock();
    Room &r = room(roomId);
    Folder *folder = r.tree.folder(folderId);
    if (!folder)
        throw std::runtime_error("no folder " + folderId);
    folder->readonly = flags.readonly.value_or(folder->readonly);
    folder->remotelyOverquota = flags.remotelyOverquota.value_or(folder->remotelyOverquota);
    folder->supportsSubfolders = flags.supportsSubfolders.value_or(folder->supportsSubfolders);
    RoomChanges(model_).touch(r);
}

std::string WebServiceControl::addDocument(const std::string &roomId,
                                           const std::string &parentFolderId,
                                           const std::string &filename, const std::string &content)
{
    const auto guard = model_.lock();
    const Change change = RoomChanges(model_).addDocument(room(roomId), parentFolderId,
                                                          revisionOf(filename, content));
    check(change, "add the document " + filename);
    return change.id;
}

// The new revision keeps the document's current name. The document is looked up again after
// addRevision because current() now points at the new revision, whose id is returned.
std::int64_t WebServiceControl::modifyDocument(const std::string &roomId,
                                               const std::string &documentId,
                                               const std::string &content)
{
    const auto guard = model_.lock();
    Room &r = room(roomId);
    const Document *document = r.tree.document(documentId);
    if (!document)
        throw std::runtime_error("no document " + documentId);
    check(RoomChanges(model_).addRevision(r, documentId, revisionOf(document->name(), content)),
          "modify the document");
    return r.tree.document(documentId)->current().id;
}

void WebServiceControl::renameDocument(const std::string &roomId, const std::string &documentId,
                                       const std::string &filename)
{
    const auto guard = model_.lock();
    Room &r = room(roomId);
    const Document *document = r.tree.document(documentId);
    if (!document)
        throw std::runtime_error("no document " + documentId);
    // The rename applies to the current revision only, identified by its id.
    check(RoomChanges(model_).renameRevision(r, documentId, document->current().id, filename),
          "rename the document");
}

void WebServiceControl::moveDocument(const std::string &roomId, const std::string &documentId,
                                     const std::string &destinationRoomId,
                                     const std::string &destinationFolderId)
{
    const auto guard = model_.lock();
    check(RoomChanges(model_).moveDocument(room(roomId), documentId, room(destinationRoomId),
                                           destinationFolderId),
          "move the document");
}

// The Change's id is the id of the new copy in the destination.
std::string WebServiceControl::copyDocument(const std::string &roomId,
                                            const std::string &documentId,
                                            const std::string &destinationRoomId,
                                            const std::string &destinationFolderId)
{
    const auto guard = model_.lock();
    const Change change = RoomChanges(model_).copyDocument(
        room(roomId), documentId, room(destinationRoomId), destinationFolderId);
    check(change, "copy the document");
    return change.id;
}

void WebServiceControl::deleteDocument(const std::string &roomId, const std::string &documentId)
{
    const auto guard = model_.lock();
    check(RoomChanges(model_).deleteDocument(room(roomId), documentId), "delete the document");
}

void WebServiceControl::deleteRevision(const std::string &roomId, const std::string &documentId,
                                       std::int64_t revisionId)
{
    const auto guard = model_.lock();
    check(RoomChanges(model_).deleteRevision(room(roomId), documentId, revisionId),
          "delete the revision");
}

// The current revision is edited directly, with no RoomChanges call, so this method writes no
// event and does not touch the room's revision.
void WebServiceControl::setUploadToServiceStatus(const std::string &roomId,
                                                 const std::string &documentId,
                                                 const std::string &status)
{
    const auto guard = model_.lock();
    Document *document = room(roomId).tree.document(documentId);
    if (!document)
        throw std::runtime_error("no document " + documentId);
    document->current().uploadToServiceStatus = status;
}

// Same direct edit as the upload status: no event and no touch of the revision.
void WebServiceControl::setDownloadable(const std::string &roomId, const std::string &documentId,
                                        bool downloadable)
{
    const auto guard = model_.lock();
    Document *document = room(roomId).tree.document(documentId);
    if (!document)
        throw std::runtime_error("no document " + documentId);
    document->current().downloadable = downloadable;
}

// Returns a copy taken under the lock, so the caller can read it after the lock is released.
Document WebServiceControl::document(const std::string &roomId, const std::string &documentId) const
{
    const auto guard = model_.lock();
    const Document *document = room(roomId).tree.document(documentId);
    if (!document)
        throw std::runtime_error("no document " + documentId);
    return *document;
}

// Fault calls go to the server's fault table and do not take the model lock.
void WebServiceControl::inject(const std::string &route, Fault fault)
{
    server_.faults().inject(route, std::move(fault));
}

void WebServiceControl::clearFaults()
{
    server_.faults().clear();
}

void WebServiceControl::releaseHangs()
{
    server_.faults().releaseHangs();
}

// Returns the fault table's answer: whether count requests were hanging before timeoutMs passed.
bool WebServiceControl::waitForHanging(int count, int timeoutMs)
{
    return server_.faults().waitForHanging(count, timeoutMs);
}

// An empty route selects every recorded request; any other value filters by route name.
std::vector<RecordedRequest> WebServiceControl::requests(const std::string &route) const
{
    return route.empty() ? server_.recorder().all() : server_.recorder().ofRoute(route);
}

void WebServiceControl::clearRequests()
{
    server_.recorder().clear();
}

// The lock covers only the server listing. The local walk, file hashing and comparison run after
// it is released, so the service is not held while files are read.
std::vector<std::string>
WebServiceControl::compareWithLocal(const std::string &roomId, const std::string &localFolder,
                                    const std::set<std::string> &ignoredNames) const
{
    TreeComparison::Listing server;
    {
        const auto guard = model_.lock();
        server = TreeComparison::serverListing(room(roomId).tree);
    }
    return TreeComparison::differences(server,
                                       TreeComparison::localListing(localFolder, ignoredNames));
}

} // namespace webservice
