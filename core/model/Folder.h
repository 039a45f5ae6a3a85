#pragma once

#include "core/model/ModelTypes.h"
#include "core/model/NameIndex.h"

#include <QList>
#include <QString>

// One server folder, or the root folder of a room. A folder owns its files
// and sub-folders; each is held by one folder at a time.
class Folder
{
public:
    static FolderPtr create();
    Folder(const Folder &) = delete;
    Folder &operator=(const Folder &) = delete;

    FolderPtr self() const { return self_.toStrongRef(); }

    const QString &id() const { return id_; }
    void setId(const QString &id) { id_ = id; }
    const QString &name() const { return name_; }
    // Keeps the parent's name index true.
    void setName(const QString &name);
    QString nameKey() const;
    const QString &indexedName() const { return name_; }
    // The room id when the container is a room's root folder, else the parent folder's id.
    const QString &parentId() const { return parentId_; }
    void setParentId(const QString &parentId) { parentId_ = parentId; }
    int parentType() const { return parentType_; }
    void setParentType(int parentType) { parentType_ = parentType; }
    int flags() const { return flags_; }
    void setFlags(int flags) { flags_ = flags; }
    LocalFilePtr localFile() const { return localFile_.toStrongRef(); }

    QList<FilePtr> files() const { return files_; }
    QList<FolderPtr> subFolders() const { return subFolders_; }

    // Appends the file (taking it out of the folder that held it), sets its
    // folder and parent fields and enters it in the content's file index.
    void addFile(const FilePtr &file);
    // Moves a file from its current folder into this one.
    void takeFile(const FilePtr &file);
    // Takes the file out, clears its folder and parentId and its index entry.
    void removeFile(const FilePtr &file);
    // Appends the folder (taking it out of its previous parent), sets its
    // parent fields and, when index is true, indexes its subtree. Refuses
    // (false) to put a folder inside itself or its own subtree.
    bool addFolder(const FolderPtr &folder, bool index = true);
    // Moves a folder from its current parent into this one; index entries
    // made before stay valid.
    bool takeFolder(const FolderPtr &folder);
    // Takes the sub-folder out, clears its links and its own index entry;
    // the entries below it go stale and are dropped by the lookups.
    void removeFolder(const FolderPtr &folder);

    FolderPtr parentFolder() const { return parent_.toStrongRef(); }
    // The room of the tree the folder is in; null when detached.
    RoomPtr room() const;
    // The content that holds that room, or null.
    AccountContent *content() const;
    // Makes this folder the root folder of room (for Room only).
    void setRoom(const RoomPtr &room);
    bool isRoot() const;
    bool isDescendantOf(const FolderPtr &folder) const;

    // Lookups by namesEqual; among names that differ only in case or
    // normalisation, an exact match wins, else the first in list order.
    FilePtr findFile(const QString &name) const;
    FolderPtr findSubFolder(const QString &name) const;

    // The room's name for a root folder, else the parent's path, "/", name.
    QString path() const;
    bool isSameFolder(const FolderPtr &other) const;

    static QString toString(const FolderPtr &folder, bool brief = false);

private:
    friend class LocalFile;
    friend class File;
    friend class AccountContent;
    friend class QSharedPointer<Folder>;
    Folder() = default;

    void fileRenamed(File *file, const QString &oldKey);
    void setParentFields(QString &parentId, int &parentType) const;
    void setParentFields(File &file) const;
    void detachFile(const FilePtr &file);

    QString id_;
    QString name_;
    QList<FilePtr> files_;
    NameIndex<File> fileIndex_;
    QList<FolderPtr> subFolders_;
    NameIndex<Folder> subFolderIndex_;
    QString parentId_;
    int parentType_ = ParentType::None;
    QWeakPointer<LocalFile> localFile_;
    int flags_ = FolderFlags::All;
    QWeakPointer<Folder> parent_;
    QWeakPointer<Room> room_;
    QWeakPointer<Folder> self_;
};
