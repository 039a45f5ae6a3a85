#pragma once

#include "core/base/VStatus.h"
#include "sync/listing/ServerEvent.h"

#include <QHash>
#include <QString>

class VNetworkConnection;

// Where a room's journal, read from its start, puts each folder still in
// the room: the parent its creation or its last move gave it. The folder
// tree leaves out a folder deselected for this computer with all it holds,
// and the documents pages name only documents; the journal is the one
// answer of the service that still names such a folder and its place.
class FolderPlaces
{
public:
    // Reads the whole journal. Fails as its calls fail, with
    // VStatus::EventsUnavailable when the service no longer keeps its start.
    VStatus read(VNetworkConnection &connection, const QString &roomId);
    // The newest revision the journal showed; 0 for an empty journal.
    qint64 revision() const { return revision_; }
    // Whether the journal puts any folder directly inside the folder.
    bool holdsFolders(const QString &folderId) const;

private:
    void apply(const ServerEvent &event);
    void place(const QString &folderId, const QString &parentId, int parentType);

    // Folder id -> id of the folder holding it; empty at the room's top level.
    QHash<QString, QString> parents_;
    qint64 revision_ = 0;
};
