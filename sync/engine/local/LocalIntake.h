#pragma once

#include "core/model/ModelTypes.h"

#include <QString>

class EngineLink;
class SyncQueue;
struct LocalChange;

// Applies one settled local change to the local tree and to the links
// between local items and known records. What the server must do about it
// is the next pass's business; each handler only says whether a pass should
// follow at once.
class LocalIntake
{
public:
    LocalIntake(EngineLink &engine, SyncQueue &queue)
        : engine_(engine)
        , queue_(queue)
    {}

    bool apply(const LocalChange &change);

    bool actionProcessNewFile(const QString &path);
    bool actionProcessDeletedFile(const QString &path);
    bool actionProcessModifiedFile(const QString &path);
    bool actionProcessRenamedFile(const QString &oldPath, const QString &newPath);

private:
    void pairNewFolder(const LocalFilePtr &item, const LocalFilePtr &parent);
    void pairNewFile(const LocalFilePtr &item, const LocalFilePtr &parent);
    void pairReplacement(const LocalFilePtr &removed, const LocalFilePtr &parent);
    static bool handOver(const LocalFilePtr &from, const LocalFilePtr &to);
    bool replaceFolder(const LocalFilePtr &item, const LocalFilePtr &target);
    bool landOnFolder(const LocalFilePtr &item, const LocalFilePtr &target);
    bool kindChanged(const LocalFilePtr &item, const QString &path) const;
    bool replaceWithNewKind(const LocalFilePtr &item, const QString &path, const QString &tag);
    bool vanished(const QString &path, const QString &tag) const;
    bool mayHaveNewBytes(const LocalFilePtr &item, const QString &path) const;
    // Links, FIFOs, sockets and device nodes: logged, never synced.
    bool unsyncable(const QString &path, const QString &tag) const;
    bool isLeftAlone(const LocalFilePtr &item) const;
    void log(const QString &line) const;

    EngineLink &engine_;
    SyncQueue &queue_;
};
