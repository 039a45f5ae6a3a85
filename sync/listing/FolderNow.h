#pragma once

#include "core/base/VStatus.h"
#include "core/model/ModelTypes.h"

#include <QString>

class KeptPlaces;
class VNetworkConnection;

// What one server folder holds at this moment, asked of the server itself
// rather than of a listing taken earlier in the pass: the room's folder tree,
// the first page of the folder's documents and, for a folder that both show
// empty, the room's journal, which alone still names the folders deselected
// for this computer. The journal is read from where the kept places of the
// room stand, when there are such places.
class FolderNow
{
public:
    enum class Content
    {
        Empty,
        // It holds something, whether this computer shows it or not.
        NotEmpty,
        Gone,
        // The server could not be asked: nothing may be assumed.
        Unknown
    };

    struct Answer
    {
        Content content = Content::Unknown;
        VStatus status;
    };

    // kept: the places the engine keeps, which the look brings forward;
    // null: the journal is read from its start.
    static Answer lookUp(VNetworkConnection &connection, const QString &roomId,
                         const QString &folderId, KeptPlaces *kept = nullptr);

private:
    static Answer lookForHidden(VNetworkConnection &connection, const RoomPtr &room,
                                const QString &folderId, KeptPlaces &kept);
};
