#pragma once

#include "sync/queue/operations/ServerFileUpload.h"

// Uploads a file that the user sent to a room through the context menu,
// from wherever it lies, into the room's root. The document reaches the
// model with a later listing.
class ServerExternCreateFile : public ServerFileUpload
{
public:
    using ServerFileUpload::ServerFileUpload;
    Outcome run() override;

private:
    bool hasValidNames(const QString &path);
    void forgetRequest() const;
};
