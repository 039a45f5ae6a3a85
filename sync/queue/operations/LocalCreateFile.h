#pragma once

#include "sync/queue/operations/LocalFileDownload.h"

// Downloads a document that is new on the server into its folder on disk
// and records it in the known content.
class LocalCreateFile : public LocalFileDownload
{
public:
    using LocalFileDownload::LocalFileDownload;
    Outcome run() override;

private:
    // The local folder the file goes into; null (logged) when there is none
    // to use.
    LocalFilePtr parentItem(const FolderPtr &parent) const;
    // A link, FIFO, socket or device node the tree does not hold is there.
    bool isUnsyncedEntry(const QString &target) const;
    Outcome leaveUnsyncedEntry(const QString &target) const;
    FilePtr newRecord() const;
    void recordDownload(const FilePtr &record, const FolderPtr &parent,
                        const LocalFilePtr &parentLocal, const QString &target);
};
