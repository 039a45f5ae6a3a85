#pragma once

#include "core/fs/EntryKind.h"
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
    // What stands on disk is a link, FIFO, socket or device node.
    static bool isUnsyncedEntry(EntryKind onDisk);
    Outcome leaveUnsyncedEntry(const QString &target, EntryKind onDisk) const;
    FilePtr newRecord() const;
    void recordDownload(const FilePtr &record, const FolderPtr &parent,
                        const LocalFilePtr &parentLocal, const QString &target);
};
