#pragma once

#include "sync/queue/operations/LocalFileDownload.h"

// Downloads the newest revision of a known document over its local file,
// unless the file changed on disk since the build looked at it.
class LocalModifyFile : public LocalFileDownload
{
public:
    using LocalFileDownload::LocalFileDownload;
    Outcome run() override;

private:
    ReplaceCondition seenState(const FilePtr &record, const LocalFilePtr &local) const;
    void recordRevision(const FilePtr &record, const LocalFilePtr &local);
};
