#pragma once

#include "core/model/ModelTypes.h"

#include <QString>

// One top-level channel of the account. A room owns its root folder; the
// content whose room list holds it is its owner.
class Room
{
public:
    // A room whose new root folder is bound to it.
    static RoomPtr create();
    Room(const Room &) = delete;
    Room &operator=(const Room &) = delete;

    RoomPtr self() const { return self_.toStrongRef(); }

    // Rooms are looked up by exact comparison of the id.
    const QString &id() const { return id_; }
    void setId(const QString &id) { id_ = id; }
    // Also the name of the room's folder on disk.
    const QString &name() const { return name_; }
    // Keeps the room-name lookups of every content true.
    void setName(const QString &name);
    const QString &nameKey() const { return key_; }
    const QString &indexedName() const { return name_; }
    const QString &description() const { return description_; }
    void setDescription(const QString &description) { description_ = description; }
    // The code of the external service the room is attached to.
    const QString &service() const { return service_; }
    void setService(const QString &service) { service_ = service; }
    qint64 revision() const { return revision_; }
    void setRevision(qint64 revision) { revision_ = revision; }
    bool externalServiceSynchronizing() const { return externalServiceSynchronizing_; }
    void setExternalServiceSynchronizing(bool value) { externalServiceSynchronizing_ = value; }
    // Set once a full listing has listed the room's content.
    bool listed() const { return listed_; }
    void setListed(bool listed) { listed_ = listed; }

    const FolderPtr &rootFolder() const { return rootFolder_; }
    // The content whose room list holds this room; null once it let the room
    // go or was destroyed.
    AccountContent *owner() const { return owner_; }
    LocalFilePtr localFile() const { return localFile_.toStrongRef(); }

    // Exchanges the two rooms' root folders, with whether each was listed in
    // full, and binds each to its new room.
    void swapContent(const RoomPtr &other);

    static QString toString(const RoomPtr &room);

private:
    friend class LocalFile;
    friend class AccountContent;
    Room();

    QString id_;
    QString name_;
    QString key_;
    QString description_;
    QString service_;
    qint64 revision_ = 0;
    bool externalServiceSynchronizing_ = false;
    bool listed_ = false;
    FolderPtr rootFolder_;
    AccountContent *owner_ = nullptr;
    QWeakPointer<LocalFile> localFile_;
    QWeakPointer<Room> self_;
};
