#pragma once

#include "core/base/VStatus.h"
#include "core/model/ModelTypes.h"

#include <QSet>
#include <QString>

class AccountContent;
class VNetworkConnection;

// Checks the folder trees of a freshly updated model against the server's
// own folder trees, room by room where the room's revision went up: folders
// the server has and the model lacks are added (and recorded in the shared
// selected-folders set, so that their documents get listed), folders the
// server no longer has are removed.
class SelectionCorrector
{
public:
    SelectionCorrector(VNetworkConnection *connection, QSet<QString> &selectedFolders);
    SelectionCorrector(const SelectionCorrector &) = delete;
    SelectionCorrector &operator=(const SelectionCorrector &) = delete;

    VStatus fixSelection(AccountContent &newModel, AccountContent &oldModel);
    VStatus createNewFolders(AccountContent &newModel, const RoomPtr &corrector);
    VStatus deleteSpuriousFolders(const RoomPtr &room, AccountContent &corrector);

private:
    bool isAborted() const;
    void log(const QString &line) const;
    // The room of newModel whose folder tree the reference room's must
    // correct, or null when it is skipped.
    RoomPtr roomToCorrect(const RoomPtr &reference, AccountContent &newModel,
                          AccountContent &oldModel) const;
    VStatus correctRoom(AccountContent &newModel, const RoomPtr &room, const RoomPtr &reference,
                        AccountContent &corrector);

    VNetworkConnection *connection_;
    QSet<QString> &selected_;
};
