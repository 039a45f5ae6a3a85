/*
 * startResume arms skip flags from the recorded point; enterRoom and enterFolder then refuse other
 * ids until the recorded one arrives, which clears its flag.
 */
#include "sync/listing/ListingState.h"

bool ListingState::startResume()
{
    resumingRoom_ = !roomId_.isEmpty();
    resumingFolder_ = resumingRoom_ && !folderKey_.isEmpty();
    return resumingFolder_;
}

bool ListingState::enterRoom(const QString &id)
{
    if (id != roomId_) {
        if (resumingRoom_)
            return false;
        roomId_ = id;
        folderKey_.clear();
        resumingFolder_ = false;
    }
    resumingRoom_ = false;
    return true;
}

bool ListingState::enterFolder(const QString &key)
{
    if (key != folderKey_) {
        if (resumingFolder_)
            return false;
        folderKey_ = key;
        // Only a folder other than the recorded one restarts at page 1.
        page_ = 1;
    }
    resumingFolder_ = false;
    return true;
}
