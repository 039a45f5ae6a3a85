#pragma once

#include "core/model/ModelTypes.h"
#include "core/model/MovedAsideRecord.h"

#include <QList>
#include <QString>

class SyncQueue;
struct QueueItem;

// Items moved out of another one's way under a temporary dot name until
// their own rename (names swapped, or turned in a ring). No pass syncs such
// a name, so none may stay: each item is written to a record beside the
// content file before it moves, and whatever a run leaves waiting (it
// stopped, the item's own rename failed, or the program died) is settled at
// the end of the queue's run or at the next start, before the disk is read:
// the item takes its new name, or its own back, or, when other items hold
// both, a conflict-copy name of its own, so the user sees it.
class MovedAside
{
public:
    explicit MovedAside(SyncQueue &queue)
        : queue_(queue)
    {}

    // An empty path keeps no record.
    void setRecordPath(const QString &path) { recordPath_ = path; }
    bool isEmpty() const { return waiting_.isEmpty(); }

    // Notes that item is to wait under asideName beside its place for its
    // own rename, ownRename, and records it; false when the record could
    // not be written: the item must then stay where it is.
    bool note(const LocalFilePtr &item, const QueueItem &ownRename, const QString &asideName);
    // Moves occupant under the first free temporary name beside it, to wait
    // for ownTurn, recorded before it moves; the temporary name, or empty
    // when it stays where it is.
    QString moveAside(const LocalFilePtr &occupant, const QueueItem &ownTurn);
    // Where ownRename, an item's own queued rename or move, takes it, as the
    // disk stands now; empty when its new parent has no local folder.
    QString newPlaceOf(const QueueItem &ownRename) const;
    // The item did not move aside after all.
    void forget(const LocalFilePtr &item);
    // The queue is about to make at path the folder of id folderId: an item
    // waiting to move into it, whose new place was unknown while the folder
    // was not there, learns it and is recorded with it before the folder is
    // made, so that whatever ends the run afterwards, it lands there. False
    // when the record could not be written: the folder must not be made.
    bool folderComing(const QString &folderId, const QString &path);
    // An item moved on disk: one that left its temporary name is no longer
    // waiting, and the record follows the items below a moved folder.
    void itemMoved(const LocalFilePtr &item);
    // Takes in what the record holds from an earlier run.
    void takeRecorded();
    // Settles every item still waiting; one that cannot move stays noted
    // and recorded for the next time.
    void settle();

private:
    struct Waiting
    {
        LocalFilePtr item; // null for an item known by the record alone
        MovedAsideEntry entry;
        // The name its own rename gives it.
        QString newName;
        // Its target lies in a folder the queue is making, which the known
        // content holds only once it is made.
        bool folderComing = false;
    };

    MovedAsideEntry entryFor(const LocalFilePtr &item, const QueueItem &ownRename,
                             const QString &asideName) const;
    // The entry's kind, id and new parent for ownRename, and its target.
    MovedAsideEntry placeOf(const QueueItem &ownRename) const;
    static QString newNameOf(const QueueItem &ownRename);
    QString targetOf(const QString &parentId, int parentType, const QString &name) const;
    void refreshPaths(Waiting &waiting) const;
    bool writeRecord();
    bool settleOne(Waiting &waiting);
    bool followItsFolder(Waiting &waiting) const;
    bool takeNewName(Waiting &waiting);
    bool makeItsNewFolder(const Waiting &waiting) const;
    bool moveHolderAside(const Waiting &waiting);
    bool takeOwnNameBack(Waiting &waiting);
    bool removeNow(const Waiting &waiting);
    bool keepAsConflictCopy(const Waiting &waiting);
    bool markNewParent(const MovedAsideEntry &entry, const QString &folder) const;
    void recordNewName(const MovedAsideEntry &entry);
    void dropRecord(const MovedAsideEntry &entry);
    QString relative(const QString &path) const;
    QString absolute(const QString &relativePath) const;
    void log(const QString &line) const;

    SyncQueue &queue_;
    QString recordPath_;
    QList<Waiting> waiting_;
};
