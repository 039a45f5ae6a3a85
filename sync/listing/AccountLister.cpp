/*
 * Builds one account's server content from the web API. A full listing starts from the room list,
 * either given or fetched. It lists again each room that is unlisted or whose revision moved, and
 * adds new rooms. Then it drops rooms the list no longer names and takes the quotas. Each room is
 * listed folders first, then documents folder by folder and page by page, with listingState_
 * recording room, revision, folder and page so that the next call resumes after a transient
 * failure instead of starting over. A partial listing first fully lists rooms still unlisted, then
 * hands the rest to PartialListing; events are fetched through EventFetcher.
 */
#include "sync/listing/AccountLister.h"

#include "core/model/AccountContent.h"
#include "core/model/Folder.h"
#include "core/model/Room.h"
#include "net/api/VNetworkConnection.h"
#include "sync/listing/DocumentPageFetcher.h"
#include "sync/listing/EventFetcher.h"
#include "sync/listing/FolderWalk.h"
#include "sync/listing/ListingHelpers.h"
#include "sync/listing/ListingState.h"
#include "sync/listing/PartialListing.h"

#include <QMutexLocker>

// Parent id that EventReader gives the placeholder folders and files it makes for objects the
// server reports as already deleted.
const QString AccountLister::NoSuchRoomId = QStringLiteral("CLIENT_PSYNC_NO_SUCH_ROOM");

namespace {
// Key under which the root folder is entered in the listing state, in place of a folder id.
const QString RootFolderKey = QStringLiteral("0");
const QString PartialTag = QStringLiteral("AccountLister::doPartialListing");

// A room's rights (read-only, sub-folders) come with the room list and live
// on its root folder, where the queue's tests of a place look for them.
void copyRoomFlags(const Room &from, Room &to)
{
    to.rootFolder()->setFlags(from.rootFolder()->flags());
}

// What the room list says of a room, beside its content and revision.
void takeRoomDetails(const Room &from, Room &to)
{
    to.setName(from.name());
    to.setService(from.service());
    to.setDescription(from.description());
    to.setExternalServiceSynchronizing(from.externalServiceSynchronizing());
    copyRoomFlags(from, to);
}

VStatus aborted()
{
    return VStatus(VStatus::Aborted, QString());
}
} // namespace

// partial_ keeps a reference back to this lister; as the last member it is built after the others
// and destroyed first.
AccountLister::AccountLister(VNetworkConnection *connection)
    : connection_(connection)
    , partial_(std::make_unique<PartialListing>(*this, connection))
{}

// Defined here, where ListingState and PartialListing are complete types, as std::unique_ptr needs
// in order to delete them.
AccountLister::~AccountLister() = default;

bool AccountLister::isAborted() const
{
    return connection_->isAborted();
}

void AccountLister::log(const QString &line) const
{
    connection_->log(line);
}

VStatus AccountLister::fullListing(std::unique_ptr<AccountContent> &content,
                                   std::unique_ptr<AccountContent> roomList)
{
    // A given room list is used as it is; only a null one makes a request.
    const VStatus status = roomList ? VStatus() : fetchRoomList(*connection_, roomList);
    // An OK status with no room list ends the listing with content untouched.
    if (!status.isOk() || !roomList)
        return status;
    // A state left by an earlier call that stopped on a transient failure is marked to resume, so
    // listRoom carries on where that call stopped.
    if (listingState_)
        listingState_->startResume();
    if (!content)
        content = std::make_unique<AccountContent>();
    // On failure listingState_ stays as listRoom left it, no room is removed and no quota is
    // taken.
    const VStatus listed = listRooms(*content, *roomList);
    if (!listed.isOk())
        return listed;
    listingState_.reset();
    // Rooms are removed only once every room of the list has been listed, so a half-done pass
    // never deletes rooms.
    removeRoomsMissingFrom(*content, *roomList);
    content->setQuotaTransferred(roomList->quotaTransferred());
    content->setQuotaAllowed(roomList->quotaAllowed());
    return VStatus();
}

VStatus AccountLister::listRooms(AccountContent &model, const AccountContent &roomList)
{
    for (const RoomPtr &server : roomList.rooms()) {
        // Checked before each room, so an abort leaves the rooms already done listed and the rest
        // untouched.
        if (isAborted())
            return aborted();
        const RoomPtr known = model.findRoom(server->id());
        const VStatus status = known ? updateKnownRoom(known, server) : addRoom(model, server);
        if (!status.isOk())
            return status;
    }
    return VStatus();
}

VStatus AccountLister::updateKnownRoom(const RoomPtr &known, const RoomPtr &server)
{
    // A room is listed again unless it is already listed at the server's revision: known and
    // listed at 7 with the server at 7 is skipped, with the server at 8 it is listed again.
    const bool unchanged = known->listed() && known->revision() == server->revision();
    // Rooms an external service is synchronizing are not listed here; their details are still
    // taken below.
    if (!unchanged && !server->externalServiceSynchronizing()) {
        const VStatus listed = listRoom(known, server);
        if (!listed.isOk())
            return listed;
    }
    // Details follow the listing, so a failed listing leaves the room's old name and flags in
    // place.
    takeRoomDetails(*server, *known);
    return VStatus();
}

VStatus AccountLister::addRoom(AccountContent &model, const RoomPtr &server)
{
    const RoomPtr added = Room::create();
    added->setId(server->id());
    takeRoomDetails(*server, *added);
    model.addRoom(added);
    // Any resume point left from an earlier room is dropped before the new room is listed.
    listingState_ = std::make_unique<ListingState>();
    // A room an external service is synchronizing is kept in the model without its content.
    if (server->externalServiceSynchronizing())
        return VStatus();
    return listRoom(added, server);
}

VStatus AccountLister::listRoom(const RoomPtr &modelRoom, const RoomPtr &serverRoom)
{
    // Resumes only when the state is for this same room at this same revision. Otherwise, say a
    // state for the room at revision 5 while the server now says 6, the tree is cleared and
    // listing starts over.
    const bool afresh = !listingState_ || listingState_->roomId() != modelRoom->id() ||
                        listingState_->revision() != serverRoom->revision();
    if (afresh) {
        listingState_ = std::make_unique<ListingState>();
        clearSubFolders(modelRoom->rootFolder());
        clearFiles(modelRoom->rootFolder());
        modelRoom->setListed(false);
    }
    // Room and revision are recorded before listing, so a failure below leaves a state the next
    // call can match.
    listingState_->enterRoom(serverRoom->id());
    listingState_->setRevision(serverRoom->revision());
    const VStatus status = fullListingResumable(modelRoom, *listingState_);
    if (!status.isOk()) {
        // A transient failure keeps the state and the partly filled tree for resuming; any other
        // failure drops both so the next try starts over.
        if (!isTransientStatus(status)) {
            listingState_.reset();
            clearSubFolders(modelRoom->rootFolder());
            clearFiles(modelRoom->rootFolder());
        }
        return status;
    }
    // Set only after every folder and page succeeded; the state is then dropped, as nothing is
    // left to resume.
    modelRoom->setListed(true);
    listingState_.reset();
    return VStatus();
}

VStatus AccountLister::fullListingResumable(const RoomPtr &room, ListingState &state)
{
    const QString tag = QStringLiteral("AccountLister::fullListingResumable");
    // When resuming, the folder tree from the earlier attempt was kept, so folders are not asked
    // for again.
    if (!state.resumingFolder()) {
        const VStatus folders = connection_->getFolders(room);
        if (!folders.isOk()) {
            log(QStringLiteral("%1 error: retrieving folders from server room %2")
                    .arg(tag, Room::toString(room)));
            return folders;
        }
    } else {
        log(QStringLiteral("%1 debug: resuming full listing, skipping listing folders %2")
                .arg(tag, Room::toString(room)));
    }
    if (isAborted())
        return aborted();
    const VStatus documents = fullGetDocuments(room, state);
    if (!documents.isOk()) {
        log(QStringLiteral("%1 error: retrieving categories from server room %2")
                .arg(tag, Room::toString(room)));
        return documents;
    }
    return VStatus();
}

VStatus AccountLister::fullGetDocuments(const RoomPtr &room, ListingState &state)
{
    const QString tag = QStringLiteral("AccountLister::fullGetDocuments");
    VStatus result;
    // Visits the room's folders, root included; the callback's answer decides whether the walk
    // goes on.
    walkFolders(room->rootFolder(), [&](const FolderPtr &folder) {
        const QString key = folder->isRoot() ? RootFolderKey : folder->id();
        // A folder the state reports as done in the earlier attempt is skipped, but its
        // sub-folders are still visited.
        if (!state.enterFolder(key)) {
            log(QStringLiteral("%1 debug: resuming full listing, skipping folder %2")
                    .arg(tag, Folder::toString(folder)));
            return WalkStep::Descend;
        }
        // A resumed folder starts at the page the state kept, not at page 1.
        if (state.page() != 1)
            log(QStringLiteral("%1 debug: resuming full listing, page %3 %2")
                    .arg(tag, Folder::toString(folder), QString::number(state.page())));
        result = getFolderDocumentsResumable(folder, state);
        // The first failure stops the walk and its status is returned; with no failure the default
        // OK status stands.
        return result.isOk() ? WalkStep::Descend : WalkStep::Stop;
    });
    return result;
}

VStatus AccountLister::getFolderDocumentsResumable(const FolderPtr &folder, ListingState &state)
{
    QMutexLocker locker(&connection_->sessionMutex());
    for (int page = state.page();; ++page) {
        // The page is stored before it is fetched: if pages 1 and 2 succeed and page 3 fails, the
        // state names page 3 and a resume asks for it again.
        state.setPage(page);
        bool lastPage = false;
        const VStatus status = getDocumentsPage(folder, page, lastPage);
        if (!status.isOk())
            return status;
        if (lastPage)
            return VStatus();
    }
}

VStatus AccountLister::getFolderDocuments(const FolderPtr &folder)
{
    QMutexLocker locker(&connection_->sessionMutex());
    // Same loop as the resumable one, but always from page 1 and keeping no state.
    for (int page = 1;; ++page) {
        bool lastPage = false;
        const VStatus status = getDocumentsPage(folder, page, lastPage);
        if (!status.isOk())
            return status;
        if (lastPage)
            return VStatus();
    }
}

VStatus AccountLister::getDocumentsPage(const FolderPtr &folder, int page, bool &lastPage)
{
    return DocumentPageFetcher(*connection_, folder).fetchPage(page, lastPage);
}

VStatus AccountLister::doPartialListing(std::unique_ptr<AccountContent> &content,
                                        std::unique_ptr<AccountContent> roomList)
{
    // The session mutex is held for the whole partial listing, events included.
    QMutexLocker locker(&connection_->sessionMutex());
    // A partial listing applies events to an existing model, so without one it fails.
    if (!content)
        return VStatus(VStatus::InternalError, QString());
    const VStatus status = roomList ? VStatus() : fetchRoomList(*connection_, roomList);
    if (!status.isOk() || !roomList)
        return status;
    if (listingState_)
        listingState_->startResume();
    const VStatus listed = listUnlistedRooms(*content, *roomList);
    if (!listed.isOk())
        return listed;
    // Reached only when every unlisted room was listed; the room list then moves on to the partial
    // listing.
    listingState_.reset();
    removeRoomsMissingFrom(*content, *roomList);
    return partial_->update(content, std::move(roomList));
}

VStatus AccountLister::listUnlistedRooms(AccountContent &model, AccountContent &roomList)
{
    for (const RoomPtr &server : roomList.rooms()) {
        const RoomPtr room = model.findRoom(server->id());
        // Rooms the model does not know are left out here.
        if (!room)
            continue;
        // Set before any skip, so a room taken over by an external service is marked as such even
        // when its listing is skipped.
        room->setExternalServiceSynchronizing(server->externalServiceSynchronizing());
        // The room's rights hold from this list on, whether or not its
        // content changed: the root folder goes with the room's tree.
        copyRoomFlags(*server, *room);
        if (server->externalServiceSynchronizing())
            continue;
        if (isAborted())
            return aborted();
        // Rooms already listed are brought up to date by events, not listed again.
        if (room->listed())
            continue;
        log(QStringLiteral("%1 tmp: full listing refreshing-empty %2")
                .arg(PartialTag, Room::toString(room)));
        // Only name and service are taken here, as the flags were copied above.
        room->setName(server->name());
        room->setService(server->service());
        const VStatus status = listRoom(room, server);
        if (!status.isOk())
            return status;
    }
    return VStatus();
}

bool AccountLister::partialApplyUpdate(AccountContent &model, const ServerEvent &event)
{
    return partial_->eventApplier().apply(model, event);
}

VStatus AccountLister::partialFixSelection(AccountContent &newModel, AccountContent &oldModel)
{
    return partial_->selectionCorrector().fixSelection(newModel, oldModel);
}

VStatus AccountLister::partialCreateNewFolders(AccountContent &newModel, const RoomPtr &corrector)
{
    return partial_->selectionCorrector().createNewFolders(newModel, corrector);
}

VStatus AccountLister::partialDeleteSpuriousFolders(const RoomPtr &room, AccountContent &corrector)
{
    return partial_->selectionCorrector().deleteSpuriousFolders(room, corrector);
}

VStatus AccountLister::partialListSelection(AccountContent &newModel)
{
    return partial_->listSelection(newModel);
}

const QSet<QString> &AccountLister::selectedFolders() const
{
    return partial_->selectedFolders();
}

VStatus AccountLister::partialGetUpdates(const QString &roomId, qint64 start,
                                         ServerEventList &events, qint64 *lastRevisionRead)
{
    // A fresh fetcher on each call, so lastRevisionRead covers only this call's pages.
    EventFetcher fetcher(*connection_);
    const VStatus status = fetcher.fetch(roomId, start, events);
    // Written even when fetching failed, holding the newest revision read before the failure.
    if (lastRevisionRead)
        *lastRevisionRead = fetcher.lastRevisionRead();
    return status;
}

VStatus AccountLister::partialGetUpdatesPage(const QString &roomId, qint64 start,
                                             ServerEventList &events, bool &lastPage)
{
    // A single page; the fetcher's newest revision read is not passed on.
    return EventFetcher(*connection_).fetchPage(roomId, start, events, lastPage);
}
