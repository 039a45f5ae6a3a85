#pragma once

#include "core/model/ModelTypes.h"
#include "sync/listing/ServerEvent.h"

#include <QSet>
#include <QString>

class AccountContent;
class VNetworkConnection;

// Applies one server event at a time to a content model: new, changed,
// renamed, moved and deleted folders and documents, and changes of the
// folder selection, which it records in the selected-folders set it shares
// with the rest of the partial listing.
class ServerEventApplier
{
public:
    ServerEventApplier(VNetworkConnection *connection, QSet<QString> &selectedFolders);
    ServerEventApplier(const ServerEventApplier &) = delete;
    ServerEventApplier &operator=(const ServerEventApplier &) = delete;

    // False when the model cannot take the event.
    bool apply(AccountContent &model, const ServerEvent &event);

private:
    void log(const QString &line) const;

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

    VNetworkConnection *connection_;
    QSet<QString> &selected_;
};
