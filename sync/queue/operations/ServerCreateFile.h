#pragma once

#include "sync/queue/operations/ServerFileUpload.h"

// Uploads a local file that has no document yet and records the new
// document in both contents.
class ServerCreateFile : public ServerFileUpload
{
public:
    using ServerFileUpload::ServerFileUpload;
    Outcome run() override;

private:
    void recordDocument(const FilePtr &document, const FolderPtr &parent);
};
