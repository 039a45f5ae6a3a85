#pragma once

#include "core/model/ModelTypes.h"
#include "sync/queue/QueueItem.h"

#include <QList>

class AccountContent;
class SyncNotifier;
class VNetworkConnection;
class VSyncFiles;

// The queue's side of its partnership with the engine: every read of the
// engine's state and every call into it that is not an operation's own.
class EngineLink
{
public:
    explicit EngineLink(VSyncFiles &owner);

    AccountContent &knownContent() const;
    // Null before the engine's first listing.
    AccountContent *listedContent() const;
    LocalFilePtr localRoot() const;
    VNetworkConnection &connection() const;
    SyncNotifier &notifier() const;
    bool stopRequested() const;
    // How many new files a pass may move at once (1: one at a time).
    int parallelTransfers() const;
    void saveContent() const;
    void setRoomIcons() const;
    // The uploads asked for from the context menu, one item each.
    QList<QueueItem> externUploads() const;
    // Moves the local item out of the way under a conflict name; when that
    // cannot be done, the item keeps its name and loses its server link, and
    // the answer is false.
    bool renameAsConflict(const LocalFilePtr &item, int conflictKind) const;
    // Whether the service of the file's room takes the file's extension.
    bool isExtensionSupported(const LocalFilePtr &item) const;

private:
    VSyncFiles &owner_;
};
