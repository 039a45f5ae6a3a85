#pragma once

#include "core/base/VStatus.h"

#include <QString>

class VNetworkConnection;

// What one server folder holds at this moment, asked of the server itself
// rather than of a listing taken earlier in the pass: the room's folder tree
// and the first page of the folder's documents.
class FolderNow
{
public:
    enum class Content
    {
        Empty,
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
};
