#pragma once

#include "sync/queue/conflicts/ConflictGroup.h"

// A new local folder inside a server folder that takes no sub-folders stays
// on disk only; it is found again, and left out again, at every build.
class ReadOnlyFolderRules : public ConflictGroup
{
public:
    using ConflictGroup::ConflictGroup;
    bool apply() override;
};
