/*
 * Brings an account model forward from the rooms' journals. update has the lister fetch each
 * room's events since its stored revision and sorts them by revision; unless nothing changed,
 * finish builds the new model from the room list with the old rooms' content swapped in. It
 * applies the events, raises room revisions to the newest read, has the corrector check the
 * selection against the old model, and listSelection lists the documents of folders the applier
 * and corrector marked. lastRevisionRead_ is reset in update and selectedFolders_ in finish, so
 * each pass starts empty.
 */
#include "sync/listing/PartialListing.h"

#include "core/model/AccountContent.h"
#include "core/model/Folder.h"
#include "core/model/Room.h"
#include "net/api/VNetworkConnection.h"
#include "sync/listing/AccountLister.h"
#include "sync/listing/ListingHelpers.h"

#include <QMutexLocker>

#include <algorithm>

namespace {
const QString Tag = QStringLiteral("AccountLister::doPartialListing");

VStatus aborted()
{
    return VStatus(VStatus::Aborted, QString());
}

// Only these failures leave content as it was; any other fetch failure empties it before
// returning.
bool keepsModel(const VStatus &status)
{
    return status.code() == VStatus::NetworkError || status.code() == VStatus::CertificateError ||
           status.code() == VStatus::ServerOverload;
}

// A room new on the server may have no events at all (an empty room): it
// still changes the model. A room its service is still filling stays out
// until it is done.
bool holdsNewRoom(const AccountContent &model, const AccountContent &roomList)
{
    const QList<RoomPtr> &rooms = roomList.rooms();
    return std::any_of(rooms.cbegin(), rooms.cend(), [&model](const RoomPtr &room) {
        return !room->externalServiceSynchronizing() && !model.findRoom(room->id());
    });
}
} // namespace

PartialListing::PartialListing(AccountLister &lister, VNetworkConnection *connection)
    : lister_(lister)
    , connection_(connection)
    , applier_(connection, selectedFolders_)
    , corrector_(connection, selectedFolders_)
{}

bool PartialListing::isAborted() const
{
    return connection_->isAborted();
}

void PartialListing::log(const QString &line) const
{
    connection_->log(line);
}

VStatus PartialListing::update(std::unique_ptr<AccountContent> &content,
                               std::unique_ptr<AccountContent> roomList)
{
    ServerEventList events;
    // Cleared per pass so advanceToLastRead only raises rooms read in this pass.
    lastRevisionRead_.clear();
    const VStatus collected = collectEvents(content, *roomList, events);
    if (!collected.isOk())
        return collected;
    // Stable, so events that compare equal keep the order they were fetched in.
    std::stable_sort(events.begin(), events.end(), eventRevisionLess);
    // The old model stays; only revisions move, e.g. a room stored at 40 whose journal showed just
    // a deleted revision 41 goes to 41.
    if (events.isEmpty() && !holdsNewRoom(*content, *roomList)) {
        log(QStringLiteral("%1 tmp: no room updates to apply, finish").arg(Tag));
        advanceToLastRead(*content);
        return VStatus();
    }
    return finish(content, std::move(roomList), events);
}

VStatus PartialListing::collectEvents(std::unique_ptr<AccountContent> &content,
                                      AccountContent &roomList, ServerEventList &events)
{
    for (const RoomPtr &server : roomList.rooms()) {
        const RoomPtr known = content->findRoom(server->id());
        // A room the model does not know starts from 0, so its whole journal is read.
        const qint64 stored = known ? known->revision() : 0;
        if (server->externalServiceSynchronizing()) {
            log(QStringLiteral("%1 tmp: room is refreshing, skip %2")
                    .arg(Tag, Room::toString(server)));
            // The room keeps its stored revision in the new model, so its events are read on a
            // later pass rather than passed over.
            server->setRevision(stored);
            continue;
        }
        if (stored < server->revision()) {
            qint64 lastRead = 0;
            // Marks where this room's events begin in the shared list, so only they go to its kept
            // places.
            const qsizetype first = events.size();
            const VStatus status =
                lister_.partialGetUpdates(server->id(), stored, events, &lastRead);
            lastRevisionRead_.insert(server->id(), lastRead);
            if (!status.isOk()) {
                if (!keepsModel(status))
                    content.reset();
                return status;
            }
            // The kept places then stand where this listing stands, so a later FolderNow look
            // reads from here rather than from the journal's start.
            lister_.keptPlaces().take(server->id(), stored, lastRead, events.mid(first));
        }
        if (isAborted())
            return aborted();
    }
    return VStatus();
}

VStatus PartialListing::finish(std::unique_ptr<AccountContent> &content,
                               std::unique_ptr<AccountContent> roomList, ServerEventList &events)
{
    // The old model is moved out first; content stays null on any failure below.
    const std::unique_ptr<AccountContent> oldModel = std::move(content);
    for (const RoomPtr &room : roomList->rooms()) {
        // Rooms already known exchange content with their old counterpart, so events apply on top
        // of the old folder trees.
        if (const RoomPtr old = oldModel->findRoom(room->id()))
            room->swapContent(old);
    }
    keepUnreadableRooms(*oldModel, *roomList);
    roomList->rebuildIndex();
    // The pseudo room exists only while events are applied and is removed before the status is
    // checked, so it never reaches the returned model.
    const RoomPtr pseudo = Room::create();
    pseudo->setId(AccountLister::NoSuchRoomId);
    roomList->addRoom(pseudo);
    // Cleared before applying, since the applier and the corrector add to it.
    selectedFolders_.clear();

    const VStatus applied = applyEvents(*roomList, events);
    roomList->removeRoom(pseudo);
    if (!applied.isOk())
        return applied;
    advanceToLastRead(*roomList);
    VStatus status = corrector_.fixSelection(*roomList, *oldModel);
    if (!status.isOk())
        return status;
    status = listSelection(*roomList);
    if (!status.isOk())
        return status;
    content = std::move(roomList);
    return VStatus();
}

VStatus PartialListing::applyEvents(AccountContent &model, const ServerEventList &events)
{
    for (const ServerEventPtr &event : events) {
        if (isAborted())
            return aborted();
        if (!applier_.apply(model, *event))
            return VStatus(VStatus::InternalError, QString());
        // Each applied event sets its room's revision, leaving the room at the newest event
        // applied.
        if (const RoomPtr room = model.findRoom(event->roomId))
            room->setRevision(event->revision);
    }
    return VStatus();
}

// Events the journal holds but no record carries (a deleted revision) still
// count as read: otherwise the room's revision would stay behind the
// server's and every room check would start another listing for nothing.
void PartialListing::advanceToLastRead(AccountContent &model) const
{
    for (auto it = lastRevisionRead_.cbegin(); it != lastRevisionRead_.cend(); ++it) {
        const RoomPtr room = model.findRoom(it.key());
        // Only raises: a room at 57 after applying with lastRead 60 goes to 60; one already at 60
        // stays.
        if (room && room->revision() < it.value())
            room->setRevision(it.value());
    }
}

VStatus PartialListing::listSelection(AccountContent &newModel)
{
    // The session mutex is held across every document fetch of the loop.
    QMutexLocker locker(&connection_->sessionMutex());
    const QString tag = QStringLiteral("AccountLister::partialListSelection");
    // Ids are copied because the loop removes each from selectedFolders_ once listed; a failure
    // leaves the unlisted ones in the set.
    const QList<QString> ids(selectedFolders_.begin(), selectedFolders_.end());
    for (const QString &id : ids) {
        const FolderPtr folder = newModel.findFolder(id);
        if (!folder) {
            log(QStringLiteral("%1 error: not found folder id=%2").arg(tag, id));
            return VStatus(VStatus::InternalError, QString());
        }
        // Cleared first so the old file list does not remain beside what getFolderDocuments
        // brings.
        clearFiles(folder);
        const VStatus status = lister_.getFolderDocuments(folder);
        if (!status.isOk())
            return status;
        selectedFolders_.remove(id);
    }
    return VStatus();
}
