#pragma once

#include "sync/queue/conflicts/ConflictGroup.h"

// Local file changes the server would refuse stay local for this pass: files
// in places that take no documents, and new revisions of documents that
// take none.
class ReadOnlyFileRules : public ConflictGroup
{
public:
    using ConflictGroup::ConflictGroup;
    bool apply() override;

private:
    void dropNewFiles();
    void dropChangedAndMovedFiles();
    void dropCopies();
    // Also true for a document the listing does not hold: nothing is sent
    // for a document whose rights are unknown.
    bool refusesRevisions(const FilePtr &file) const;
    void logRefused(const LocalFilePtr &item) const;
};
