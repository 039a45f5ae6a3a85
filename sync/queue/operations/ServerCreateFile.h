#pragma once

#include "sync/queue/operations/ServerFileUpload.h"

struct CreatedAhead;

// Uploads a local file that has no document yet and records the new
// document in both contents.
class ServerCreateFile : public ServerFileUpload
{
public:
    using ServerFileUpload::ServerFileUpload;
    Outcome run() override;

private:
    // The document a transfer worker created before the file's turn: the
    // file, as it was copied, is now synced; what happened to it since is
    // an edit or a removal of a synced file.
    Outcome recordCreatedAhead(const CreatedAhead &created);
    // The stream naming the document is written only on a file still there.
    // The id goes to the file through original where it is open (the file
    // the upload read, wherever the user moved it since), else by its path.
    FilePtr recordDocument(const FilePtr &document, const FolderPtr &parent, bool onDisk = true,
                           int original = -1);
};
