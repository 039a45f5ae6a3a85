#pragma once

#include "core/base/VStatus.h"
#include "sync/listing/SelectionCorrector.h"
#include "sync/listing/ServerEvent.h"
#include "sync/listing/ServerEventApplier.h"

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
    VStatus listSelection(AccountContent &newModel);

    ServerEventApplier &eventApplier() { return applier_; }
    SelectionCorrector &selectionCorrector() { return corrector_; }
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

    AccountLister &lister_;
    VNetworkConnection *connection_;
    // Folders whose documents are still to be listed; the applier and the
    // corrector add to it.
    QSet<QString> selectedFolders_;
    // By room id, the revision of the newest event element this listing read.
    QHash<QString, qint64> lastRevisionRead_;
    ServerEventApplier applier_;
    SelectionCorrector corrector_;
};
