#include "sync/listing/ListingHelpers.h"

#include "core/base/VStatus.h"
#include "core/model/Folder.h"

void clearSubFolders(const FolderPtr &folder)
{
    for (const FolderPtr &sub : folder->subFolders())
        folder->removeFolder(sub);
}

void clearFiles(const FolderPtr &folder)
{
    for (const FilePtr &file : folder->files())
        folder->removeFile(file);
}

bool isTransientStatus(const VStatus &status)
{
    switch (status.code()) {
    case VStatus::Ok:
    case VStatus::NetworkError:
    case VStatus::CertificateError:
    case VStatus::ServerOverload:
    case VStatus::AuthLost:
        return true;
    default:
        return false;
    }
}
