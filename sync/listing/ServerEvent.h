/*
 * Journal event records. The base record carries the kind code, the revision and the room id, and
 * each derived struct carries the payload of its kinds. ServerEventApplier picks the struct to
 * cast to from type alone, so type must match the derived struct that was created.
 * eventRevisionLess orders events by revision, so they can be sorted before they are applied.
 */
#pragma once

#include "core/model/ModelTypes.h"

#include <QList>
#include <QSharedPointer>
#include <QString>

// The kinds of a room's journal events.
namespace ServerEventType {
enum : int
{
    NewFolder = 0,
    NewDocument = 1,
    ModifiedDocument = 2,
    DeletedFolder = 3,
    DeletedDocument = 4,
    // ServerEventApplier::apply has no case for this kind, so it takes its default path and
    // returns false.
    RenamedRoom = 5,
    RenamedFolder = 6,
    RenamedDocument = 7,
    MovedFolder = 8,
    MovedDocument = 9,
    SelectionChange = 10,
};
} // namespace ServerEventType

// One event of a room's journal; the derived records carry what it changed.
struct ServerEvent
{
    virtual ~ServerEvent() = default;

    int type = 0;
    qint64 revision = 0;
    QString roomId;
};

using ServerEventPtr = QSharedPointer<ServerEvent>;
using ServerEventList = QList<ServerEventPtr>;

struct ServerNewContent : ServerEvent
{
    FolderPtr folder;
    FilePtr file;
    bool objectDeleted = false;
};

struct ServerModifiedDocument : ServerEvent
{
    explicit ServerModifiedDocument(const FilePtr &changed)
        : file(changed)
    {}
    FilePtr file;
};

struct ServerDeletedContent : ServerEvent
{
    QString id;
};

struct ServerRenamedContent : ServerEvent
{
    QString id;
    QString name;
};

struct ServerMovedContent : ServerEvent
{
    QString destinationId;
    // Passed with destinationId to findParentFolder, the same way a folder's or file's parentType
    // is.
    int destinationType = 0;
    QString sourceId;
};

struct ServerSelectionChange : ServerEvent
{
    QString folderId;
    bool selected = true;
};

inline bool eventRevisionLess(const ServerEventPtr &a, const ServerEventPtr &b)
{
    return a->revision < b->revision;
}
