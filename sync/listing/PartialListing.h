#pragma once

#include "core/base/VStatus.h"
#include "core/model/ModelTypes.h"
#include "sync/listing/ServerEvent.h"

#include <QHash>
#include <QSet>
#include <QString>

#include <memory>

class AccountContent;
class AccountLister;
class VNetworkConnection;

// The partial listing: the rooms' events since their stored revisions,
// applied to a new model built from the room list and the old folder trees,
// then the folder selection checked against the server's folder trees. The
// lister fetches the events and lists the folders that became selected.
class PartialListing
{
public:
    PartialListing(AccountLister &lister, VNetworkConnection *connection);
    PartialListing(const PartialListing &) = delete;
    PartialListing &operator=(const PartialListing &) = delete;

    // Brings content, whose rooms are all listed, to the revisions of
    // roomList; content is replaced by the new model, kept, or emptied.
    VStatus update(std::unique_ptr<AccountContent> &content,
                   std::unique_ptr<AccountContent> roomList);
    bool applyUpdate(AccountContent &model, const ServerEvent &event);
    VStatus fixSelection(AccountContent &newModel, AccountContent &oldModel);
    VStatus createNewFolders(AccountContent &newModel, const RoomPtr &corrector);
    VStatus deleteSpuriousFolders(const RoomPtr &room, AccountContent &corrector);
    VStatus listSelection(AccountContent &newModel);

    const QSet<QString> &selectedFolders() const { return selectedFolders_; }

private:
    bool isAborted() const;
    void log(const QString &line) const;
    VStatus collectEvents(std::unique_ptr<AccountContent> &content, AccountContent &roomList,
                          ServerEventList &events);
    VStatus finish(std::unique_ptr<AccountContent> &content,
                   std::unique_ptr<AccountContent> roomList, ServerEventList &events);
    VStatus applyEvents(AccountContent &model, const ServerEventList &events);
    void advanceToLastRead(AccountContent &model) const;

    // One per kind of event: false when the model cannot take it.
    bool addNewFolder(AccountContent &model, const FolderPtr &folder);
    bool addNewDocument(AccountContent &model, const FilePtr &file);
    bool modifyDocument(AccountContent &model, const FilePtr &file);
    bool deleteFolder(AccountContent &model, const QString &id);
    bool deleteDocument(AccountContent &model, const QString &id);
    bool renameFolder(AccountContent &model, const ServerRenamedContent &rename);
    bool renameDocument(AccountContent &model, const ServerRenamedContent &rename);
    bool moveFolder(AccountContent &model, const ServerMovedContent &move);
    bool moveDocument(AccountContent &model, const ServerMovedContent &move);
    void logMissingDestination(const ServerMovedContent &move) const;
    bool changeSelection(AccountContent &model, const ServerSelectionChange &selection);

    // The room of newModel whose folder tree the reference room's must
    // correct, or null when it is skipped.
    RoomPtr roomToCorrect(const RoomPtr &reference, AccountContent &newModel,
                          AccountContent &oldModel) const;
    VStatus correctRoom(AccountContent &newModel, const RoomPtr &room, const RoomPtr &reference,
                        AccountContent &corrector);

    AccountLister &lister_;
    VNetworkConnection *connection_;
    QSet<QString> selectedFolders_;
    // By room id, the revision of the newest event element this listing read.
    QHash<QString, qint64> lastRevisionRead_;
};
