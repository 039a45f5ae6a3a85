#pragma once

#include "sync/queue/operations/ServerFileUpload.h"

// Uploads the changed content of a known document as its new revision.
class ServerModifyFile : public ServerFileUpload
{
public:
    using ServerFileUpload::ServerFileUpload;
    Outcome run() override;

private:
    void carryDocumentId(const QString &path) const;
    void recordRevision(const FilePtr &revision, const FilePtr &listedRecord,
                        const LocalFilePtr &local);
};
