#pragma once

#include "core/base/VStatus.h"
#include "core/model/ModelTypes.h"
#include "sync/listing/KeptPlaces.h"
#include "sync/listing/ServerEvent.h"

#include <QSet>
#include <QString>

#include <memory>

class AccountContent;
class ListingState;
class PartialListing;
class VNetworkConnection;

// Builds the server side of one account's content from the web API: in full
// (room list, folder trees, documents page by page, resumable within a room
// after a transient failure) or by applying the rooms' journal events since
// the stored revisions. Runs on the engine thread only.
class AccountLister
{
public:
    static constexpr int PageSize = 20;
    static const QString NoSuchRoomId;

    explicit AccountLister(VNetworkConnection *connection);
    ~AccountLister();
    AccountLister(const AccountLister &) = delete;
    AccountLister &operator=(const AccountLister &) = delete;

    // Full listing into content (made when empty). Both listings start
    // from roomList when given (the server's room list, fetched moments
    // before by the same pass), else they ask the server for it.
    VStatus fullListing(std::unique_ptr<AccountContent> &content,
                        std::unique_ptr<AccountContent> roomList = nullptr);
    VStatus listRoom(const RoomPtr &modelRoom, const RoomPtr &serverRoom);
    VStatus fullListingResumable(const RoomPtr &room, ListingState &state);
    VStatus fullGetDocuments(const RoomPtr &room, ListingState &state);
    VStatus getFolderDocumentsResumable(const FolderPtr &folder, ListingState &state);
    VStatus getFolderDocuments(const FolderPtr &folder);
    VStatus getDocumentsPage(const FolderPtr &folder, int page, bool &lastPage);

    // Partial listing: content must hold a model; it is replaced by the new
    // one, kept, or emptied (the next listing is then a full one).
    VStatus doPartialListing(std::unique_ptr<AccountContent> &content,
                             std::unique_ptr<AccountContent> roomList = nullptr);
    bool partialApplyUpdate(AccountContent &model, const ServerEvent &event);
    VStatus partialFixSelection(AccountContent &newModel, AccountContent &oldModel);
    VStatus partialCreateNewFolders(AccountContent &newModel, const RoomPtr &corrector);
    VStatus partialDeleteSpuriousFolders(const RoomPtr &room, AccountContent &corrector);
    VStatus partialListSelection(AccountContent &newModel);

    // Server events. lastRevisionRead, when given, takes the revision of the
    // newest element read, skipped ones included (0 when none).
    VStatus partialGetUpdates(const QString &roomId, qint64 start, ServerEventList &events,
                              qint64 *lastRevisionRead = nullptr);
    VStatus partialGetUpdatesPage(const QString &roomId, qint64 start, ServerEventList &events,
                                  bool &lastPage);

    const QSet<QString> &selectedFolders() const;
    // Follows the events the partial listings read.
    KeptPlaces &keptPlaces() { return keptPlaces_; }
    const ListingState *listingState() const { return listingState_.get(); }

private:
    bool isAborted() const;
    void log(const QString &line) const;
    VStatus listRooms(AccountContent &model, const AccountContent &roomList);
    VStatus updateKnownRoom(const RoomPtr &known, const RoomPtr &server);
    VStatus addRoom(AccountContent &model, const RoomPtr &server);
    VStatus listUnlistedRooms(AccountContent &model, AccountContent &roomList);

    VNetworkConnection *connection_;
    std::unique_ptr<ListingState> listingState_;
    KeptPlaces keptPlaces_;
    std::unique_ptr<PartialListing> partial_;
};
