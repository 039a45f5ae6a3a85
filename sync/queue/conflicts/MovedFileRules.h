#pragma once

#include "sync/queue/conflicts/ConflictGroup.h"

// Documents moved or renamed on the server: the server's name and place win
// over a local move or change of the same file, and over any local file that
// stands at the new place. The same file moved alike on both sides, with the
// same bytes, is no conflict; with other bytes the move alone is settled.
class MovedFileRules : public ConflictGroup
{
public:
    using ConflictGroup::ConflictGroup;
    bool apply() override;

private:
    // True when the same file was moved or changed locally too.
    bool settleSameFile(const FilePtr &document);
    bool movedLocally(const FilePtr &known) const;
    void settleAtNewPlace(const FilePtr &document);
    void settle(const LocalFilePtr &loser, int conflictKind);
};
