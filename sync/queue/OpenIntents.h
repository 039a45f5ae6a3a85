#pragma once

#include "core/model/CreatedAheadRecord.h"
#include "core/model/ModelTypes.h"

#include <QString>

class EngineLink;
class SyncQueue;

// Requests the service may have carried out without their answers reaching
// the program (a stop cut them off, the connection failed, or a kill),
// settled at the next build against the listed content: what the service did
// is put in the known content as the answer would have put it, and a new
// file or folder it made is linked to the local item, found by its inode
// wherever the user moved it since, or else at its place. What the listing
// does not show done is left to the usual rules; a new file's document that
// the listing does not show yet is looked for again at the next build while
// its name in its folder is free, as the service may still make it there.
// A download of a new document whose record the run did not reach is put in
// the known content as its turn would have put it, when its file landed. A
// server copy of a known document the service made with the bytes sent is
// recorded for the file it was made for, found by its inode wherever the
// user moved it.
class OpenIntents
{
public:
    explicit OpenIntents(SyncQueue &queue);

    // False when the listing shows nothing of the intent's outcome yet and
    // the service may still make it: the intent stays open.
    bool settle(const CreatedAheadEntry &intent);

private:
    bool settleNewFile(const CreatedAheadEntry &intent);
    bool mayStillMake(const CreatedAheadEntry &intent) const;
    void settleNewFolder(const CreatedAheadEntry &intent);
    void settleFileMove(const CreatedAheadEntry &intent);
    void settleFolderMove(const CreatedAheadEntry &intent);
    bool settleRevision(const CreatedAheadEntry &intent);
    void settleLanding(const CreatedAheadEntry &intent);
    void settleCopy(const CreatedAheadEntry &intent);
    LocalFilePtr copiedItem(const CreatedAheadEntry &intent, const FilePtr &source,
                            const RoomPtr &room) const;
    LocalFilePtr landedItem(const CreatedAheadEntry &intent, const QString &mark) const;
    FilePtr madeFor(const CreatedAheadEntry &intent) const;
    FilePtr movedSinceMade(const CreatedAheadEntry &intent, const FolderPtr &parent) const;
    FolderPtr folderMadeFor(const CreatedAheadEntry &intent) const;
    LocalFilePtr itemOf(const CreatedAheadEntry &intent) const;
    void log(const QString &line) const;

    SyncQueue &queue_;
    EngineLink &engine_;
};
