/*
 * Mirrors the synced tree on disk: items own their children, find them through a name index keyed
 * by nameKey, and link weakly in both directions to the File, Folder and Room records they mirror.
 * Disk facts are fetched lazily. refresh records the current full path and marks the cache
 * unasked, and the next question about size, type, time or stamp makes one stat call whose answers
 * are kept until the next refresh. addChild refreshes only the moved child, while refreshTree
 * refreshes a whole subtree.
 */
#include "core/model/LocalFile.h"

#include "core/model/File.h"
#include "core/model/Folder.h"
#include "core/model/NameKey.h"
#include "core/model/Room.h"

#include <QDateTime>
#include <QFile>

#include <sys/stat.h>

namespace {

// Milliseconds since the epoch, rounded down as the seconds of stat(2) are.
qint64 floorMs(qint64 ns)
{
    // Negative times round toward minus infinity: -1 ns gives -((1 + 999999) / 1000000) = -1 ms,
    // where plain division would give 0. 1500000 ns gives 1 ms.
    return ns >= 0 ? ns / 1000000 : -((-ns + 999999) / 1000000);
}

} // namespace

LocalFilePtr LocalFile::create()
{
    LocalFilePtr item(new LocalFile);
    // addChild stores self_ as the child's parent, and linkBothWays stores it as the record's back
    // link.
    item->self_ = item;
    return item;
}

void LocalFile::setName(const QString &name)
{
    // previousName_ takes the old name on every call, even when the name is unchanged.
    previousName_ = name_;
    name_ = name;
    // The parent's index still files the item under its old key, so that key must be known before
    // the new one is computed.
    const QString oldKey = key_;
    key_ = ::nameKey(name);
    if (const LocalFilePtr parent = parent_.toStrongRef())
        parent->childIndex_.renamed(this, oldKey, parent->children_);
}

bool LocalFile::addChild(const LocalFilePtr &child)
{
    // Refusing self and ancestors keeps fullPath and isDescendantOf from looping along a cycle.
    if (!child || child.data() == this || isDescendantOf(child))
        return false;
    if (const LocalFilePtr previous = child->parent())
        previous->removeChild(child);
    child->parent_ = self_;
    children_.append(child);
    childIndex_.added(child.data());
    // The child's path changed, so its cache will stat the new path. Its descendants keep whatever
    // they recorded before.
    child->refresh();
    return true;
}

void LocalFile::removeChild(const LocalFilePtr &child)
{
    if (!child || !children_.removeOne(child))
        return;
    childIndex_.removed(child.data(), child->key_, children_);
    if (child->parent_ == self_)
        child->parent_.clear();
}

LocalFilePtr LocalFile::findChild(const QString &relativePath) const
{
    // For "a/b", head is "a" and the rest "b" is looked up below the child. A leading slash gives
    // an empty head, and so does a trailing one once the recursion reaches "", so both answer
    // null.
    const qsizetype slash = relativePath.indexOf(QLatin1Char('/'));
    const QString head = slash < 0 ? relativePath : relativePath.left(slash);
    if (head.isEmpty())
        return {};
    LocalFile *child = childIndex_.find(::nameKey(head), head, children_);
    if (!child)
        return {};
    if (slash < 0)
        return child->self();
    return child->findChild(relativePath.mid(slash + 1));
}

int LocalFile::countChildrenNamed(const QString &name) const
{
    return childIndex_.count(::nameKey(name));
}

QString LocalFile::fullPath() const
{
    // The root item's name is the absolute path of the synced root, so the joined result is
    // absolute.
    QStringList parts{name_};
    for (LocalFilePtr up = parent(); up; up = up->parent())
        parts.prepend(up->name_);
    return parts.join(QLatin1Char('/'));
}

bool LocalFile::isDescendantOf(const LocalFilePtr &item) const
{
    if (!item)
        return false;
    for (LocalFilePtr up = parent(); up; up = up->parent()) {
        if (up == item)
            return true;
    }
    return false;
}

void LocalFile::refresh()
{
    pendingPath_ = fullPath();
    asked_ = false;
}

const LocalFile::DiskState &LocalFile::diskState() const
{
    // asked_ starts true with an empty disk_, so an item that was never refreshed answers zero and
    // false without a stat.
    if (asked_)
        return disk_;
    // One stat(2), links followed, as QFileInfo answers; without the local
    // time it would make of every modification time. The clock is read
    // first: a write after the stat is later than that.
    const qint64 askedNs = DiskStamp::nowNs();
    struct stat info
    {};
    const bool exists = ::stat(QFile::encodeName(pendingPath_).constData(), &info) == 0;
    // Resetting first means a path that no longer exists leaves all flags false and hasModified
    // unset.
    disk_ = DiskState{};
    if (exists) {
        const DiskStamp stamp = DiskStamp::of(info);
        disk_.size = stamp.size;
        disk_.modifiedNs = stamp.modifiedNs;
        disk_.inode = stamp.inode;
        disk_.changedNs = stamp.changedNs;
        disk_.hasModified = true;
        disk_.isDir = S_ISDIR(info.st_mode);
        disk_.isFile = S_ISREG(info.st_mode);
        disk_.settled = DiskStamp::isSettled(info, askedNs);
    }
    // When the path has no '/', lastIndexOf gives -1, so the whole path is tested. The flag is set
    // even when nothing exists on disk.
    disk_.isHidden = QStringView(pendingPath_)
                         .sliced(pendingPath_.lastIndexOf(QLatin1Char('/')) + 1)
                         .startsWith(QLatin1Char('.'));
    // Clearing the path frees it until the next refresh, when a new one is recorded.
    pendingPath_.clear();
    asked_ = true;
    return disk_;
}

void LocalFile::refreshTree()
{
    refresh();
    for (const LocalFilePtr &child : children_)
        child->refreshTree();
}

qint64 LocalFile::size() const
{
    return diskState().size;
}

bool LocalFile::isDir() const
{
    return diskState().isDir;
}

bool LocalFile::isKnownAsFolder() const
{
    // An item linked to a File record is never a folder here, whatever the disk says now.
    if (file())
        return false;
    if (folder() || !children_.isEmpty())
        return true;
    return isDir();
}

bool LocalFile::isFile() const
{
    return diskState().isFile;
}

bool LocalFile::isHidden() const
{
    return diskState().isHidden;
}

QDateTime LocalFile::lastModified() const
{
    const DiskState &disk = diskState();
    // The single-argument fromMSecsSinceEpoch gives a date-time in local time.
    return disk.hasModified ? QDateTime::fromMSecsSinceEpoch(floorMs(disk.modifiedNs))
                            : QDateTime();
}

QString LocalFile::lastModifiedUtc() const
{
    // Straight in UTC: a detour through local time reads the time zone.
    const DiskState &disk = diskState();
    return disk.hasModified ? QDateTime::fromMSecsSinceEpoch(floorMs(disk.modifiedNs), Qt::UTC)
                                  .toString(Qt::ISODate)
                            : QString();
}

DiskStamp LocalFile::stamp() const
{
    const DiskState &disk = diskState();
    if (!disk.hasModified)
        return {};
    return {disk.size, disk.modifiedNs, disk.inode, disk.changedNs};
}

DiskStamp LocalFile::settledStamp() const
{
    // An unsettled answer gives an unset stamp, so a write in the same clock tick is not taken for
    // the state that was seen.
    return diskState().settled ? stamp() : DiskStamp();
}

FilePtr LocalFile::file() const
{
    return file_.toStrongRef();
}

FolderPtr LocalFile::folder() const
{
    return folder_.toStrongRef();
}

RoomPtr LocalFile::room() const
{
    return room_.toStrongRef();
}

// The same three steps for each kind of record: drop the old back link, store
// the new record, take the record from the item it was linked to before.
template <typename Record>
void LocalFile::linkBothWays(QWeakPointer<Record> LocalFile::*link,
                             const QSharedPointer<Record> &record)
{
    // The record linked before loses its back link, so it no longer names this item.
    if (const QSharedPointer<Record> old = (this->*link).toStrongRef())
        old->localFile_.clear();
    this->*link = record;
    if (!record)
        return;
    // If the record was linked to another item, that item's link of the same kind is cleared.
    // Relinking the record this item already holds skips that step.
    if (const LocalFilePtr other = record->localFile_.toStrongRef(); other && other.data() != this)
        ((*other).*link).clear();
    record->localFile_ = self_;
}

void LocalFile::setFile(const FilePtr &file)
{
    linkBothWays(&LocalFile::file_, file);
}

void LocalFile::setFolder(const FolderPtr &folder)
{
    linkBothWays(&LocalFile::folder_, folder);
}

void LocalFile::setRoom(const RoomPtr &room)
{
    linkBothWays(&LocalFile::room_, room);
    // The root folder's back link then points at this item as well, and a null room clears both
    // links.
    setFolder(room ? room->rootFolder() : FolderPtr());
}

QString LocalFile::toString(const LocalFilePtr &item, bool brief)
{
    if (!item)
        return QStringLiteral("<NULL>");
    QString text = QStringLiteral("<LocalFile onDisk=\"%1\", size=%2")
                       .arg(item->fullPath(), QString::number(item->size()));
    if (!brief) {
        if (const FilePtr file = item->file())
            text += QStringLiteral(", file=") + File::toString(file, true);
        if (const FolderPtr folder = item->folder())
            text += QStringLiteral(", folder=") + Folder::toString(folder, true);
    }
    return text + QLatin1Char('>');
}

FolderPtr enclosingFolder(const LocalFilePtr &item)
{
    // The walk starts at item itself, so an item linked to a folder returns that folder.
    for (LocalFilePtr up = item; up; up = up->parent()) {
        if (const FolderPtr folder = up->folder())
            return folder;
    }
    return {};
}

RoomPtr enclosingRoom(const LocalFilePtr &item)
{
    for (LocalFilePtr up = item; up; up = up->parent()) {
        if (const RoomPtr room = up->room())
            return room;
    }
    return {};
}
