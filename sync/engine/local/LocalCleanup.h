#pragma once

#include "core/model/ModelTypes.h"

#include <QString>

class EngineLink;

// Takes local items out of the way: out of the local tree and the known
// content, off their ids, or into the trash. The trash takes only names this
// disk holds as they are, so that a short alias never stands for another
// item.
class LocalCleanup
{
public:
    explicit LocalCleanup(const EngineLink &engine)
        : engine_(engine)
    {}

    // Unlinks the item and everything below it from the known content.
    static void removeFromTree(const LocalFilePtr &item);
    // Drops the folder and document ids of the path and of all below it.
    void clearIdStreams(const QString &path) const;
    bool isValidFilename(const QString &path, const QString &name) const;
    bool moveFileToRecycleBin(const QString &path);
    static QString longPathName(const QString &path);

private:
    void clearIdStreamsBelow(const QString &folder) const;
    static void removeIds(const QString &item);
    void log(const QString &line) const;

    const EngineLink &engine_;
};
