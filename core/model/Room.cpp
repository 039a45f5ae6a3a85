/*
 * Builds rooms bound to their root folder and tells the owning content when a room's name key
 * changes.
 */
#include "core/model/Room.h"

#include "core/model/Folder.h"
#include "core/model/NameKey.h"

#include "core/model/AccountContent.h"

Room::Room()
    : rootFolder_(Folder::create())
{}

RoomPtr Room::create()
{
    RoomPtr room(new Room);
    // The weak self pointer lets swapContent rebind this room's folder through self() without
    // holding a shared pointer.
    room->self_ = room;
    room->rootFolder_->setRoom(room);
    return room;
}

void Room::setName(const QString &name)
{
    // The old key is kept so the owner can find the room under its previous key and index it anew.
    const QString oldKey = key_;
    name_ = name;
    key_ = ::nameKey(name);
    if (owner_)
        owner_->roomRenamed(this, oldKey);
}

void Room::swapContent(const RoomPtr &other)
{
    if (!other || other.data() == this)
        return;
    std::swap(rootFolder_, other->rootFolder_);
    std::swap(listed_, other->listed_);
    rootFolder_->setRoom(self());
    other->rootFolder_->setRoom(other);
}

QString Room::toString(const RoomPtr &room)
{
    if (!room)
        return QStringLiteral("<NULL>");
    return QStringLiteral("<Room id=%1, name=\"%2\">").arg(room->id_, room->name_);
}
