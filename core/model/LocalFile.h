#pragma once

#include "core/fs/DiskStamp.h"
#include "core/model/ModelTypes.h"
#include "core/model/NameIndex.h"

#include <QDateTime>
#include <QList>
#include <QString>

// One file or folder of the synced tree on disk. Parents own their children;
// the parent link and the links to the server records it mirrors are weak.
// A link to a record is kept in both directions: see setFile.
class LocalFile
{
public:
    // The only way to make an item: the link operations hand out its self.
    static LocalFilePtr create();
    LocalFile(const LocalFile &) = delete;
    LocalFile &operator=(const LocalFile &) = delete;

    LocalFilePtr self() const { return self_.toStrongRef(); }

    // For the root item, the absolute path of the synced root folder.
    const QString &name() const { return name_; }
    // Keeps the old name as previousName and the parent's index true.
    void setName(const QString &name);
    const QString &previousName() const { return previousName_; }
    const QString &nameKey() const { return key_; }
    const QString &indexedName() const { return name_; }

    LocalFilePtr parent() const { return parent_.toStrongRef(); }
    QList<LocalFilePtr> children() const { return children_; }
    // Appends the child (taking it out of a previous parent first), makes
    // this item its parent and refreshes its file information. Refuses (false)
    // to put an item inside itself or its own subtree.
    bool addChild(const LocalFilePtr &child);
    // Takes out the first occurrence of the child and clears its parent.
    void removeChild(const LocalFilePtr &child);
    // The item at the '/'-separated path below this one, names compared by
    // namesEqual (an exact name wins among names that differ only in case or
    // normalisation); null when a step is missing, for "" and for "/...".
    LocalFilePtr findChild(const QString &relativePath) const;
    // How many children have a name equal to name by namesEqual.
    int countChildrenNamed(const QString &name) const;

    QString fullPath() const;
    // True when item is the parent or an ancestor of this item.
    bool isDescendantOf(const LocalFilePtr &item) const;

    // The disk is asked at the first question after a refresh, about the
    // path the item had at the refresh; the answers are kept until the next.
    void refresh();
    void refreshTree();
    qint64 size() const;
    bool isDir() const;
    bool isFile() const;
    bool isHidden() const;
    // Whether the tree holds the item as a folder: by the record it mirrors,
    // else by its children, else by what the disk said last. A folder on disk
    // that was a file when it was synced (or the reverse) is another item.
    bool isKnownAsFolder() const;
    // The modification time in local time; invalid for nothing on disk.
    QDateTime lastModified() const;
    // The cached modification time in UTC as ISO 8601 text.
    QString lastModifiedUtc() const;
    // The cached size, modification time, inode and change time; unset for
    // nothing on disk.
    DiskStamp stamp() const;
    // The cached stamp when the disk was asked safely after the file's last
    // modification and change, so that any later write leaves another stamp;
    // unset when a write in the same clock tick could have kept it.
    DiskStamp settledStamp() const;

    FilePtr file() const;
    FolderPtr folder() const;
    RoomPtr room() const;
    // Two-way links: the record given (or null) replaces the one linked
    // before, whose back link is cleared; a record linked to another item
    // before is taken from it.
    void setFile(const FilePtr &file);
    void setFolder(const FolderPtr &folder);
    // Links the room and, with it, the room's root folder (a null room
    // unlinks both).
    void setRoom(const RoomPtr &room);

    static QString toString(const LocalFilePtr &item, bool brief = false);

private:
    LocalFile() = default;
    template <typename Record>
    void linkBothWays(QWeakPointer<Record> LocalFile::*link, const QSharedPointer<Record> &record);

    // A tree may hold a hundred thousand items: the few answers the engine
    // uses are kept, not a QFileInfo with its strings and caches.
    struct DiskState
    {
        qint64 size = 0;
        qint64 modifiedNs = 0;
        quint64 inode = 0;
        qint64 changedNs = 0;
        bool hasModified = false;
        bool isDir = false;
        bool isFile = false;
        bool isHidden = false;
        bool settled = false;
    };
    const DiskState &diskState() const;

    QString name_;
    QString key_;
    QList<LocalFilePtr> children_;
    NameIndex<LocalFile> childIndex_;
    QString previousName_;
    QWeakPointer<LocalFile> parent_;
    QWeakPointer<File> file_;
    QWeakPointer<Folder> folder_;
    QWeakPointer<Room> room_;
    // The path to ask about until the disk was asked after a refresh.
    mutable QString pendingPath_;
    mutable bool asked_ = true;
    mutable DiskState disk_;
    QWeakPointer<LocalFile> self_;
};

// Starting at item and walking up, the folder linked to the first item that
// has one; null when none has.
FolderPtr enclosingFolder(const LocalFilePtr &item);

// The room whose folder holds item on disk (or is item): starting at item and
// walking up, the room linked to the first item that has one. Unlike the
// room of enclosingFolder, it holds for an item below folders made or moved
// here since the last sync, whose records are missing or lie elsewhere.
RoomPtr enclosingRoom(const LocalFilePtr &item);
