#pragma once

#include "core/fs/ReplaceCondition.h"
#include "sync/queue/operations/QueueOperation.h"

// What the two downloads share: a document's newest revision goes through
// the web client's verified staged download and replaces the target only
// while the target is as the build saw it.
class LocalFileDownload : public QueueOperation
{
public:
    using QueueOperation::QueueOperation;

protected:
    // The listed document of the item; false (logged) when it has no size
    // and so nothing to download.
    bool hasListedSize() const;
    // The transfer into target. On failure the outcome is settled here: a
    // target that changed meanwhile is left to the next pass without a word
    // to the user; any other failure is logged and reported.
    bool download(const QString &target, const ReplaceCondition &condition,
                  const QString &failureFormat);
};
