#pragma once

#include "sync/queue/conflicts/ConflictGroup.h"

// Transfers that cannot succeed are left out of this pass and come back at
// the next build: documents without content to download, uploads once the
// account's quota is used up, and files of a type the room's service does
// not take.
class TransferLimitRules : public ConflictGroup
{
public:
    using ConflictGroup::ConflictGroup;
    bool apply() override;

private:
    void dropDocumentsWithoutContent();
    void dropUploadsOverQuota();
    void dropUnsupportedTypes();
};
