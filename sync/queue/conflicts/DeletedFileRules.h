#pragma once

#include "sync/queue/conflicts/ConflictGroup.h"

// Documents deleted on the server that the user moved, changed or copied. A
// local change wins over the deletion and goes up as a new document; a local
// move does not, and the file goes to the trash with the deletion.
class DeletedFileRules : public ConflictGroup
{
public:
    using ConflictGroup::ConflictGroup;
    bool apply() override;

private:
    void keepDeletionOverMove(const FilePtr &file);
    void keepLocalChange(const FilePtr &file);
    void forgetMovedCopies(const FilePtr &file);
};
