#pragma once

#include "core/base/VStatus.h"
#include "core/model/ModelTypes.h"

#include <QString>

class VNetworkConnection;

// What one server folder holds at this moment, asked of the server itself
// rather than of a listing taken earlier in the pass: the room's folder tree,
// the first page of the folder's documents and, for a folder that both show
// empty, the room's journal, which alone still names the folders deselected
// for this computer.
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

    static Answer lookUp(VNetworkConnection &connection, const QString &roomId,
                         const QString &folderId);

private:
    static Answer lookForHidden(VNetworkConnection &connection, const RoomPtr &room,
                                const QString &folderId);
};
