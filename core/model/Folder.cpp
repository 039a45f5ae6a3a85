/*
 * Keeps a server folder tree consistent while folders and files move. Each add or remove updates
 * the holder's list and name index, the moved item's back link and parent fields, and then the
 * AccountContent reached through the room, when there is one. A folder finds its room by walking
 * weak parent links up to the top folder, and only that folder's room_ link is read. Parent fields
 * name the room when the holder is a room's root folder, and the holder's own id otherwise.
 */
#include "core/model/Folder.h"

#include "core/model/AccountContent.h"
#include "core/model/File.h"
#include "core/model/LocalFile.h"
#include "core/model/NameKey.h"
#include "core/model/Room.h"

FolderPtr Folder::create()
{
    FolderPtr folder = QSharedPointer<Folder>::create();
    // The weak self link lets the folder store itself as the parent of what it takes in, and lets
    // lookups turn raw index hits back into shared pointers. Only folders made by create have it.
    folder->self_ = folder;
    return folder;
}

QString Folder::nameKey() const
{
    return ::nameKey(name_);
}

void Folder::setName(const QString &name)
{
    const FolderPtr parent = parentFolder();
    // The parent's index holds the entry under the key of the old name, so that key is taken
    // before name_ changes. A folder with no parent has no index to keep.
    const QString oldKey = parent ? ::nameKey(name_) : QString();
    name_ = name;
    if (parent)
        parent->subFolderIndex_.renamed(this, oldKey, parent->subFolders_);
}

void Folder::fileRenamed(File *file, const QString &oldKey)
{
    fileIndex_.renamed(file, oldKey, files_);
}

void Folder::setParentFields(QString &parentId, int &parentType) const
{
    if (isRoot()) {
        parentId = room()->id();
        parentType = ParentType::Room;
    } else {
        parentId = id_;
        parentType = ParentType::Folder;
    }
}

void Folder::setParentFields(File &file) const
{
    int parentType = ParentType::None;
    setParentFields(file.parentId_, parentType);
    file.setParentType(parentType);
}

// Takes the file out of its folder's list and name index, links untouched.
void Folder::detachFile(const FilePtr &file)
{
    // The index is touched only when the file really was in the list, so a second detach does
    // nothing.
    if (files_.removeOne(file))
        fileIndex_.removed(file.data(), file->nameKey(), files_);
}

void Folder::addFile(const FilePtr &file)
{
    if (!file)
        return;
    // Detaching first keeps a file in one folder's list at a time. Adding a file to the folder
    // that already holds it moves it to the end of the list.
    if (const FolderPtr previous = file->folder())
        previous->detachFile(file);
    file->folder_ = self_;
    setParentFields(*file);
    files_.append(file);
    fileIndex_.added(file.data());
    // In a tree that no room reaches, content() is null and the file is not indexed.
    if (AccountContent *owner = content())
        owner->indexFile(file);
}

void Folder::takeFile(const FilePtr &file)
{
    addFile(file);
}

void Folder::removeFile(const FilePtr &file)
{
    if (!file || !files_.removeOne(file))
        return;
    fileIndex_.removed(file.data(), file->nameKey(), files_);
    // The links are cleared only while they still point at this folder, so links set by another
    // folder stay as they are.
    if (file->folder_ == self_) {
        file->folder_.clear();
        file->parentId_.clear();
    }
    if (AccountContent *owner = content())
        owner->dropFileEntry(file);
}

bool Folder::addFolder(const FolderPtr &folder, bool index)
{
    // Putting a folder below itself would make the parent walks of room(), path() and
    // isDescendantOf loop forever.
    if (!folder || folder.data() == this || isDescendantOf(folder))
        return false;
    if (const FolderPtr previous = folder->parentFolder()) {
        if (previous->subFolders_.removeOne(folder))
            previous->subFolderIndex_.removed(folder.data(), folder->nameKey(),
                                              previous->subFolders_);
    }
    folder->parent_ = self_;
    setParentFields(folder->parentId_, folder->parentType_);
    // Clearing room_ leaves only the top folder with a room link. A former root folder moved in
    // here stops answering isRoot.
    folder->room_.clear();
    subFolders_.append(folder);
    subFolderIndex_.added(folder.data());
    // takeFolder passes false, so the subtree's existing index entries are kept and not made
    // again.
    if (AccountContent *owner = content(); owner && index)
        owner->indexFolderTree(folder);
    return true;
}

bool Folder::takeFolder(const FolderPtr &folder)
{
    return addFolder(folder, false);
}

void Folder::removeFolder(const FolderPtr &folder)
{
    if (!folder || !subFolders_.removeOne(folder))
        return;
    subFolderIndex_.removed(folder.data(), folder->nameKey(), subFolders_);
    if (folder->parent_ == self_) {
        folder->parent_.clear();
        folder->room_.clear();
    }
    if (AccountContent *owner = content())
        owner->dropFolderEntry(folder);
}

RoomPtr Folder::room() const
{
    const Folder *top = this;
    // For C under B under root folder A, top ends at A, and A's room is returned.
    for (FolderPtr up = parentFolder(); up; up = up->parentFolder())
        top = up.data();
    return top->room_.toStrongRef();
}

AccountContent *Folder::content() const
{
    const RoomPtr holder = room();
    return holder ? holder->owner() : nullptr;
}

void Folder::setRoom(const RoomPtr &room)
{
    parent_.clear();
    room_ = room;
}

bool Folder::isRoot() const
{
    // A folder with a parent is never a root. A folder with none counts as a root only if its room
    // still names it as the root folder.
    if (!parent_.isNull())
        return false;
    const RoomPtr holder = room_.toStrongRef();
    return holder && holder->rootFolder().data() == this;
}

bool Folder::isDescendantOf(const FolderPtr &folder) const
{
    if (!folder)
        return false;
    for (FolderPtr up = parentFolder(); up; up = up->parentFolder()) {
        if (up == folder)
            return true;
    }
    return false;
}

FilePtr Folder::findFile(const QString &name) const
{
    File *file = fileIndex_.find(::nameKey(name), name, files_);
    return file ? file->self() : FilePtr();
}

FolderPtr Folder::findSubFolder(const QString &name) const
{
    Folder *folder = subFolderIndex_.find(::nameKey(name), name, subFolders_);
    return folder ? folder->self() : FolderPtr();
}

QString Folder::path() const
{
    if (const FolderPtr parent = parentFolder())
        return parent->path() + QLatin1Char('/') + name_;
    const RoomPtr holder = room_.toStrongRef();
    // A detached folder that is no root gives only its own name. holder is non-null whenever
    // isRoot is true.
    return isRoot() ? holder->name() : name_;
}

bool Folder::isSameFolder(const FolderPtr &other) const
{
    if (!other)
        return false;
    if (!isRoot())
        return id_ == other->id_;
    // Root folders are compared by the ids of their rooms, and a root never matches a non-root.
    return other->isRoot() && room()->id() == other->room()->id();
}

QString Folder::toString(const FolderPtr &folder, bool brief)
{
    if (!folder)
        return QStringLiteral("<NULL>");
    QString text = QStringLiteral("<Folder id=%1, name=\"%2\", parentid=%3, parenttype=%4")
                       .arg(folder->id_, folder->name_, folder->parentId_,
                            parentTypeToString(folder->parentType_));
    if (const RoomPtr holder = folder->room())
        text += QStringLiteral(", roomName=\"%1\"").arg(holder->name());
    if (const FolderPtr parent = folder->parentFolder())
        text += QStringLiteral(", parentName=\"%1\"").arg(parent->name_);
    if (!brief) {
        if (const LocalFilePtr item = folder->localFile())
            text += QStringLiteral(", localfile=") + LocalFile::toString(item, true);
    }
    return text + QLatin1Char('>');
}
