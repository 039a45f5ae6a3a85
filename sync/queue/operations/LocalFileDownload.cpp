#include "sync/queue/operations/LocalFileDownload.h"

#include "core/model/File.h"
#include "sync/queue/SyncQueue.h"

bool LocalFileDownload::hasListedSize() const
{
    if (item().file && item().file->size() >= 0)
        return true;
    log(QStringLiteral("%1 warning: don't download file because invalid size %2")
            .arg(name(), File::toString(item().file)));
    return false;
}

bool LocalFileDownload::download(const QString &target, const ReplaceCondition &condition,
                                 const QString &failureFormat)
{
    notify(SyncEventCode::DownloadStarted, nativePath(target));
    // The file says which revision it holds from the moment it lands: a run
    // that ends before the landing is recorded leaves that to the next.
    ReplaceCondition landing = condition;
    landing.landingMark = item().file->landingMark();
    const VStatus status = queue().getFile(item(), target, landing);
    if (status.isOk())
        return true;
    if (!condition.holdsFor(target)) {
        // Someone wrote at the target while the bytes were on their way:
        // theirs stays, and the next pass sees the change on both sides.
        log(QStringLiteral("%1 warning: %2 changed on disk during the download, left as it is")
                .arg(name(), target));
        return false;
    }
    done(status, failureFormat.arg(name(), target));
    return false;
}
