#pragma once

#include <QByteArray>
#include <QFileDevice>
#include <QString>

// The verbs a sync test changes a side with, the same for the local root and
// for the server. Paths are '/'-separated and start with the room's name:
// "Photos/2012/a.jpg". A failing verb fails the running test.
class SyncModifier
{
public:
    virtual ~SyncModifier() = default;

    // A new file, or new content for an existing one.
    virtual void write(const QString &path, const QByteArray &bytes) = 0;
    virtual void append(const QString &path, const QByteArray &bytes) = 0;
    void setContents(const QString &path, const QByteArray &bytes) { write(path, bytes); }
    // A change without new bytes: the modification time locally, a new
    // revision of the same bytes on the server.
    virtual void touch(const QString &path) = 0;
    // Local only; the server has no permissions.
    virtual void chmod(const QString &path, QFileDevice::Permissions permissions) = 0;
    // A folder; a path of one component makes a room on the server.
    virtual void mkdir(const QString &path) = 0;
    // A new name in the same folder.
    virtual void rename(const QString &path, const QString &newName) = 0;
    // Into the folder at destinationFolder (a room name for a room's top level).
    virtual void move(const QString &path, const QString &destinationFolder) = 0;
    virtual void remove(const QString &path) = 0;
    // A copy at newPath; withIds keeps the items' server ids (local only: a
    // server copy is always a new document).
    virtual void copy(const QString &path, const QString &newPath, bool withIds) = 0;
};
