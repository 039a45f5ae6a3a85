#pragma once

#include "core/model/ModelTypes.h"

#include <QSet>
#include <QString>

class SyncQueue;

// Takes back the folders of a local folder whose known records were lost (a
// data folder made anew) as the listed folders they are, all the way down.
// The ids on disk decide: a folder that bears the id of a listed folder of
// the same room is that folder, whatever name and place the server gave it
// since. Its known record takes the local name and place, so that the next
// collection sees the server's rename or move and makes it here, as it
// would have without the loss. A folder without such an id is paired by its
// exact name with a listed folder that no other one took; the rest stay new
// here and are made on the server.
class FolderTakeBack
{
public:
    explicit FolderTakeBack(SyncQueue &queue);

    // Records under known (the known record of local) the folders of local
    // that listed (its listed counterpart) has.
    void takeBack(const LocalFilePtr &local, const FolderPtr &listed, const FolderPtr &known);

private:
    QList<LocalFilePtr> unlinkedFolders(const LocalFilePtr &local) const;
    FolderPtr borneFolder(const LocalFilePtr &item, const FolderPtr &listed) const;
    bool isTaken(const FolderPtr &folder) const;
    void record(const LocalFilePtr &item, const FolderPtr &server, const FolderPtr &known);

    SyncQueue &queue_;
    // The listed folders taken back so far: the known content indexes a
    // room's folders only once the room is added.
    QSet<QString> taken_;
};
