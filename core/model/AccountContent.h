#pragma once

#include "core/model/File.h"
#include "core/model/Folder.h"
#include "core/model/IdIndex.h"
#include "core/model/ModelTypes.h"
#include "core/model/NameIndex.h"

#include <QList>
#include <QMap>
#include <QSet>
#include <QString>

#include <vector>

// The server content of one account: quota, rooms, and indexes of folders by
// id and files by document id. Detaching a room or a subtree leaves its
// index entries behind; the lookups find them out and erase them.
class AccountContent
{
public:
    AccountContent() = default;
    // Clears the owner of every room still owned, so that no room keeps a
    // pointer to a destroyed content.
    ~AccountContent();
    AccountContent(const AccountContent &) = delete;
    AccountContent &operator=(const AccountContent &) = delete;

    qint64 quotaTransferred() const { return quotaTransferred_; }
    void setQuotaTransferred(qint64 value) { quotaTransferred_ = value; }
    qint64 quotaAllowed() const { return quotaAllowed_; }
    void setQuotaAllowed(qint64 value) { quotaAllowed_ = value; }

    QList<RoomPtr> rooms() const { return rooms_; }
    // Appends the room, becomes its owner and indexes its tree.
    void addRoom(const RoomPtr &room);
    // Takes the room out and clears its owner; its index entries go stale.
    void removeRoom(const RoomPtr &room);
    // Clears the owner of every room, then the room list; indexes stay.
    void clear();

    RoomPtr findRoom(const QString &id) const;
    // Rooms the server lists in a form this program cannot read, by id; the
    // empty id stands for rooms whose id could not be read either. A room
    // list from the server leaves them out; a listing keeps such a room as
    // it was last read. They are not synced, and not taken for rooms gone
    // from the server.
    void setUnreadableRooms(const QSet<QString> &ids) { unreadableRooms_ = ids; }
    const QSet<QString> &unreadableRooms() const { return unreadableRooms_; }
    // Named among them by its id; a room without an id is none of them.
    bool isUnreadableRoom(const QString &id) const;
    // By namesEqual; an exact name wins among names that differ only in case.
    RoomPtr findRoomByName(const QString &name) const;
    // Type 2: the root folder of the room with that id; else findFolder.
    FolderPtr findParentFolder(const QString &parentId, int parentType);
    FolderPtr findFolder(const QString &folderId);
    FilePtr findFile(const QString &documentId);
    // This content's counterpart of a folder of another tree.
    FolderPtr findSameFolder(const FolderPtr &folder);

    void rebuildIndex();
    // Enters the folder's subtree: every file under its document id, every
    // folder but a root folder under its id; same keys are overwritten.
    void indexFolderTree(const FolderPtr &folder);

    // Copies of the indexes, in the order of the ids; stale entries whose
    // items are gone or have another id are left out.
    QMap<QString, QWeakPointer<Folder>> foldersById() const;
    QMap<QString, QWeakPointer<File>> filesById() const;

private:
    friend class Folder;
    friend class FileDatabase;
    friend class Room;
    // Keeps the room-name index in step with a rename of one of its rooms.
    void roomRenamed(Room *room, const QString &oldKey);
    // Appends rooms read whole from the content file with the indexes of
    // their folders and files, filled in the order the file listed them: of
    // two items with the same id the later one is found, as when each is
    // added in turn.
    void addReadRooms(const QList<RoomPtr> &rooms, IdIndex<Folder, &Folder::id> &&folders,
                      IdIndex<File, &File::documentId> &&files);
    void indexFile(const FilePtr &file);
    void dropFileEntry(const FilePtr &file);
    void dropFolderEntry(const FolderPtr &folder);

    qint64 quotaTransferred_ = 0;
    qint64 quotaAllowed_ = 0;
    QList<RoomPtr> rooms_;
    QSet<QString> unreadableRooms_;
    IdIndex<Folder, &Folder::id> foldersById_;
    IdIndex<File, &File::documentId> filesById_;
    mutable NameIndex<Room> roomIndex_;
    mutable bool roomIndexBuilt_ = false;
};
