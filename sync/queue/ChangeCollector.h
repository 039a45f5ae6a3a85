#pragma once

#include "core/model/ModelTypes.h"
#include "sync/queue/ChangeLists.h"

#include <QList>

class FileUtils;
class Logger;

// One collection of the build: compares the listed content with the known
// content (changes on the server) and the local tree with the known content
// (changes on disk), and fills the change lists. It reads the disk only for
// checksums and id attributes; the known content and the local tree change
// only where the comparison links a local item to its record by name,
// brings a known date and stamp up to a touched file whose bytes it read, or
// drops a room whose folder is gone.
class ChangeCollector
{
public:
    struct Trees
    {
        AccountContent *known = nullptr;
        AccountContent *listed = nullptr;
        LocalFilePtr root;
    };

    ChangeCollector(const Trees &trees, const QList<LocalFilePtr> &setAside, FileUtils &fileUtils,
                    Logger *logger, ChangeLists &lists);

    // All walks, in the build's order. True when the content file should be
    // written at once: a known room was dropped in a way that must reach it,
    // or records learned the stamps of their files, which spare a restart
    // reading those files again.
    bool collect();

    bool compareRooms();
    void walkServerChanges(const FolderPtr &listedFolder);
    void walkServerDeletions(const FolderPtr &knownFolder);
    void findLocalCreated(const LocalFilePtr &localFolder);
    void walkLocalDeletions(const FolderPtr &knownFolder);

    bool canCreateOnServer(const LocalFilePtr &item) const;
    bool isRoomLeftAlone(const RoomPtr &room) const;

private:
    bool isSkipped(const LocalFilePtr &item) const;
    void collectLocalFolder(const LocalFilePtr &item, const FolderPtr &parent);
    void carryFolderId(const LocalFilePtr &item, const FolderPtr &known) const;
    void collectLocalFile(const LocalFilePtr &item, const FolderPtr &parent);
    void collectUnlinkedFile(const LocalFilePtr &item);
    // True when the file became a copy, false when it became a new file.
    bool addCopyOrNewFile(const FilePtr &source, const LocalFilePtr &item);
    void compareContent(const FilePtr &known, const LocalFilePtr &item);
    bool leavesRoomLeftAlone(bool sameParent, const FolderPtr &parent) const;
    void log(const QString &line) const;

    Trees trees_;
    const QList<LocalFilePtr> &setAside_;
    FileUtils &fileUtils_;
    Logger *logger_;
    ChangeLists &lists_;
    bool knownStamped_ = false;
};
