/*
 * Re-checks a freshly updated content model against folder trees fetched again from the server,
 * holding the connection's session mutex for the whole pass. fixSelection loads a room list into a
 * separate corrector model and uses roomToCorrect to pick the rooms worth correcting. For each
 * picked room, correctRoom fetches the room's folders, indexes them, adds the folders the model
 * lacks and then removes the folders the server lacks. Every added folder id also goes into the
 * selected-folders set, which the caller owns and passes in by reference. The first failing
 * status, or an abort seen during a walk, ends the pass; rooms already corrected stay corrected.
 */
#include "sync/listing/SelectionCorrector.h"

#include "core/model/AccountContent.h"
#include "core/model/Folder.h"
#include "core/model/Room.h"
#include "net/api/VNetworkConnection.h"
#include "sync/listing/FolderWalk.h"
#include "sync/listing/ListingHelpers.h"

#include <QMutexLocker>

namespace {
// Prefix for the log lines of the whole pass; each helper adds its own tag.
const QString FixSelectionTag = QStringLiteral("AccountLister::partialFixSelection");

// Status a walk hands back when the connection reports an abort between two folders; it carries an
// empty message.
VStatus aborted()
{
    return VStatus(VStatus::Aborted, QString());
}
} // namespace

SelectionCorrector::SelectionCorrector(VNetworkConnection *connection,
                                       QSet<QString> &selectedFolders)
    : connection_(connection)
    , selected_(selectedFolders)
{}

bool SelectionCorrector::isAborted() const
{
    return connection_->isAborted();
}

void SelectionCorrector::log(const QString &line) const
{
    connection_->log(line);
}

VStatus SelectionCorrector::fixSelection(AccountContent &newModel, AccountContent &oldModel)
{
    // The lock stays held across the room-list fetch and every room's folder fetch, until the
    // function returns.
    QMutexLocker locker(&connection_->sessionMutex());
    std::unique_ptr<AccountContent> corrector;
    // A good status with a null model ends the pass as a success, with neither model touched.
    const VStatus status = fetchRoomList(*connection_, corrector);
    if (!status.isOk() || !corrector)
        return status;
    // Only rooms the server lists are visited, so rooms that exist only in newModel are never
    // corrected here.
    for (const RoomPtr &reference : corrector->rooms()) {
        const RoomPtr room = roomToCorrect(reference, newModel, oldModel);
        if (!room)
            continue;
        const VStatus corrected = correctRoom(newModel, room, reference, *corrector);
        if (!corrected.isOk())
            return corrected;
    }
    return VStatus();
}

RoomPtr SelectionCorrector::roomToCorrect(const RoomPtr &reference, AccountContent &newModel,
                                          AccountContent &oldModel) const
{
    // Worked case: old revision 7 with reference revision 7 is skipped; reference revision 8 is
    // corrected; with no old room at all the room is always corrected, as long as no sync is
    // running on either side.
    if (reference->externalServiceSynchronizing()) {
        log(QStringLiteral("%1 tmp: corrector is refreshing %2")
                .arg(FixSelectionTag, Room::toString(reference)));
        return RoomPtr();
    }
    // A room the server has but newModel lacks is only logged, never added here.
    const RoomPtr room = newModel.findRoom(reference->id());
    if (!room) {
        log(QStringLiteral("%1 tmp: new room appeared: %2")
                .arg(FixSelectionTag, Room::toString(reference)));
        return RoomPtr();
    }
    if (room->externalServiceSynchronizing()) {
        log(QStringLiteral("%1 tmp: room refreshing").arg(FixSelectionTag));
        return RoomPtr();
    }
    const RoomPtr old = oldModel.findRoom(reference->id());
    if (old && old->revision() >= reference->revision())
        return RoomPtr();
    return room;
}

VStatus SelectionCorrector::correctRoom(AccountContent &newModel, const RoomPtr &room,
                                        const RoomPtr &reference, AccountContent &corrector)
{
    // The indexing must come before deleteSpuriousFolders, which matches the model room's folders
    // through the corrector's findSameFolder; createNewFolders instead matches against newModel.
    VStatus step = connection_->getFolders(reference);
    if (!step.isOk())
        return step;
    corrector.indexFolderTree(reference->rootFolder());
    step = createNewFolders(newModel, reference);
    if (!step.isOk())
        return step;
    return deleteSpuriousFolders(room, corrector);
}

VStatus SelectionCorrector::createNewFolders(AccountContent &newModel, const RoomPtr &corrector)
{
    const QString tag = QStringLiteral("AccountLister::partialCreateNewFolders");
    VStatus result;
    // The visitor sees a folder before its children, so a folder added here is found as the parent
    // when its children come up. A folder whose parent can't be matched, including a root with no
    // parent, is logged and skipped, and the walk still goes into it.
    walkFolders(corrector->rootFolder(), [&](const FolderPtr &reference) {
        if (newModel.findSameFolder(reference))
            return WalkStep::Descend;
        const FolderPtr referenceParent = reference->parentFolder();
        const FolderPtr parent =
            referenceParent ? newModel.findSameFolder(referenceParent) : FolderPtr();
        if (!parent) {
            log(QStringLiteral("%1 error: not found parent: %2")
                    .arg(tag, Folder::toString(referenceParent)));
            return WalkStep::Descend;
        }
        // The new folder takes only the reference's id and name; files and other fields are not
        // copied.
        const FolderPtr created = Folder::create();
        created->setId(reference->id());
        created->setName(reference->name());
        parent->addFolder(created);
        selected_.insert(created->id());
        log(QStringLiteral("%1 tmp: adding %2").arg(tag, Folder::toString(created)));
        // Abort is checked after each added folder; Stop ends the walk, and otherwise result keeps
        // its default, successful status.
        if (!isAborted())
            return WalkStep::Descend;
        result = aborted();
        return WalkStep::Stop;
    });
    return result;
}

VStatus SelectionCorrector::deleteSpuriousFolders(const RoomPtr &room, AccountContent &corrector)
{
    const QString tag = QStringLiteral("AccountLister::partialDeleteSpuriousFolders");
    VStatus result;
    // Any model folder the corrector index doesn't know is detached from its parent. SkipBelow
    // keeps the walk out of its children, which leave the tree with it. A parentless folder is not
    // removed, but its children are still skipped.
    walkFolders(room->rootFolder(), [&](const FolderPtr &folder) {
        WalkStep step = WalkStep::Descend;
        if (!corrector.findSameFolder(folder)) {
            log(QStringLiteral("%1 tmp: removing %2").arg(tag, Folder::toString(folder)));
            if (const FolderPtr parent = folder->parentFolder())
                parent->removeFolder(folder);
            step = WalkStep::SkipBelow;
        }
        // Abort is checked after every visited folder, not only after removals.
        if (!isAborted())
            return step;
        result = aborted();
        return WalkStep::Stop;
    });
    return result;
}
