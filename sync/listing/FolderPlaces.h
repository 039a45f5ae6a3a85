#pragma once

#include "core/base/VStatus.h"
#include "sync/listing/ServerEvent.h"

#include <QHash>
#include <QSet>
#include <QString>

class VNetworkConnection;

// Where a room's journal puts each folder still in the room: the parent its
// creation or its last move gave it. The folder tree leaves out a folder
// deselected for this computer with all it holds, and the documents pages
// name only documents; the journal is the one answer of the service that
// still names such a folder and its place.
//
// The places follow the journal from a revision on, as its events go by:
// from the journal's start they name every folder; from a later revision
// they name only what the events since then moved, and all that a folder
// holds only for a folder created since.
class FolderPlaces
{
public:
    // Knows the journal from the revision on (0: from its start).
    explicit FolderPlaces(qint64 since = 0);

    // Reads the journal from revision() on, at least once and until it
    // reaches the target or shows nothing newer, appending what it read to
    // read when given. Fails
    // as its calls fail, with VStatus::EventsUnavailable when the service no
    // longer keeps the events from revision() on; what was read before a
    // failure stays taken.
    VStatus catchUp(VNetworkConnection &connection, const QString &roomId, qint64 target,
                    ServerEventList *read = nullptr);
    // Events another reader took from the journal of this room, from the
    // revision from on up to lastRead: taken when they follow on from what
    // the places know, ignored (false) when some events between are missing.
    bool take(qint64 from, qint64 lastRead, const ServerEventList &events);

    // The newest revision the journal showed; since() when it showed none.
    qint64 revision() const { return revision_; }
    qint64 since() const { return since_; }
    // Whether the places name every folder directly inside the folder.
    bool knowsAllInside(const QString &folderId) const;
    // Whether the journal puts any folder directly inside the folder.
    bool holdsFolders(const QString &folderId) const;

private:
    void apply(const ServerEvent &event);
    void place(const QString &folderId, const QString &parentId, int parentType);

    // Folder id -> id of the folder holding it; empty at the room's top level.
    QHash<QString, QString> parents_;
    // Folders created after since_, whose content the events since name.
    QSet<QString> created_;
    qint64 since_ = 0;
    qint64 revision_ = 0;
};
