#pragma once

#include "core/model/ModelTypes.h"

#include <QByteArray>
#include <QList>

// A local file that copies a known document: a copy made with the document's
// id, or the document's own file moved into another room.
struct LocalCopy
{
    FilePtr source;
    LocalFilePtr copy;
};

// The differences one collection of the build found between the known
// content, the listed content and the local tree. Listed records belong to
// the listed content, known records to the known content.
struct ChangeLists
{
    QList<RoomPtr> roomsGoneOnServer;      // known
    QList<RoomPtr> roomsNewOnServer;       // listed
    QList<RoomPtr> roomsRenamedOnServer;   // listed
    QList<FolderPtr> foldersGoneOnServer;  // known
    QList<FolderPtr> foldersNewOnServer;   // listed
    QList<FolderPtr> foldersMovedOnServer; // listed
    QList<FilePtr> filesGoneOnServer;      // known
    QList<FilePtr> filesNewOnServer;       // listed
    QList<FilePtr> filesChangedOnServer;   // listed
    QList<FilePtr> filesMovedOnServer;     // listed
    QList<FolderPtr> foldersGoneLocally;   // known
    // Empty folders whose place a folder moved there locally took, as a
    // file manager's "replace" does: they go on the server too.
    QList<FolderPtr> foldersReplacedLocally; // known
    QList<LocalFilePtr> foldersNewLocally;
    QList<FolderPtr> foldersMovedLocally; // known
    QList<FilePtr> filesGoneLocally;      // known
    QList<FilePtr> filesChangedLocally;   // known
    QList<FilePtr> filesMovedLocally;     // known
    QList<LocalFilePtr> filesNewLocally;
    QList<LocalCopy> copiesMadeLocally; // in the order the local walk found them

    void reset();
    bool isEmpty() const;
    // A digest of every entry's identity in list order: two collections with
    // the same digest found the same differences.
    QByteArray signature() const;
};
