#pragma once

#include "core/model/ModelTypes.h"

#include <QString>

class EngineLink;

// Builds the local tree from disk and pairs its items with the known
// content: first through the ids the items carry, then by name inside
// folders already paired. Runs on the engine thread and polls the stop flag
// between items; a stop throws the half-built tree away.
class LocalRescan
{
public:
    explicit LocalRescan(EngineLink &engine)
        : engine_(engine)
    {}

    // Re-lists the disk below a folder of the tree; false when stopped.
    bool scanLocalTree(const QString &folderPath);
    // The identity pass over the whole tree, then the size and checksum
    // repairs; false without a tree or when stopped.
    bool matchLocalTree();
    void matchById(const LocalFilePtr &item);
    void matchByName(const LocalFilePtr &item, const FolderPtr &folder);
    void doFileMigrations();
    // Conflict copies of whole room folders have no room to live in.
    void trashRoomConflictCopies();

private:
    void matchFileById(const LocalFilePtr &item);
    void matchFolderById(const LocalFilePtr &item);
    void matchRoomById(const LocalFilePtr &item);
    void pairRoomsByName();
    void migrate(const LocalFilePtr &item, const FilePtr &file);
    void removeAbandonedStaging(const QString &path);
    bool isLeftAlone(const LocalFilePtr &item) const;
    bool stopped() const;
    bool abandon();
    void log(const QString &line) const;

    EngineLink &engine_;
};
